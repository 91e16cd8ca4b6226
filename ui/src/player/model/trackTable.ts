// The local track records as the object database holds them: one long text per field, read in place. Loading
// a library finds where each record's text starts and stops there; a record becomes an object only when something
// asks for it (a row in view, the card, the player), so 1,000,000 tracks cost their text and a few typed arrays.
import {
    ABSENT,
    AS_BEFORE,
    DERIVED,
    FIELDS,
    type Field,
    packTracks,
    SEPARATOR,
    stem,
    type TrackColumns,
} from './trackColumns';
import type { TrackRecord } from './trackRecord';

export const DAMAGED_LIBRARY = 'Повреждённая библиотека';

/** Where each record's text starts in a column; entry `count` is one past the column's end. */
function startsOf(column: string, count: number): Int32Array {
    const starts = new Int32Array(count + 1);
    let at = 0;
    for (let i = 1; i < count; i++) {
        const separator = column.indexOf(SEPARATOR, at);
        if (separator < 0) throw new Error(DAMAGED_LIBRARY);
        at = separator + 1;
        starts[i] = at;
    }
    if (count > 0 && column.indexOf(SEPARATOR, at) >= 0) throw new Error(DAMAGED_LIBRARY);
    starts[count] = column.length + 1;
    return starts;
}

/** Per record, the record whose text a field has (itself, or an earlier one for "as before"), -1 when absent. */
function sourcesOf(column: string, starts: Int32Array, count: number): Int32Array {
    const sources = new Int32Array(count);
    for (let i = 0; i < count; i++) {
        const start = starts[i] as number;
        const single = (starts[i + 1] as number) - start === 2;
        const code = single ? column.charAt(start) : '';
        sources[i] = code === ABSENT ? -1 : code === AS_BEFORE && i > 0 ? (sources[i - 1] as number) : i;
    }
    return sources;
}

// Rows in view, the card and the player ask for the same few records again and again; they get the same objects.
const CACHED_RECORDS = 4096;
const REPACKED_AT_ONCE = 8192;

export class TrackTable {
    readonly count: number;
    readonly #packed: TrackColumns;
    readonly #starts: Readonly<Record<Field, Int32Array>>;
    readonly #artistSources: Int32Array;
    readonly #albumSources: Int32Array;
    /** The records the table was made from, handed back as they are. */
    readonly #source: readonly TrackRecord[] | undefined;
    #cache = new Map<number, TrackRecord>();
    #titleRanks: Int32Array | undefined;
    #idIndex: Map<string, number> | null = null;
    #idScans = 0;

    private constructor(packed: TrackColumns, source?: readonly TrackRecord[]) {
        this.count = packed.count;
        this.#packed = packed;
        this.#source = source;
        const starts = {} as Record<Field, Int32Array>;
        for (const field of FIELDS) {
            const column = packed.columns[field];
            if (typeof column !== 'string') throw new Error(DAMAGED_LIBRARY);
            starts[field] = startsOf(column, packed.count);
        }
        this.#starts = starts;
        this.#artistSources = sourcesOf(packed.columns.artist, starts.artist, packed.count);
        this.#albumSources = sourcesOf(packed.columns.album, starts.album, packed.count);
        this.#titleRanks = packed.titleRanks?.length === packed.count ? packed.titleRanks : undefined;
    }

    /** A stored value; throws DAMAGED_LIBRARY when its columns do not hold `count` records each. */
    static fromColumns(packed: TrackColumns): TrackTable {
        if (!(Number.isInteger(packed.count) && packed.count >= 0)) throw new Error(DAMAGED_LIBRARY);
        return new TrackTable(packed);
    }

    static fromRecords(records: readonly TrackRecord[]): TrackTable {
        return new TrackTable(packTracks(records), records);
    }

    /** The value to store, with the title ranks when they are known. */
    columns(): TrackColumns {
        const { titleRanks: _stale, ...packed } = this.#packed;
        return this.#titleRanks === undefined ? packed : { ...packed, titleRanks: this.#titleRanks };
    }

