// The page's only door to the desktop host. Every other module goes through these wrappers,
// so nothing else reads window.__KELVO__.

export interface DialogFilter {
    readonly name: string;
    readonly extensions: readonly string[];
}

export interface OpenDialogOptions {
    readonly directory?: boolean;
    readonly multiple?: boolean;
    readonly filters?: readonly DialogFilter[];
}

export interface SaveDialogOptions {
    readonly defaultPath?: string;
    readonly filters?: readonly DialogFilter[];
}

/** What the open dialog answers: null when cancelled, one path, or a list when `multiple` was set. */
export type OpenDialogResult = string | string[] | null;

export type StopListening = () => void;

/** Hands the call to the host and returns the host's promise as it is; rejections carry the host's plain error text. */
export function invokeCommand<T = unknown>(
    name: string,
    args: Record<string, unknown> = {},
    options?: unknown,
): Promise<T> {
    return window.__KELVO__.invoke(name, args, options) as Promise<T>;
}

function freezeIfObject<T>(options: T): T {
    if (typeof options === 'object' && options !== null) {
        Object.freeze(options);
    }
    return options;
}

export function openFileDialog(options: OpenDialogOptions = {}): Promise<OpenDialogResult> {
    return invokeCommand<OpenDialogResult>('plugin:dialog|open', { options: freezeIfObject(options) });
}

export function saveFileDialog(options: SaveDialogOptions = {}): Promise<string | null> {
    return invokeCommand<string | null>('plugin:dialog|save', { options: freezeIfObject(options) });
}

/** The URL under which the host's asset server streams the file at `path` (used as a media source). */
export function assetUrlForPath(path: string, protocol = 'asset'): string {
    return window.__KELVO__.convertFileSrc(path, protocol);
}

/**
 * Subscribes to a host event (for example `import-progress`). Resolves with a function that stops
 * listening; calling it more than once is harmless.
 */
export async function listenHostEvent<T = unknown>(
    name: string,
    callback: (payload: T) => void,
): Promise<StopListening> {
    const stop = window.__KELVO__.listen(name, callback as (payload: unknown) => void);
    let stopped = false;
    return () => {
        if (!stopped) {
            stopped = true;
            stop();
        }
    };
}

/** Whether a host's bridge is there to be asked at all (the desktop host, or a test's stand-in). */
export function hasHost(): boolean {
    return typeof window !== 'undefined' && typeof window.__KELVO__?.invoke === 'function';
}

export function isDesktopShell(): boolean {
    return typeof window !== 'undefined' && window.__KELVO_SHELL__ === true;
}

/** The open dialog answers one string when a single choice was allowed; callers always want a list. */
export function toPathList(value: string | string[] | null): string[] | null {
    if (value === null) {
        return null;
    }
    return typeof value === 'string' ? [value] : value;
}
