// The two steps that finish a download: the SHA-256 of its bytes, with the platform's own implementation, and the
// Blob that keeps them. Shared by the verification worker and the page (where no worker can run).

export interface SealedAudio {
    /** 64 lower-case hex digits. */
    readonly sha256: string;
    readonly blob: Blob;
}

export function hexOf(bytes: ArrayBuffer): string {
    return Array.from(new Uint8Array(bytes), (byte) => byte.toString(16).padStart(2, '0')).join('');
}

export async function digestAndSeal(buffer: ArrayBuffer, type: string): Promise<SealedAudio> {
    const digest = await crypto.subtle.digest('SHA-256', buffer);
    return { sha256: hexOf(digest), blob: new Blob([buffer], { type }) };
}
