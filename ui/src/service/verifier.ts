// Hashing downloads off the page's thread: the page hands each piece of a download to a worker as it arrives (moved,
// not copied), the worker gathers them and runs the platform's own SHA-256 once the last has come. The page's thread
// never holds a long task and the file is never held more than twice. Where no worker starts, the same steps run
// on the page.
import { Gathering } from './sealing';

/** The SHA-256 of one download, fed piece by piece. */
export interface Verification {
    /** Hands over `piece`: it is unusable afterwards. */
    add(piece: Uint8Array<ArrayBuffer>): void;
    /** The SHA-256 of every piece added, as 64 lower-case hex digits. */
    finish(): Promise<string>;
    /** Forgets the download. */
    drop(): void;
}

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

function onPage(size: number): Verification {
    const gathering = new Gathering(size);
    return { add: (piece) => gathering.add(piece), finish: () => gathering.digest(), drop: () => {} };
}

/** Starts checking a download of `size` bytes. */
export async function startVerification(size: number): Promise<Verification> {
    worker ??= startWorker();
    const running = await worker;
    if (running === null) return onPage(size);
    const id = nextId++;
    running.postMessage({ op: 'start', id, size });
    return {
        add: (piece) => {
            // A piece that is a view of a larger buffer moves as a copy of its own bytes.
            const own = piece.byteOffset === 0 && piece.byteLength === piece.buffer.byteLength ? piece : piece.slice();
            running.postMessage({ op: 'add', id, piece: own.buffer }, [own.buffer]);
        },
        finish: () =>
            new Promise((resolve, reject) => {
                pending.set(id, { resolve, reject });
                running.postMessage({ op: 'finish', id });
            }),
        drop: () => running.postMessage({ op: 'drop', id }),
    };
}

/** Starts the worker ahead of the first download, so that download does not wait for it. */
export function prepareVerification(): void {
    worker ??= startWorker();
}
