// The library (service tracks first, then local tracks), its views, search and order. Views are
// lists of positions in the library, so a filter or a sort never copies or touches the records; the local
// tracks are read from their columns, so neither makes a record either.
import type { Playlist } from './playerState';
import { lazyRecords, tableOf } from './recordArray';
import { type SearchTexts, SearchTextsBuilder } from './searchTexts';
import { concatRanks, extendRanks, orderByRank, regroupByRank } from './titleOrder';
import type { TrackRecord } from './trackRecord';
import type { TrackTable } from './trackTable';

export type SortKey = 'rating' | 'title' | 'artist';
export const HOUSE_VIEW = 'tarvine';
export const LIBRARY_VIEW = 'library';
export const HOUSE_COLLECTION = 'tarvine';

export interface Library {
    /** Every record, service records first; made when read. */
    readonly records: readonly TrackRecord[];
    /** The service records shown (hidden ones left out). */
    readonly cloud: readonly TrackRecord[];
    /** The local tracks' columns. */
    readonly local: TrackTable;
    /** The position of the first service record with each id: the one an id lookup finds before any local one. */
    readonly cloudFirst: ReadonlyMap<string, number>;
}

function makeLibrary(cloud: readonly TrackRecord[], local: TrackTable, localRecords: readonly TrackRecord[]): Library {
    const cloudFirst = new Map<string, number>();
    for (let i = cloud.length - 1; i >= 0; i--) cloudFirst.set((cloud[i] as TrackRecord).id, i);
    const records =
        cloud.length === 0
            ? localRecords
            : lazyRecords(cloud.length + local.count, (p) =>
                  p < cloud.length ? (cloud[p] as TrackRecord) : local.record(p - cloud.length),
              );
    const library = { records, cloud, local, cloudFirst };
    libraries.set(records, library);
    return library;
}

const libraries = new WeakMap<readonly TrackRecord[], Library>();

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
    return makeLibrary(visible, tableOf(local), local);
}

export function recordAt(library: Library, position: number): TrackRecord {
    const { cloud } = library;
    return position < cloud.length ? (cloud[position] as TrackRecord) : library.local.record(position - cloud.length);
}

export function idAt(library: Library, position: number): string {
    const { cloud } = library;
    return position < cloud.length ? (cloud[position] as TrackRecord).id : library.local.id(position - cloud.length);
}

/** The texts of one field for every record: service records first. */
function fieldAt(library: Library, field: 'title' | 'artist' | 'album'): (position: number) => string {
    const { cloud, local } = library;
    const c = cloud.length;
    return (p) => (p < c ? (cloud[p] as TrackRecord)[field] : local[field](p - c)) ?? '';
}

/** The position of the first record with `id`, or -1. */
export function positionOf(library: Library, id: string): number {
    const inCloud = library.cloudFirst.get(id);
    if (inCloud !== undefined) return inCloud;
    const inLocal = library.local.find(id);
    return inLocal < 0 ? -1 : library.cloud.length + inLocal;
}

export function findTrack(library: Library, id: string | null | undefined): TrackRecord | undefined {
    if (!id) {
        return undefined;
    }
    const position = positionOf(library, id);
    return position < 0 ? undefined : recordAt(library, position);
}

export type Positions = Int32Array;

/** Positions of the records in a collection: local tracks belong to none unless kept whole with one. */
function collectionPositions(library: Library, collection: string): Positions {
    const out: number[] = [];
    library.cloud.forEach((record, i) => {
        if (record.collectionId === collection) out.push(i);
    });
    for (const i of library.local.irregularPositions()) {
        if (library.local.record(i).collectionId === collection) out.push(library.cloud.length + i);
    }
    return Int32Array.from(out);
}

// Up to this many ids are looked up one by one in the id column; more are read in one pass over it.
const FEW_IDS = 64;

/** Ascending positions of the records whose id is in `ids`. */
function positionsWithIds(library: Library, ids: ReadonlySet<string>): Positions {
    const out: number[] = [];
    const { cloud, local } = library;
    cloud.forEach((record, i) => {
        if (ids.has(record.id)) out.push(i);
    });
    if (ids.size <= FEW_IDS) {
        const found: number[] = [];
        for (const id of ids) found.push(...local.positionsOf(id));
        found.sort((a, b) => a - b);
        for (const i of found) out.push(cloud.length + i);
    } else {
        for (let i = 0; i < local.count; i++) if (ids.has(local.id(i))) out.push(cloud.length + i);
    }
    return Int32Array.from(out);
}

/** The records of a view, in library order. */
export function viewPositions(library: Library, view: string, lists: readonly Playlist[]): Positions {
    if (view === HOUSE_VIEW) {
        return collectionPositions(library, HOUSE_COLLECTION);
    }
    if (view === LIBRARY_VIEW) {
        const all = new Int32Array(library.records.length);
        for (let i = 0; i < all.length; i++) all[i] = i;
        return all;
    }
    const playlist = lists.find((list) => list.id === view);
    if (playlist !== undefined) {
        return positionsWithIds(library, new Set(playlist.ids));
    }
    return collectionPositions(library, view);
}

export function normaliseQuery(text: string): string {
    return text.trim().toLocaleLowerCase('ru');
}

/**
 * Makes what search looks in, a slice of records at a time: per record, title, artist and album joined by blanks,
 * lower-cased as the query is.
 */
