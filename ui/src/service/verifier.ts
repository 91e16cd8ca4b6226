// Hashing downloads off the page's thread: the bytes move to a worker (no copy) and the platform's own SHA-256 runs
// there, so the page's thread never holds a long task. Where no worker starts, the hash is taken on the page.
import { sha256Of } from './sealing';

interface Answer {
    readonly id?: number;
    readonly ready?: boolean;
    readonly sha256?: string;
    readonly error?: string;
}

interface Pending {
    readonly resolve: (sha256: string) => void;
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
            if (data.sha256 !== undefined) waiting?.resolve(data.sha256);
            else waiting?.reject(new Error(data.error ?? 'the verification failed'));
        };
        started.onerror = (event) => {
            event.preventDefault();
            started.terminate();
            settle(null);
            // Downloads handed over before the worker broke cannot be checked again here: they fail, later ones are
            // checked on the page.
            worker = Promise.resolve(null);
            const failed = [...pending.values()];
            pending.clear();
            for (const waiting of failed) waiting.reject(new Error('the verification worker stopped'));
        };
    });
}

/** The SHA-256 of `bytes` as 64 lower-case hex digits; `bytes` is handed over and unusable after. */
export async function sha256InWorker(bytes: ArrayBuffer): Promise<string> {
    worker ??= startWorker();
    const running = await worker;
    if (running === null) return sha256Of(bytes);
    const id = nextId++;
    return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        running.postMessage({ id, bytes }, [bytes]);
    });
}

/** Starts the worker while a download is still on its way, so its hash does not wait for the worker to start. */
export function prepareVerifier(): void {
    worker ??= startWorker();
}
