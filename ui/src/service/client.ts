// The music service as the page reaches it: its base address, the bearer token its calls carry and
// the texts a call that cannot be made reports. This is the one module that names the service's
// address; everything else imports it from here.
import { signal } from '@preact/signals';
import { SERVICE_BASE_URL } from '../generated/buildInfo';

/** The music service's base address, fixed at build time (no trailing slash; empty when the build names none). */
export { SERVICE_BASE_URL };

/** The owner token when a confirmed owner session exists, else the account token; empty when signed out. */
export const effectiveToken = signal('');

/** What a vote for a service track answers while the service takes no votes from the page. */
export const SERVICE_VOTE_UNAVAILABLE = 'Голосование через сервис пока недоступно';

/** The public page of a published track. */
export function publicTrackLink(remoteId: string, base: string = SERVICE_BASE_URL): string {
    return `${base}/track/${encodeURIComponent(remoteId)}`;
}
