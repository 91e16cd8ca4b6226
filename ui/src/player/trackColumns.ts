// Track records packed into a few long strings for the object database. A library of 100,000
// records loads as six strings and one split each, instead of 100,000 cloned objects, so the
// screen can show a large library at once after a restart.
import type { TrackRecord } from './trackRecord';

const FIELDS = ['id', 'file', 'title', 'artist', 'album', 'path'] as const;
type Field = (typeof FIELDS)[number];

// Neither character can occur in a file name or in the text the host derives from one.
const SEPARATOR = '\u0000';
const ABSENT = '\u0001';

export interface TrackColumns {
    readonly count: number;
    readonly columns: Readonly<Record<Field, string>>;
    /** Records that do not fit the columns (other fields, non-text values), kept whole by their position. */
    readonly irregular: Readonly<Record<number, TrackRecord>>;
    /** Each record's title rank in Russian collation, so a restart need not sort the titles again. */
    readonly titleRanks?: Int32Array;
}

function fitsColumns(track: TrackRecord): boolean {
    for (const key of Object.keys(track)) {
        if (!(FIELDS as readonly string[]).includes(key)) {
            return false;
        }
        const value = (track as unknown as Record<string, unknown>)[key];
        if (typeof value !== 'string' || value.includes(SEPARATOR) || value === ABSENT) {
            return false;
        }
    }
    return typeof track.id === 'string';
}

export function packTracks(tracks: readonly TrackRecord[], titleRanks?: Int32Array): TrackColumns {
    const values: Record<Field, string[]> = { id: [], file: [], title: [], artist: [], album: [], path: [] };
    const irregular: Record<number, TrackRecord> = {};
    tracks.forEach((track, index) => {
        const regular = fitsColumns(track);
        if (!regular) {
            irregular[index] = track;
        }
        for (const field of FIELDS) {
            values[field].push(regular ? (track[field] ?? ABSENT) : ABSENT);
        }
    });
    const columns = Object.fromEntries(FIELDS.map((field) => [field, values[field].join(SEPARATOR)])) as Record<
        Field,
        string
    >;
    return titleRanks === undefined
        ? { count: tracks.length, columns, irregular }
        : { count: tracks.length, columns, irregular, titleRanks };
}

export function unpackTracks(packed: TrackColumns): TrackRecord[] {
    const { count } = packed;
    if (count === 0) {
        return [];
    }
    const split = FIELDS.map((field) => packed.columns[field].split(SEPARATOR));
    if (split.some((column) => column.length !== count)) {
        throw new Error('Повреждённая библиотека');
    }
    const [ids, files, titles, artists, albums, paths] = split as [
        string[],
        string[],
        string[],
        string[],
        string[],
        string[],
    ];
    const tracks: TrackRecord[] = new Array(count);
    for (let i = 0; i < count; i++) {
        const whole = packed.irregular[i];
        if (whole !== undefined) {
            tracks[i] = whole;
            continue;
        }
        const record: Record<string, string> = { id: ids[i] as string };
        const file = files[i] as string;
        const title = titles[i] as string;
        const artist = artists[i] as string;
        const album = albums[i] as string;
        const path = paths[i] as string;
        if (file !== ABSENT) record.file = file;
        if (title !== ABSENT) record.title = title;
        if (artist !== ABSENT) record.artist = artist;
        if (album !== ABSENT) record.album = album;
        if (path !== ABSENT) record.path = path;
        tracks[i] = record as unknown as TrackRecord;
    }
    return tracks;
}
