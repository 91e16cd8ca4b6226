// Downloading one track's audio from the service and proving it is the file the catalogue names: exactly its size,
// exactly its SHA-256. The body is read into one buffer of the announced size as it arrives (a longer body is cut
// off at once); hashing and making the Blob happen off the page's thread (verifier.ts).
import { SERVICE_BASE_URL, type ServiceTarget } from './client';
import { measureSince } from './timing';
import { sealAudio } from './verifier';

export const AUDIO_UNAVAILABLE = 'Аудиофайл недоступен';
export const SIZE_MISMATCH = 'Размер файла не совпадает';
export const CHECKSUM_MISMATCH = 'Ошибка контрольной суммы';
/** How long one download may take before it is given up. */
export const DOWNLOAD_TIMEOUT_MS = 120_000;

export interface ExpectedAudio {
    readonly id: string;
    readonly bytes: number;
    readonly sha256: string;
}

/** The body, read into a buffer of exactly `size` bytes; fails as soon as it is longer, or at its end if shorter. */
async function readExactly(response: Response, size: number): Promise<ArrayBuffer> {
    if (!Number.isSafeInteger(size) || size < 0) {
        await response.body?.cancel();
        throw new Error(SIZE_MISMATCH);
    }
    const buffer = new Uint8Array(new ArrayBuffer(size));
    const reader = response.body?.getReader();
    if (reader === undefined) {
        if (size !== 0) throw new Error(SIZE_MISMATCH);
        return buffer.buffer;
    }
    let filled = 0;
    for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        if (filled + value.byteLength > size) {
            await reader.cancel();
            throw new Error(SIZE_MISMATCH);
        }
        buffer.set(value, filled);
        filled += value.byteLength;
    }
    if (filled !== size) throw new Error(SIZE_MISMATCH);
    return buffer.buffer;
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
    const buffer = await readExactly(response, expected.bytes);
    const verifying = performance.now();
    const sealed = await sealAudio(buffer, response.headers.get('Content-Type') ?? 'audio/mpeg');
    measureSince('kelvo-audio-verify', verifying);
    measureSince('kelvo-audio-download', started);
    if (sealed.sha256 !== expected.sha256) throw new Error(CHECKSUM_MISMATCH);
    return sealed.blob;
}
