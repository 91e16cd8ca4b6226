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
        return acceptedAnswer<T>(response.status, await response.json());
    } finally {
        clearTimeout(timer);
    }
}

/** The answer of a success; a refusal with its `error` text, or its status when it has none. */
function acceptedAnswer<T>(status: number, answer: unknown): T {
    if (status >= 200 && status < 300) return answer as T;
    const error = (answer as { error?: unknown } | null)?.error;
    throw new ServiceRefusal(typeof error === 'string' && error !== '' ? error : String(status), status);
}

/** Bytes of an upload sent so far, of how many. */
export type UploadProgress = (sent: number, total: number) => void;

export interface ServiceUpload extends ServiceTarget {
    readonly token?: string;
    readonly onProgress?: UploadProgress;
    /** How long the upload may go without sending a byte or being answered; 30 s unless given. */
    readonly stallMs?: number;
    /** Makes the request object (tests give their own). */
    readonly makeRequest?: () => XMLHttpRequest;
}

/**
 * A form sent with POST, reporting the bytes sent as they go (fetch cannot tell that). The rules are those of
 * `serviceRequest`: the bearer token, the JSON answer of a success, a refusal with the service's text; the upload is
 * given up once 30 s pass without progress or an answer.
 */
export function serviceUpload<T = unknown>(path: string, form: FormData, call: ServiceUpload = {}): Promise<T> {
    const base = call.baseUrl ?? SERVICE_BASE_URL;
    if (base === '') return Promise.reject(new Error(NOT_CONFIGURED));
    return new Promise<T>((resolve, reject) => {
        const request = call.makeRequest?.() ?? new XMLHttpRequest();
        let stall: ReturnType<typeof setTimeout> | undefined;
        const settle = (outcome: () => void) => {
            clearTimeout(stall);
            outcome();
        };
        const watch = () => {
            clearTimeout(stall);
            stall = setTimeout(() => {
                request.abort();
                settle(() => reject(new DOMException('signal timed out', 'TimeoutError')));
            }, call.stallMs ?? REQUEST_TIMEOUT_MS);
        };
        request.open('POST', base + path);
        if (call.token !== undefined && call.token !== '') {
            request.setRequestHeader('Authorization', `Bearer ${call.token}`);
        }
        request.upload.addEventListener('progress', (event) => {
            watch();
            call.onProgress?.(event.loaded, event.lengthComputable ? event.total : 0);
        });
        request.addEventListener('load', () =>
            settle(() => {
                try {
                    resolve(acceptedAnswer<T>(request.status, JSON.parse(request.responseText)));
                } catch (error) {
                    reject(error);
                }
            }),
        );
        request.addEventListener('error', () => settle(() => reject(new TypeError('Failed to fetch'))));
        watch();
        request.send(form);
    });
}

/** The public page of a published track. */
export function publicTrackLink(remoteId: string, base: string = SERVICE_BASE_URL): string {
    return `${base}/track/${encodeURIComponent(remoteId)}`;
}
