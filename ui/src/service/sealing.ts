// The SHA-256 of a downloaded file with the platform's own implementation, as 64 lower-case hex digits. Shared by the
// verification worker and the page (where no worker can run).

/** Bytes as lower-case hex digits, two per byte. */
export function toHex(bytes: Uint8Array | ArrayBuffer): string {
    return Array.from(bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes), (byte) =>
        byte.toString(16).padStart(2, '0'),
    ).join('');
}

export async function sha256Of(bytes: ArrayBuffer): Promise<string> {
    return toHex(await crypto.subtle.digest('SHA-256', bytes));
}
