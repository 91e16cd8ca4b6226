/** The music service's base address, fixed at build time (no trailing slash). */
export const SERVICE_BASE_URL: string = 'http://127.0.0.1:8787';

/** The public page of a published track. */
export function publicTrackLink(remoteId: string, base: string = SERVICE_BASE_URL): string {
    return `${base}/track/${encodeURIComponent(remoteId)}`;
}
