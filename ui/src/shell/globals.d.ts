// The desktop host injects these before any page script runs (a user script at document start).

interface KelvoBridge {
    invoke(name: string, args?: Record<string, unknown>, options?: unknown): Promise<unknown>;
    convertFileSrc(path: string, protocol?: string): string;
    listen(name: string, cb: (payload: unknown) => void): () => void;
}

interface Window {
    __KELVO__: KelvoBridge;
    __KELVO_SHELL__: boolean;
}
