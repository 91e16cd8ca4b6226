// Hashing a downloaded file and making its Blob, off the page's thread: the buffer moves to a worker (no copy), the
// platform's own SHA-256 runs there, and the Blob comes back. The page's thread never holds a long task, and the
// file is never held more than twice. Where no worker starts, the same steps run on the page.
import { digestAndSeal, type SealedAudio } from './sealing';

interface Answer {
    readonly id?: number;
    readonly ready?: boolean;
    readonly sealed?: SealedAudio;
    readonly error?: string;
}

interface Pending {
    readonly resolve: (sealed: SealedAudio) => void;
    readonly reject: (error: Error) => void;
}

const pending = new Map<number, Pending>();
let nextId = 0;
let worker: Promise<Worker | null> | undefined;

/** The worker once it has said it runs; null when none can be started or it failed to load. */
function startWorker(): Promise<Worker | null> {
    if (typeof Worker === 'undefined') return Promise.resolve(null);
    return new Promise((settle) => {
        let started: Worker;
        try {
            started = new Worker(new URL('./verifyWorker.ts', import.meta.url), { type: 'module' });
        } catch {
            settle(null);
            return;
        }
        started.onmessage = ({ data }: MessageEvent<Answer>) => {
            if (data.ready === true) {
                settle(started);
                return;
            }
            const waiting = data.id === undefined ? undefined : pending.get(data.id);
            if (data.id !== undefined) pending.delete(data.id);
            if (data.sealed !== undefined) waiting?.resolve(data.sealed);
            else waiting?.reject(new Error(data.error ?? 'the verification failed'));
        };
        started.onerror = (event) => {
            event.preventDefault();
            started.terminate();
            settle(null);
            // Files handed over before the worker broke cannot be checked again here: they fail, later ones run
            // on the page.
            worker = Promise.resolve(null);
            const failed = [...pending.values()];
            pending.clear();
            for (const waiting of failed) waiting.reject(new Error('the verification worker stopped'));
        };
    });
}

/** The SHA-256 of `buffer` as lower-case hex and the Blob of its bytes; `buffer` is handed over and unusable after. */
export async function sealAudio(buffer: ArrayBuffer, type: string): Promise<SealedAudio> {
    worker ??= startWorker();
    const running = await worker;
    if (running === null) return digestAndSeal(buffer, type);
    const id = nextId++;
    return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        running.postMessage({ id, buffer, type }, [buffer]);
    });
}
