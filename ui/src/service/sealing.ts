// The SHA-256 of a downloaded file with the platform's own implementation, as 64 lower-case hex digits. Shared by the
// verification worker and the page (where no worker can run).

function hexOf(bytes: ArrayBuffer): string {
    return Array.from(new Uint8Array(bytes), (byte) => byte.toString(16).padStart(2, '0')).join('');
}

export async function sha256Of(bytes: ArrayBuffer): Promise<string> {
    return hexOf(await crypto.subtle.digest('SHA-256', bytes));
}
