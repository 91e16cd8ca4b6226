// Ranking the titles of local tracks stored without their ranks (stored by an older version). Sorting a million
// titles in Russian collation takes many seconds: a large library is ranked in a worker while the screen stays
// live, a small one at once.
import type { TrackTable } from '../model/trackTable';
import { titleCollation } from './derived';

// Below this many records ranking on the page's thread takes less than a frame or two.
const RANKED_IN_PLACE = 20000;

function rankInPlace(table: TrackTable): void {
    table.setTitleRanks(titleCollation.ranksOf(Array.from({ length: table.count }, (_, i) => table.title(i) ?? '')));
}

function rankInWorker(table: TrackTable): Promise<Int32Array> {
    return new Promise((resolve, reject) => {
        const worker = new Worker(new URL('./rankWorker.ts', import.meta.url), { type: 'module' });
        worker.onmessage = ({ data }: MessageEvent<{ ranks?: Int32Array; error?: string }>) => {
            worker.terminate();
            if (data.ranks instanceof Int32Array) resolve(data.ranks);
            else reject(new Error(data.error ?? 'ranking failed'));
        };
        worker.onerror = (event) => {
            worker.terminate();
            reject(new Error(event.message || 'ranking worker failed'));
        };
        worker.postMessage({ id: 1, ...table.titleColumns() });
    });
}

/** Gives `table` its title ranks if it has none; resolves once it has them. */
export async function rankTitles(table: TrackTable): Promise<TrackTable> {
    if (table.titleRanks() !== undefined) return table;
    if (table.count < RANKED_IN_PLACE || typeof Worker === 'undefined') {
        rankInPlace(table);
        return table;
    }
    try {
        table.setTitleRanks(await rankInWorker(table));
    } catch {
        rankInPlace(table); // a page without workers still gets its order
    }
    return table;
}
