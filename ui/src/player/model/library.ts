// The library (service tracks first, then local tracks), its views, search and order. Views are
// lists of positions in the library, so a filter or a sort never copies or touches the records.
import type { Playlist } from './playerState';
import type { TrackRecord } from './trackRecord';

export type SortKey = 'rating' | 'title' | 'artist';
export const HOUSE_VIEW = 'tarvine';
export const LIBRARY_VIEW = 'library';
export const HOUSE_COLLECTION = 'tarvine';

export interface Library {
    readonly records: readonly TrackRecord[];
    /** The position of the first record with each id: the one an id lookup finds. */
    readonly firstIndex: ReadonlyMap<string, number>;
}

export const EMPTY_LIBRARY: Library = { records: [], firstIndex: new Map() };

/** Service records (without the hidden ones) followed by the local tracks; nothing merged or removed. */
export function assembleLibrary(
    cloud: readonly TrackRecord[],
    hiddenRemoteIds: ReadonlySet<string>,
    local: readonly TrackRecord[],
): Library {
    const visible =
        hiddenRemoteIds.size === 0
            ? cloud
            : cloud.filter((record) => record.remoteId === undefined || !hiddenRemoteIds.has(record.remoteId));
    const records = visible.length === 0 ? local : [...visible, ...local];
    const firstIndex = new Map<string, number>();
    for (let i = records.length - 1; i >= 0; i--) {
        firstIndex.set((records[i] as TrackRecord).id, i);
    }
    return { records, firstIndex };
}

export function findTrack(library: Library, id: string | null | undefined): TrackRecord | undefined {
    if (!id) {
        return undefined;
    }
    const index = library.firstIndex.get(id);
    return index === undefined ? undefined : library.records[index];
}

export type Positions = Int32Array;

function positionsWhere(records: readonly TrackRecord[], keep: (record: TrackRecord) => boolean): Positions {
    const out: number[] = [];
    records.forEach((record, i) => {
        if (keep(record)) out.push(i);
    });
    return Int32Array.from(out);
}

/** The records of a view, in library order. */
export function viewPositions(library: Library, view: string, lists: readonly Playlist[]): Positions {
    const { records } = library;
    if (view === HOUSE_VIEW) {
        return positionsWhere(records, (record) => record.collectionId === HOUSE_COLLECTION);
    }
    if (view === LIBRARY_VIEW) {
        const all = new Int32Array(records.length);
        for (let i = 0; i < all.length; i++) all[i] = i;
        return all;
    }
    const playlist = lists.find((list) => list.id === view);
    if (playlist !== undefined) {
        const ids = new Set(playlist.ids);
        return positionsWhere(records, (record) => ids.has(record.id));
    }
    return positionsWhere(records, (record) => record.collectionId === view);
}

export function normaliseQuery(text: string): string {
    return text.trim().toLocaleLowerCase('ru');
}

// Neither text can hold it; lets a whole library be lower-cased in one call.
const JOIN = '\u0000';

/** Per record: title, artist and album joined by blanks, lower-cased as the query is. */
export function searchTexts(records: readonly TrackRecord[]): string[] {
    const joined = records.map((r) => `${r.title ?? ''} ${r.artist ?? ''} ${r.album ?? ''}`);
    const lowered = joined.join(JOIN).toLocaleLowerCase('ru').split(JOIN);
    return lowered.length === joined.length ? lowered : joined.map((text) => text.toLocaleLowerCase('ru'));
}

export function filterPositions(positions: Positions, texts: readonly string[], query: string): Positions {
    if (query === '') {
        return positions;
    }
    const out = new Int32Array(positions.length);
    let n = 0;
    for (const position of positions) {
        if ((texts[position] as string).includes(query)) out[n++] = position;
    }
    return out.slice(0, n);
}

export interface SortInputs {
    readonly votes: () => Float64Array;
    readonly titleRanks: () => Int32Array;
    readonly artistRanks: () => Int32Array;
}

/** A sorted copy; equal records keep library order. */
export function sortPositions(positions: Positions, key: SortKey, inputs: SortInputs): Positions {
    const sorted = Int32Array.from(positions);
    const title = inputs.titleRanks();
    if (key === 'rating') {
        const votes = inputs.votes();
        return sorted.sort(
            (a, b) =>
                (votes[b] as number) - (votes[a] as number) || (title[a] as number) - (title[b] as number) || a - b,
        );
    }
    if (key === 'artist') {
        const artist = inputs.artistRanks();
        return sorted.sort(
            (a, b) =>
                (artist[a] as number) - (artist[b] as number) || (title[a] as number) - (title[b] as number) || a - b,
        );
    }
    return sorted.sort((a, b) => (title[a] as number) - (title[b] as number) || a - b);
}

/** Cloud catalogue votes by service id; only entries that carry a number count. */
export type ServiceVotes = ReadonlyMap<string, number>;

/** The count shown for an id: the service's for a service track, else the local vote. */
export function votesOf(
    library: Library,
    id: string,
    serviceVotes: ServiceVotes,
    localVotes: Readonly<Record<string, number>>,
): number {
    const record = findTrack(library, id);
    if (record?.remoteId !== undefined) {
        const remote = serviceVotes.get(record.remoteId);
        if (remote !== undefined) {
            return remote;
        }
    }
    return Object.hasOwn(localVotes, id) ? Number(localVotes[id]) || 0 : 0;
}

export function voteCounts(
    library: Library,
    serviceVotes: ServiceVotes,
    localVotes: Readonly<Record<string, number>>,
): Float64Array {
    const counts = new Float64Array(library.records.length);
    library.records.forEach((record, i) => {
        counts[i] = votesOf(library, record.id, serviceVotes, localVotes);
    });
    return counts;
}

/** Distinct house tracks: service id, or the record's id where it has none. */
export function houseCount(library: Library): number {
    const distinct = new Set<string>();
    for (const record of library.records) {
        if (record.collectionId === HOUSE_COLLECTION) distinct.add(record.remoteId ?? record.id);
    }
    return distinct.size;
}
