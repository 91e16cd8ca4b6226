// Downloading one track's audio from the service and proving it is the file the catalogue names: exactly its size,
// exactly its SHA-256. The body is gathered as it arrives into one buffer of the announced size (a longer body is cut
// off at once); every 1 MiB of it becomes a small Blob, and the file's Blob is made of those, so no single step copies
// the whole file on the page's thread. The buffer then moves to the verification worker for its SHA-256.
import { nextTask } from '../player/state/nextTask';
import { SERVICE_BASE_URL, type ServiceTarget } from './client';
import { measureSince } from './timing';
import { prepareVerifier, sha256InWorker } from './verifier';

export const AUDIO_UNAVAILABLE = 'Аудиофайл недоступен';
export const SIZE_MISMATCH = 'Размер файла не совпадает';
export const CHECKSUM_MISMATCH = 'Ошибка контрольной суммы';
/** How long one download may take before it is given up. */
export const DOWNLOAD_TIMEOUT_MS = 120_000;
const PIECE_BYTES = 1 << 20;

export interface ExpectedAudio {
    readonly id: string;
    readonly bytes: number;
    readonly sha256: string;
}

interface Body {
    readonly bytes: ArrayBuffer;
    readonly blob: Blob;
}

/** The body, exactly `size` bytes of it, and its Blob; fails as soon as it is longer, or at its end if shorter. */
async function readBody(response: Response, size: number): Promise<Body> {
    const gathered = new Uint8Array(size);
    const parts: Blob[] = [];
    const reader = response.body?.getReader();
    let total = 0;
    let cut = 0;
    for (;;) {
        const chunk = reader === undefined ? { done: true as const, value: undefined } : await reader.read();
        if (chunk.done) break;
        if (total + chunk.value.byteLength > size) {
            await reader?.cancel();
            throw new Error(SIZE_MISMATCH);
        }
        gathered.set(chunk.value, total);
        total += chunk.value.byteLength;
        // One piece per task: a large chunk would otherwise make many pieces in one go.
        while (total - cut >= PIECE_BYTES) {
            parts.push(new Blob([gathered.subarray(cut, cut + PIECE_BYTES)]));
            cut += PIECE_BYTES;
            if (total - cut >= PIECE_BYTES) await nextTask();
        }
    }
    if (total !== size) throw new Error(SIZE_MISMATCH);
    if (cut < total) parts.push(new Blob([gathered.subarray(cut, total)]));
    return {
        bytes: gathered.buffer,
        blob: new Blob(parts, { type: response.headers.get('Content-Type') ?? 'audio/mpeg' }),
    };
}

/** GET /audio/<id> without a token, aborted after 120 s; resolves with the verified audio as a Blob. */
export async function downloadVerified(expected: ExpectedAudio, target: ServiceTarget = {}): Promise<Blob> {
    const started = performance.now();
    prepareVerifier();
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
    const body = await readBody(response, expected.bytes);
    const verifying = performance.now();
    const sha256 = await sha256InWorker(body.bytes);
    measureSince('kelvo-audio-verify', verifying);
    measureSince('kelvo-audio-download', started);
    if (sha256 !== expected.sha256) throw new Error(CHECKSUM_MISMATCH);
    return body.blob;
}
