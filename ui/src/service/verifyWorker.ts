// The verification worker: gathers the pieces of downloads as the page hands them over and answers their SHA-256
// (verifier.ts).
import { Gathering } from './sealing';

type Job =
    | { readonly op: 'start'; readonly id: number; readonly size: number }
    | { readonly op: 'add'; readonly id: number; readonly piece: ArrayBuffer }
    | { readonly op: 'finish' | 'drop'; readonly id: number };

const scope = self as unknown as {
    onmessage: ((event: MessageEvent<Job>) => void) | null;
    postMessage(message: unknown): void;
};

const files = new Map<number, Gathering | Error>();

scope.onmessage = ({ data: job }) => {
    const file = files.get(job.id);
    switch (job.op) {
        case 'start':
            try {
                files.set(job.id, new Gathering(job.size));
            } catch (error) {
                files.set(job.id, error as Error);
            }
            return;
        case 'add':
            if (file instanceof Gathering) {
                try {
                    file.add(new Uint8Array(job.piece));
                } catch (error) {
                    files.set(job.id, error as Error);
                }
            }
            return;
        case 'drop':
            files.delete(job.id);
            return;
        case 'finish':
            files.delete(job.id);
            if (!(file instanceof Gathering)) {
                scope.postMessage({ id: job.id, error: String(file ?? 'unknown file') });
                return;
            }
            file.digest().then(
                (sha256) => scope.postMessage({ id: job.id, sha256 }),
                (error: unknown) => scope.postMessage({ id: job.id, error: String(error) }),
            );
    }
};
scope.postMessage({ ready: true });
