// Owner mode: the owner session that the administrator application handed over, confirmed by the service, makes
// the page act with the owner's token. Checked at start, every 5 s and whenever the window gets the focus.
import { hasHost } from '../shell/bridge';
import { loadOwnerSession, type OwnerBridge } from '../shell/ownerSession';
import { ownerCheckDone, ownerToken } from './account';
import { SERVICE_BASE_URL, type ServiceTarget, serviceRequest } from './client';

export const OWNER_CHECK_INTERVAL_MS = 5000;

export interface OwnerCheckDeps extends ServiceTarget {
    readonly load?: () => Promise<OwnerBridge | null>;
    readonly now?: () => number;
}

/** A session belongs to this page when it names this page's service and has not expired. */
export function sessionInForce(session: OwnerBridge | null, endpoint: string, now: number): session is OwnerBridge {
    return (
        session !== null &&
        typeof session === 'object' &&
        typeof session.token === 'string' &&
        session.token !== '' &&
        session.endpoint === endpoint &&
        typeof session.expires === 'number' &&
        session.expires > now
    );
}

/**
 * One check: the owner token becomes the session's token when the host keeps a session for this service that has not
 * expired and the service confirms it (GET /me answers `ownerService`); anything else empties it. Checks may overlap;
 * the last to end decides.
 */
export async function checkOwnerSession(deps: OwnerCheckDeps = {}): Promise<void> {
    const endpoint = deps.baseUrl ?? SERVICE_BASE_URL;
    let token = '';
    try {
        const session = await (deps.load ?? loadOwnerSession)();
        if (endpoint !== '' && sessionInForce(session, endpoint, (deps.now ?? Date.now)())) {
            const me = await serviceRequest<{ ownerService?: unknown }>('/me', {
                baseUrl: endpoint,
                fetchImpl: deps.fetchImpl,
                token: session.token,
            });
            if (me.ownerService === true) token = session.token;
        }
    } catch {
        // No session the host can read, or no confirmation: no owner mode.
    }
    ownerToken.value = token;
    ownerCheckDone.value = true;
}

/** Checks now, every 5 s and on each window focus, for as long as the main screen lives. Returns the stop. */
export function startOwnerSessionChecks(): () => void {
    if (!hasHost()) {
        // Nothing keeps an owner session outside the host.
        ownerCheckDone.value = true;
        return () => {};
    }
    const check = () => void checkOwnerSession();
    check();
    const timer = setInterval(check, OWNER_CHECK_INTERVAL_MS);
    window.addEventListener('focus', check);
    return () => {
        clearInterval(timer);
        window.removeEventListener('focus', check);
    };
}
