// Named spans on the page's performance timeline, for the benchmarks to read (performance.getEntriesByName).

/** A span from `start` (a performance.now() reading) to now, under `name`; nothing where the platform has none. */
export function measureSince(name: string, start: number): void {
    try {
        performance.measure(name, { start, end: performance.now() });
    } catch {
        // A timeline that takes no named spans leaves nothing to read.
    }
}
