// The verification worker: takes a downloaded buffer, answers its SHA-256 and its Blob (verifier.ts).
import { digestAndSeal } from './sealing';

interface Job {
    readonly id: number;
    readonly buffer: ArrayBuffer;
    readonly type: string;
}

const scope = self as unknown as {
    onmessage: ((event: MessageEvent<Job>) => void) | null;
    postMessage(message: unknown): void;
};

scope.onmessage = ({ data }) => {
    digestAndSeal(data.buffer, data.type).then(
        (sealed) => scope.postMessage({ id: data.id, sealed }),
        (error: unknown) => scope.postMessage({ id: data.id, error: String(error) }),
    );
};
scope.postMessage({ ready: true });
