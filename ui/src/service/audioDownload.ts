// Downloading one track's audio from the service and proving it is the file the catalogue names: exactly its size,
// exactly its SHA-256. The body is taken as it arrives in pieces of 1 MiB: each becomes a small Blob (the file's Blob
// is made of them, so no single step copies the whole file on the page's thread) and moves on to the verification
// worker (verifier.ts). A body longer than announced is cut off at once.
import { SERVICE_BASE_URL, type ServiceTarget } from './client';
import { measureSince } from './timing';
import { startVerification, type Verification } from './verifier';

export const AUDIO_UNAVAILABLE = 'Аудиофайл недоступен';
export const SIZE_MISMATCH = 'Размер файла не совпадает';
export const CHECKSUM_MISMATCH = 'Ошибка контрольной суммы';
/** How long one download may take before it is given up. */
export const DOWNLOAD_TIMEOUT_MS = 120_000;
const PIECE_BYTES = 1 << 20;

type Bytes = Uint8Array<ArrayBuffer>;

export interface ExpectedAudio {
    readonly id: string;
    readonly bytes: number;
    readonly sha256: string;
}

/** Fills pieces of PIECE_BYTES from the chunks of a body and hands each full one to `done`. */
class Pieces {
    #piece: Bytes = new Uint8Array(PIECE_BYTES);
    #filled = 0;

    constructor(private readonly done: (piece: Bytes) => void) {}

    add(chunk: Uint8Array): void {
        for (let offset = 0; offset < chunk.byteLength; ) {
            const taken = Math.min(PIECE_BYTES - this.#filled, chunk.byteLength - offset);
            this.#piece.set(chunk.subarray(offset, offset + taken), this.#filled);
            this.#filled += taken;
            offset += taken;
            if (this.#filled === PIECE_BYTES) this.flush();
        }
    }

    flush(): void {
        if (this.#filled === 0) return;
        const piece = this.#filled === PIECE_BYTES ? this.#piece : this.#piece.slice(0, this.#filled);
        this.#piece = new Uint8Array(PIECE_BYTES);
        this.#filled = 0;
        this.done(piece);
    }
}

/**
 * The body as a Blob of `expected.bytes` bytes, its pieces fed to `verification` as they come; fails as soon as it is
 * longer, or at its end if shorter.
 */
async function readBody(response: Response, expected: ExpectedAudio, verification: Verification): Promise<Blob> {
    const parts: Blob[] = [];
    const pieces = new Pieces((piece) => {
        parts.push(new Blob([piece]));
        verification.add(piece);
    });
    const reader = response.body?.getReader();
    let total = 0;
    for (;;) {
        const chunk = reader === undefined ? { done: true as const, value: undefined } : await reader.read();
        if (chunk.done) break;
        total += chunk.value.byteLength;
        if (total > expected.bytes) {
            await reader?.cancel();
            throw new Error(SIZE_MISMATCH);
        }
        pieces.add(chunk.value);
    }
    pieces.flush();
    if (total !== expected.bytes) throw new Error(SIZE_MISMATCH);
    return new Blob(parts, { type: response.headers.get('Content-Type') ?? 'audio/mpeg' });
}

/** GET /audio/<id> without a token, aborted after 120 s; resolves with the verified audio as a Blob. */
export async function downloadVerified(expected: ExpectedAudio, target: ServiceTarget = {}): Promise<Blob> {
    const started = performance.now();
    const url = `${target.baseUrl ?? SERVICE_BASE_URL}/audio/${encodeURIComponent(expected.id)}`;
    const response = await (target.fetchImpl ?? fetch)(url, { signal: AbortSignal.timeout(DOWNLOAD_TIMEOUT_MS) });
    if (!response.ok) {
        await response.body?.cancel();
        throw new Error(AUDIO_UNAVAILABLE);
    }
    const announced = Number(response.headers.get('Content-Length') ?? expected.bytes);
    if (!Number.isSafeInteger(expected.bytes) || expected.bytes < 0 || announced !== expected.bytes) {
        await response.body?.cancel();
        throw new Error(SIZE_MISMATCH);
    }
    const verification = await startVerification(expected.bytes);
    let blob: Blob;
    try {
        blob = await readBody(response, expected, verification);
    } catch (error) {
        verification.drop();
        throw error;
    }
    const verifying = performance.now();
    const sha256 = await verification.finish();
    measureSince('kelvo-audio-verify', verifying);
    measureSince('kelvo-audio-download', started);
    if (sha256 !== expected.sha256) throw new Error(CHECKSUM_MISMATCH);
    return blob;
}
