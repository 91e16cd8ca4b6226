// A read-only array whose records are made when read. The local tracks stay a plain `readonly TrackRecord[]` to
// every reader (the import, playlists, deletion, the settings text of old versions), while the library's own
// hot paths reach the columns behind it through `tableOf` and never make the records at all.

import { concatRanks, extendRanks } from './titleOrder';
import type { TrackRecord } from './trackRecord';
import { TrackTable } from './trackTable';

const tables = new WeakMap<readonly TrackRecord[], TrackTable>();
/** Arrays that read from a table (a stored library) rather than holding their records. */
const lazy = new WeakSet<readonly TrackRecord[]>();

function indexOfKey(key: string | symbol, count: number): number {
    if (typeof key !== 'string' || !/^(?:0|[1-9]\d{0,9})$/.test(key)) return -1;
    const index = Number(key);
    return index < count ? index : -2;
}

function refuse(): never {
    throw new TypeError('the library records are read-only');
}

/** `count` records, record `i` made by `at(i)` each time it is read. */
export function lazyRecords(count: number, at: (i: number) => TrackRecord): readonly TrackRecord[] {
    const target: TrackRecord[] = [];
    return new Proxy(target, {
        get(base, key, receiver) {
            if (key === 'length') return count;
            const index = indexOfKey(key, count);
            if (index !== -1) return index >= 0 ? at(index) : undefined;
            return Reflect.get(base, key, receiver);
        },
        has(base, key) {
            const index = indexOfKey(key, count);
            return index === -1 ? Reflect.has(base, key) : index >= 0;
        },
        ownKeys() {
            return [...Array.from({ length: count }, (_, i) => String(i)), 'length'];
        },
        getOwnPropertyDescriptor(base, key) {
            if (key === 'length') return { value: count, writable: true, enumerable: false, configurable: false };
            const index = indexOfKey(key, count);
            if (index === -1) return Reflect.getOwnPropertyDescriptor(base, key);
            return index >= 0 ? { value: at(index), writable: false, enumerable: true, configurable: true } : undefined;
        },
        set: refuse,
        defineProperty: refuse,
        deleteProperty: refuse,
    });
}

/** The table's records as an array. */
export function tableRecords(table: TrackTable): readonly TrackRecord[] {
    const records = lazyRecords(table.count, (i) => table.record(i));
    tables.set(records, table);
    lazy.add(records);
    return records;
}

/** The columns behind `tracks`: the table it reads from, or one packed from a plain array (once per array). */
export function tableOf(tracks: readonly TrackRecord[]): TrackTable {
    let table = tables.get(tracks);
    if (table === undefined) {
        table = TrackTable.fromRecords(tracks);
        tables.set(tracks, table);
    }
    return table;
}

/** `tracks` followed by `added`: a stored library grows its columns, a plain array stays one. */
export function appendTracks(tracks: readonly TrackRecord[], added: readonly TrackRecord[]): readonly TrackRecord[] {
    const table = lazy.has(tracks) ? tables.get(tracks) : undefined;
    if (table === undefined) return [...tracks, ...added];
    const ranks = table.titleRanks();
    const extended =
        ranks === undefined
            ? undefined
            : extendRanks(
                  ranks,
                  (i) => table.title(i) ?? '',
                  added.map((record) => record.title ?? ''),
              );
    return tableRecords(
        table.append(added, extended === undefined ? undefined : concatRanks(extended.base, extended.extra)),
    );
}

/** `tracks` without the records that have `id`. */
export function removeTrack(tracks: readonly TrackRecord[], id: string): readonly TrackRecord[] {
    const table = lazy.has(tracks) ? tables.get(tracks) : undefined;
    if (table === undefined) return tracks.filter((record) => record.id !== id);
    const gone = new Set(table.positionsOf(id));
    return gone.size === 0 ? tracks : tableRecords(table.without((i) => gone.has(i)));
}

/** The ids of `tracks`, read from the columns where there are any. */
export function trackIds(tracks: readonly TrackRecord[]): Set<string> {
    const table = tableOf(tracks);
    const ids = new Set<string>();
    for (let i = 0; i < table.count; i++) ids.add(table.id(i));
    return ids;
}
