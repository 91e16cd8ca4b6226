// JSON read back from storage or handed over by the host, which a crash, another version or a hand edit may have left as
// anything: parsed without throwing, and checked for shape before use.

/** The stored text's value; undefined for no text or a text that is not JSON. */
export function parseStoredJson(text: string | null): unknown {
    if (text === null) return undefined;
    try {
        return JSON.parse(text);
    } catch {
        return undefined;
    }
}

/** An object with fields: not null, not an array. */
export function isPlainObject(value: unknown): value is Record<string, unknown> {
    return typeof value === 'object' && value !== null && !Array.isArray(value);
}
