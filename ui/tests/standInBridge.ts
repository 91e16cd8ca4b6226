// A test stand-in for the host's bridge global, shaped like the one the desktop host injects.
import { vi } from 'vitest';

export const ASSET_ORIGIN = 'http://127.0.0.1:41234';
export const ASSET_SECRET = '7f3c9a0e5b2d4c6e';

export interface StandInBridge extends KelvoBridge {
    readonly invoke: ReturnType<typeof vi.fn<KelvoBridge['invoke']>>;
    readonly listen: ReturnType<typeof vi.fn<KelvoBridge['listen']>>;
    readonly stops: ReturnType<typeof vi.fn<() => void>>[];
    /** Delivers a host event to every current listener of `name`. */
    emit(name: string, payload: unknown): void;
}

export function installStandInBridge(): StandInBridge {
    const listeners = new Map<string, Set<(payload: unknown) => void>>();
    const stops: ReturnType<typeof vi.fn<() => void>>[] = [];
    const bridge: StandInBridge = {
        invoke: vi.fn<KelvoBridge['invoke']>(() => Promise.resolve(null)),
        // The host's own conversion: a secret path segment, then the whole path as one URI component.
        convertFileSrc: (path: string) => `${ASSET_ORIGIN}/${ASSET_SECRET}/${encodeURIComponent(path)}`,
        listen: vi.fn<KelvoBridge['listen']>((name, cb) => {
            const set = listeners.get(name) ?? new Set();
            set.add(cb);
            listeners.set(name, set);
            const stop = vi.fn(() => {
                set.delete(cb);
            });
            stops.push(stop);
            return stop;
        }),
        stops,
        emit(name, payload) {
            for (const cb of listeners.get(name) ?? []) {
                cb(payload);
            }
        },
    };
    vi.stubGlobal('window', { __KELVO__: bridge, __KELVO_SHELL__: true });
    return bridge;
}
