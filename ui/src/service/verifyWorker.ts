// The verification worker: takes a downloaded file's bytes (moved, not copied) and answers their SHA-256
// (verifier.ts).
import { sha256Of } from './sealing';

interface Job {
    readonly id: number;
    readonly bytes: ArrayBuffer;
}

const scope = self as unknown as {
    onmessage: ((event: MessageEvent<Job>) => void) | null;
    postMessage(message: unknown): void;
};

scope.onmessage = ({ data: job }) => {
    sha256Of(job.bytes).then(
        (sha256) => scope.postMessage({ id: job.id, sha256 }),
        (error: unknown) => scope.postMessage({ id: job.id, error: String(error) }),
    );
};
scope.postMessage({ ready: true });
