// The music service as the page reaches it: its base address and the one operation every call goes through. This
// is the one module that names the service's address; everything else imports it from here.
import { SERVICE_BASE_URL } from '../generated/buildInfo';

/** The music service's base address, fixed at build time (no trailing slash; empty when the build names none). */
export { SERVICE_BASE_URL };

export const NOT_CONFIGURED = 'Сервер пока не настроен';
/** How long a call may take before it is given up. */
export const REQUEST_TIMEOUT_MS = 30_000;

/** Where calls go and how they are sent: the build's address and the page's fetch unless a test says otherwise. */
export interface ServiceTarget {
    readonly baseUrl?: string | undefined;
    readonly fetchImpl?: typeof fetch | undefined;
}

export interface ServiceCall extends ServiceTarget {
    readonly method?: string;
    /** Sent as a bearer token when not empty. */
    readonly token?: string;
    /** A FormData goes as it is (multipart); anything else as its JSON text. */
    readonly body?: unknown;
    /** How long the call may take; 30 s unless given. */
    readonly timeoutMs?: number;
    /** The fetch cache mode; `no-store` bypasses every cache. */
    readonly cache?: RequestCache;
}

/** The service answered, with a status that is not a success; the message is its `error` text or the status. */
export class ServiceRefusal extends Error {
    constructor(
        message: string,
        readonly status: number,
    ) {
        super(message);
    }
}

/**
 * One call of the service: base URL + `path`, the JSON answer whatever the status. A status that is not a success
 * fails (a `ServiceRefusal`) with the answer's `error` text, or the status number when there is none; a call not
 * answered in full after 30 s (or `timeoutMs`) is aborted.
 */
export async function serviceRequest<T = unknown>(path: string, call: ServiceCall = {}): Promise<T> {
    const base = call.baseUrl ?? SERVICE_BASE_URL;
    if (base === '') {
        throw new Error(NOT_CONFIGURED);
    }
    const headers: Record<string, string> = {};
    if (call.token !== undefined && call.token !== '') {
        headers.Authorization = `Bearer ${call.token}`;
    }
    let body: BodyInit | undefined;
    if (call.body instanceof FormData) {
        body = call.body;
    } else if (call.body !== undefined) {
        headers['Content-Type'] = 'application/json';
        body = JSON.stringify(call.body);
    }
    // A timer of the page's own rather than AbortSignal.timeout, so the time limit follows the page's clock.
    const abort = new AbortController();
    const timer = setTimeout(
        () => abort.abort(new DOMException('signal timed out', 'TimeoutError')),
        call.timeoutMs ?? REQUEST_TIMEOUT_MS,
    );
    try {
        const response = await (call.fetchImpl ?? fetch)(base + path, {
            method: call.method ?? 'GET',
            headers,
            ...(body === undefined ? {} : { body }),
            ...(call.cache === undefined ? {} : { cache: call.cache }),
            signal: abort.signal,
        });
        const answer: unknown = await response.json();
        if (!response.ok) {
            const error = (answer as { error?: unknown } | null)?.error;
            throw new ServiceRefusal(
                typeof error === 'string' && error !== '' ? error : String(response.status),
                response.status,
            );
        }
        return answer as T;
    } finally {
        clearTimeout(timer);
    }
}

/** The public page of a published track. */
export function publicTrackLink(remoteId: string, base: string = SERVICE_BASE_URL): string {
    return `${base}/track/${encodeURIComponent(remoteId)}`;
}
