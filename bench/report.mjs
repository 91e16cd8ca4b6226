// What the browser benchmarks print: medians, milliseconds, PASS or FAIL against a target, and the side-by-side table
// of each program's figures.

export const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const middle = sorted.length >> 1;
    return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

export const ms = (value) => (value == null ? '—' : `${value.toFixed(value < 10 ? 1 : 0)} ms`);

/** PASS when `value` is at most `target` (at least, with `atLeast`); nothing when it was not measured. */
export function verdict(value, target, atLeast = false) {
    if (value == null) return '';
    return (atLeast ? value >= target : value <= target) ? 'PASS' : 'FAIL';
}

/** Milliseconds with their verdict against an upper limit. */
export const timed = (value, limit) => `${ms(value)} ${verdict(value, limit)}`;

/** Prints `rows` under `header` with aligned columns and a rule below the header. */
export function printAligned(log, header, rows) {
    const widths = header.map((title, column) => Math.max(title.length, ...rows.map((r) => String(r[column]).length)));
    const line = (cells) =>
        cells
            .map((text, column) => String(text).padEnd(widths[column]))
            .join('  ')
            .trimEnd();
    log('');
    log(line(header));
    log(line(widths.map((width) => '-'.repeat(width))));
    for (const r of rows) log(line(r));
}

/**
 * A table with one column per program of `summaries` (keyed "chromium" or "host"): `row(metric, target, render)` adds
 * a metric, `render(summary)` giving a program's cell; a program that was skipped or could not be measured says so.
 * `print(log)` writes it with aligned columns.
 */
export function comparisonTable(summaries) {
    const names = Object.keys(summaries);
    const rows = [];
    const cell = (summary, render) => {
        if (summary.skipped) return 'skipped';
        return summary.error ? 'not measured' : render(summary);
    };
    return {
        row(metric, target, render) {
            rows.push([metric, ...names.map((name) => cell(summaries[name], render)), target]);
        },
        print(log) {
            const header = [
                'metric',
                ...names.map((name) => (name === 'host' ? 'host (WebKitGTK)' : 'Chromium')),
                'target',
            ];
            printAligned(log, header, rows);
        },
    };
}