export function searchTextsBuilder(records: readonly TrackRecord[]): SearchTextsBuilder {
    const library = libraries.get(records);
    if (library === undefined) {
        return new SearchTextsBuilder(records.length, (i) => {
            const r = records[i] as TrackRecord;
            return `${r.title ?? ''} ${r.artist ?? ''} ${r.album ?? ''}`;
        });
    }
    const [title, artist, album] = (['title', 'artist', 'album'] as const).map((field) => fieldAt(library, field)) as [
        (p: number) => string,
        (p: number) => string,
        (p: number) => string,
    ];
    return new SearchTextsBuilder(records.length, (p) => `${title(p)} ${artist(p)} ${album(p)}`);
}

export function searchTexts(records: readonly TrackRecord[]): SearchTexts {
    return searchTextsBuilder(records).finish();
}

export function filterPositions(positions: Positions, texts: SearchTexts, query: string): Positions {
    return query === '' ? positions : texts.filter(positions, query);
}

export interface SortInputs {
    readonly votes: () => Float64Array;
    readonly titleRanks: () => Int32Array;
    readonly artistRanks: () => Int32Array;
}

/** A sorted copy; equal records keep library order. */
export function sortPositions(positions: Positions, key: SortKey, inputs: SortInputs): Positions {
    const byTitle = orderByRank(positions, inputs.titleRanks());
    if (key === 'title') {
        return byTitle;
    }
    if (key === 'artist') {
        return regroupByRank(byTitle, inputs.artistRanks());
    }
    // Most records have no votes: they keep the title order, and only the voted ones are compared.
    const votes = inputs.votes();
    const voted: number[] = [];
    for (let k = 0; k < byTitle.length; k++) {
        const p = byTitle[k] as number;
        const count = votes[p] as number;
        if (count > 0 || count < 0) voted.push(p);
    }
    if (voted.length === 0) return byTitle;
    voted.sort((a, b) => (votes[b] as number) - (votes[a] as number));
    const firstBelow = voted.findIndex((p) => (votes[p] as number) < 0);
    const above = firstBelow < 0 ? voted.length : firstBelow;
    const sorted = new Int32Array(byTitle.length);
    sorted.set(voted.slice(0, above));
    let n = above;
    for (let k = 0; k < byTitle.length; k++) {
        const p = byTitle[k] as number;
        const count = votes[p] as number;
        if (!(count > 0 || count < 0)) sorted[n++] = p;
    }
    sorted.set(voted.slice(above), n);
    return sorted;
}

/** Each record's title rank; the local tracks' ranks are computed once and kept with them. */
export function titleRanksOf(library: Library, rankTitles: (titles: readonly string[]) => Int32Array): Int32Array {
    const { cloud, local } = library;
    let localRanks = local.titleRanks();
    if (localRanks === undefined) {
        localRanks = rankTitles(Array.from({ length: local.count }, (_, i) => local.title(i) ?? ''));
        local.setTitleRanks(localRanks);
    }
    if (cloud.length === 0) {
        return localRanks;
    }
    const { base, extra } = extendRanks(
        localRanks,
        (i) => local.title(i) ?? '',
        cloud.map((record) => record.title ?? ''),
    );
    return concatRanks(extra, base);
}

/** Each record's artist rank: the distinct artist texts are ranked, not the records. */
export function artistRanksOf(library: Library, rankArtists: (artists: readonly string[]) => Int32Array): Int32Array {
    const { cloud, local } = library;
    const distinct = new Map<string, number>();
    const texts: string[] = [];
    const entry = (text: string) => {
        let k = distinct.get(text);
        if (k === undefined) {
            k = texts.push(text) - 1;
            distinct.set(text, k);
        }
        return k;
    };
    const entries = new Int32Array(cloud.length + local.count);
    cloud.forEach((record, p) => {
        entries[p] = entry(record.artist ?? '');
    });
    for (let i = 0; i < local.count; i++) {
        const source = local.artistSource(i);
        entries[cloud.length + i] =
            source >= 0 && source < i ? (entries[cloud.length + source] as number) : entry(local.artist(i) ?? '');
    }
    const ranks = rankArtists(texts);
    return entries.map((k) => ranks[k] as number);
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
    const { cloud, local } = library;
    const counts = new Float64Array(cloud.length + local.count);
    cloud.forEach((record, p) => {
        counts[p] = votesOf(library, record.id, serviceVotes, localVotes);
    });
    // A local track counts 0 unless its id has a local vote, is a service track's id, or belongs to a record kept
    // whole (which may carry a service id): only those ids are looked up.
    const special = new Set<string>(Object.keys(localVotes));
    for (const id of library.cloudFirst.keys()) special.add(id);
    for (const i of local.irregularPositions()) special.add(local.id(i));
    const place = (i: number, id: string) => {
        counts[cloud.length + i] = votesOf(library, id, serviceVotes, localVotes);
    };
    if (special.size <= FEW_IDS) {
        for (const id of special) for (const i of local.positionsOf(id)) place(i, id);
    } else {
        for (let i = 0; i < local.count; i++) {
            const id = local.id(i);
            if (special.has(id)) place(i, id);
        }
    }
    return counts;
}

/** Distinct house tracks: service id, or the record's id where it has none. */
export function houseCount(library: Library): number {
    const distinct = new Set<string>();
    for (const p of collectionPositions(library, HOUSE_COLLECTION)) {
        const record = recordAt(library, p);
        distinct.add(record.remoteId ?? record.id);
    }
    return distinct.size;
}