    #raw(field: Field, i: number): string {
        const starts = this.#starts[field];
        return this.#packed.columns[field].slice(starts[i] as number, (starts[i + 1] as number) - 1);
    }

    #irregular(i: number): TrackRecord | undefined {
        return this.#packed.irregular[i];
    }

    id(i: number): string {
        return this.#irregular(i)?.id ?? this.#raw('id', i);
    }

    #file(i: number): string | undefined {
        const raw = this.#raw('file', i);
        return raw === ABSENT ? undefined : raw;
    }

    title(i: number): string | undefined {
        const whole = this.#irregular(i);
        if (whole !== undefined) return whole.title;
        const raw = this.#raw('title', i);
        return raw === ABSENT ? undefined : raw === DERIVED ? stem(this.#file(i) as string) : raw;
    }

    #shared(field: 'artist' | 'album', sources: Int32Array, i: number): string | undefined {
        const whole = this.#irregular(i);
        if (whole !== undefined) return whole[field];
        const source = sources[i] as number;
        return source < 0 ? undefined : this.#raw(field, source);
    }

    artist(i: number): string | undefined {
        return this.#shared('artist', this.#artistSources, i);
    }

    album(i: number): string | undefined {
        return this.#shared('album', this.#albumSources, i);
    }

    /** The record whose artist text record `i` shows (the first of a run of equal ones), -1 when it has none. */
    artistSource(i: number): number {
        return this.#irregular(i) === undefined ? (this.#artistSources[i] as number) : i;
    }

    /** Whether a record was kept whole because it does not fit the columns (other fields or values). */
    isIrregular(i: number): boolean {
        return this.#irregular(i) !== undefined;
    }

    record(i: number): TrackRecord {
        const given = this.#source?.[i] ?? this.#irregular(i);
        if (given !== undefined) return given;
        const cached = this.#cache.get(i);
        if (cached !== undefined) return cached;
        const record: Record<string, string> = { id: this.#raw('id', i) };
        const file = this.#file(i);
        if (file !== undefined) record.file = file;
        const title = this.title(i);
        if (title !== undefined) record.title = title;
        const artist = this.artist(i);
        if (artist !== undefined) record.artist = artist;
        const album = this.album(i);
        if (album !== undefined) record.album = album;
        const path = this.#raw('path', i);
        if (path === DERIVED) record.path = `${this.#packed.folder ?? ''}${record.id}-${file}`;
        else if (path !== ABSENT) record.path = path;
        if (this.#cache.size >= CACHED_RECORDS) this.#cache.clear();
        const made = record as unknown as TrackRecord;
        this.#cache.set(i, made);
        return made;
    }

    records(): TrackRecord[] {
        return Array.from({ length: this.count }, (_, i) => this.record(i));
    }

    /**
     * The position of the first record with `id`, or -1. One lookup reads the id column; a table asked often gets an
     * index of its ids.
     */
    find(id: string): number {
        if (this.#idIndex === null && ++this.#idScans > 16) {
            const index = new Map<string, number>();
            for (let i = this.count - 1; i >= 0; i--) index.set(this.id(i), i);
            this.#idIndex = index;
        }
        if (this.#idIndex !== null) return this.#idIndex.get(id) ?? -1;
        return this.positionsOf(id)[0] ?? -1;
    }

    /** Every position with `id`, in order. */
    positionsOf(id: string): number[] {
        const found: number[] = [];
        if (id !== '' && !id.includes(SEPARATOR)) {
            const column = this.#packed.columns.id;
            const starts = this.#starts.id;
            for (let at = column.indexOf(id); at >= 0; at = column.indexOf(id, at + 1)) {
                const end = at + id.length;
                if (
                    (at === 0 || column[at - 1] === SEPARATOR) &&
                    (end === column.length || column[end] === SEPARATOR)
                ) {
                    const i = positionAt(starts, at);
                    if (!this.isIrregular(i)) found.push(i);
                }
            }
        }
        for (const i of this.irregularPositions()) if (this.#irregular(i)?.id === id) found.push(i);
        return found.sort((a, b) => a - b);
    }

    /** Positions of the records kept whole, in order. */
    irregularPositions(): number[] {
        return Object.keys(this.#packed.irregular)
            .map(Number)
            .sort((a, b) => a - b);
    }

    /** What `storedTitles` reads every title from. */
    titleColumns(): {
        count: number;
        title: string;
        file: string;
        irregularTitles: Record<number, string>;
    } {
        const irregularTitles: Record<number, string> = {};
        for (const i of this.irregularPositions()) irregularTitles[i] = this.title(i) ?? '';
        const { title, file } = this.#packed.columns;
        return { count: this.count, title, file, irregularTitles };
    }

    /** The title ranks stored with the records or set since, when they cover every record. */
    titleRanks(): Int32Array | undefined {
        return this.#titleRanks;
    }

    /** Remembers the title ranks of these records (computed once, stored with them at the next save). */
    setTitleRanks(ranks: Int32Array): void {
        if (ranks.length === this.count) this.#titleRanks = ranks;
    }

    /**
     * Whether the records are packed as the page packs them: a sample of them holds no title that is its file's
     * stem and no path of a copy in full, which the packing makes one mark each.
     */
    packedAsThePageDoes(): boolean {
        const { folder } = this.#packed;
        for (let i = 0; i < Math.min(this.count, 2048); i++) {
            const file = this.isIrregular(i) ? undefined : this.#file(i);
            if (file === undefined) continue;
            const title = this.#raw('title', i);
            if (title !== DERIVED && title === stem(file)) return false;
            if (folder !== undefined && this.#raw('path', i) === `${folder}${this.#raw('id', i)}-${file}`) return false;
        }
        return true;
    }

    /**
     * The same records packed afresh: texts the import derives as one mark each, repeated artists and albums as
     * "as before". Values written by other versions may hold every text in full. `pause` is awaited after each
     * slice of records, so a large library is packed without holding the page's thread.
     */
    async repacked(pause: () => Promise<void>): Promise<TrackTable> {
        let folder = this.#packed.folder;
        const parts: TrackColumns[] = [];
        for (let first = 0; first < this.count || parts.length === 0; first += REPACKED_AT_ONCE) {
            const slice: TrackRecord[] = [];
            for (let i = first; i < Math.min(this.count, first + REPACKED_AT_ONCE); i++) slice.push(this.record(i));
            const part = packTracks(slice, undefined, folder);
            folder ??= part.folder;
            parts.push(part);
            if (first + REPACKED_AT_ONCE < this.count) await pause();
        }
        const table = TrackTable.joined(parts, folder);
        if (this.#titleRanks !== undefined) table.setTitleRanks(this.#titleRanks);
        return table;
    }

    /**
     * A new table without the records `drop` picks; the rest keep their order and their ranks. The kept runs of
     * each column are copied as they are (a removal from a million tracks makes no records); only an artist or
     * album "as before" that now follows a removed record is written out.
     */
    without(drop: (i: number) => boolean): TrackTable {
        const runs: [number, number][] = [];
        for (let i = 0; i < this.count; ) {
            while (i < this.count && drop(i)) i++;
            const start = i;
            while (i < this.count && !drop(i)) i++;
            if (i > start) runs.push([start, i]);
        }
        const kept = runs.reduce((sum, [start, end]) => sum + end - start, 0);
        if (kept === this.count) return this;
        const columns = {} as Record<Field, string>;
        for (const field of FIELDS) {
            const column = this.#packed.columns[field];
            const starts = this.#starts[field];
            const text = (from: number, to: number) => column.slice(starts[from] as number, (starts[to] as number) - 1);
            columns[field] = runs
                .map(([start, end]) => {
                    const first = this.#raw(field, start);
                    if (start === 0 || first !== AS_BEFORE || (field !== 'artist' && field !== 'album')) {
                        return text(start, end);
                    }
                    const written = this[field](start) as string;
                    return end > start + 1 ? `${written}${SEPARATOR}${text(start + 1, end)}` : written;
                })
                .join(SEPARATOR);
        }
        const irregular: Record<number, TrackRecord> = {};
        const ranks = this.#titleRanks;
        const keptRanks = new Int32Array(kept);
        let at = 0;
        for (const [start, end] of runs) {
            for (let i = start; i < end; i++, at++) {
                const whole = this.#irregular(i);
                if (whole !== undefined) irregular[at] = whole;
                if (ranks !== undefined) keptRanks[at] = ranks[i] as number;
            }
        }
        const { folder } = this.#packed;
        const table = new TrackTable({
            count: kept,
            columns: kept === 0 ? packTracks([]).columns : columns,
            irregular,
            ...(folder === undefined ? {} : { folder }),
        });
        if (ranks !== undefined) table.setTitleRanks(keptRanks);
        return table;
    }

    /** Packed parts one after another. */
    private static joined(parts: readonly TrackColumns[], folder: string | undefined): TrackTable {
        const irregular: Record<number, TrackRecord> = {};
        let count = 0;
        for (const part of parts) {
            for (const [key, record] of Object.entries(part.irregular)) irregular[count + Number(key)] = record;
            count += part.count;
        }
        const columns = Object.fromEntries(
            FIELDS.map((field) => [field, parts.map((part) => part.columns[field]).join(SEPARATOR)]),
        ) as Record<Field, string>;
        return new TrackTable({ count, columns, irregular, ...(folder === undefined ? {} : { folder }) });
    }

    /** A new table: these records followed by `added`. */
    append(added: readonly TrackRecord[], ranks?: Int32Array): TrackTable {
        if (added.length === 0) return this;
        const folder = this.#packed.folder;
        // An absent folder lets the added records name theirs.
        const tail = packTracks(added, undefined, folder);
        const table = TrackTable.joined(this.count === 0 ? [tail] : [this.#packed, tail], folder ?? tail.folder);
        if (ranks !== undefined) table.setTitleRanks(ranks);
        return table;
    }
}

/** The record whose text starts at or before `offset`. */
function positionAt(starts: Int32Array, offset: number): number {
    let low = 0;
    let high = starts.length - 2;
    while (low < high) {
        const middle = (low + high + 1) >>> 1;
        if ((starts[middle] as number) <= offset) low = middle;
        else high = middle - 1;
    }
    return low;
}
