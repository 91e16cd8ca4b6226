// Small stand-ins the page tests share: a Storage in memory and a fetch with one fixed answer.
import { vi } from 'vitest';

/** A fetch that answers every call with `status` and `body` (JSON unless a string), and records the calls. */
export function answering(status: number, body: unknown) {
    return vi.fn<typeof fetch>(async () => {
        const text = typeof body === 'string' ? body : JSON.stringify(body);
        return new Response(text, { status, headers: { 'Content-Type': 'application/json' } });
    });
}

export function memoryStorage(initial: Record<string, string> = {}): Storage {
    const values = new Map(Object.entries(initial));
    return {
        get length() {
            return values.size;
        },
        clear: () => values.clear(),
        getItem: (key) => values.get(key) ?? null,
        key: (index) => [...values.keys()][index] ?? null,
        removeItem: (key) => void values.delete(key),
        setItem: (key, value) => void values.set(key, value),
    };
}
