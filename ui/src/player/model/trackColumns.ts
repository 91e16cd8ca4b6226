// Track records packed into a few long strings for the object database. A library of 100,000
// records loads as six strings and one split each, instead of 100,000 cloned objects, so a large
// library is back soon after a restart. What the host derives is not stored twice: a title that
// is the file's stem, a path in the private folder named id + "-" + file, and an artist or album
// equal to the previous record's are each one marker character.
import type { TrackRecord } from './trackRecord';

export const FIELDS = ['id', 'file', 'title', 'artist', 'album', 'path'] as const;
export type Field = (typeof FIELDS)[number];

// None of these characters can occur in a file name or in the text the host derives from one.
export const SEPARATOR = '\u0000';
export const ABSENT = '\u0001';
export const AS_BEFORE = '\u0002';
export const DERIVED = '\u0003';
const MARKERS = [SEPARATOR, ABSENT, AS_BEFORE, DERIVED];

export interface TrackColumns {
    readonly count: number;
    readonly columns: Readonly<Record<Field, string>>;
    /** The folder (with its final separator) that derived paths lie in. */
    readonly folder?: string;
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
        if (typeof value !== 'string' || MARKERS.some((marker) => value.includes(marker))) {
            return false;
        }
    }
    return typeof track.id === 'string';
}

/** The name without its last extension. */
export function stem(file: string): string {
    const dot = file.lastIndexOf('.');
    return dot > 0 ? file.slice(0, dot) : file;
}

/** The folder of the first path named the way the import names its copies. */
function copiesFolder(tracks: readonly TrackRecord[]): string | undefined {
    for (const track of tracks) {
        const name = `${track.id}-${track.file}`;
        if (typeof track.path === 'string' && track.path.endsWith(name) && track.path.length > name.length) {
            return track.path.slice(0, -name.length);
        }
    }
    return undefined;
}

/**
 * `folder` names the folder derived paths lie in; by default the folder of the first copy found. Records packed to be
 * appended to other packed records pass that folder, so one folder serves them all.
 */
export function packTracks(
    tracks: readonly TrackRecord[],
    titleRanks?: Int32Array,
    folder: string | undefined = copiesFolder(tracks),
): TrackColumns {
    const values: Record<Field, string[]> = { id: [], file: [], title: [], artist: [], album: [], path: [] };
    const irregular: Record<number, TrackRecord> = {};
    let previous: TrackRecord | undefined;
    tracks.forEach((track, index) => {
        if (!fitsColumns(track)) {
            irregular[index] = track;
            for (const field of FIELDS) values[field].push(ABSENT);
            previous = undefined;
            return;
        }
        const { id, file, title, artist, album, path } = track;
        values.id.push(id);
        values.file.push(file ?? ABSENT);
        values.title.push(title === undefined ? ABSENT : file !== undefined && title === stem(file) ? DERIVED : title);
        values.artist.push(
            artist === undefined ? ABSENT : previous !== undefined && artist === previous.artist ? AS_BEFORE : artist,
        );
        values.album.push(
            album === undefined ? ABSENT : previous !== undefined && album === previous.album ? AS_BEFORE : album,
        );
        values.path.push(
            path === undefined
                ? ABSENT
                : folder !== undefined && file !== undefined && path === `${folder}${id}-${file}`
                  ? DERIVED
                  : path,
        );
        previous = track;
    });
    const columns = Object.fromEntries(FIELDS.map((field) => [field, values[field].join(SEPARATOR)])) as Record<
        Field,
        string
    >;
    return {
        count: tracks.length,
        columns,
        irregular,
        ...(folder === undefined ? {} : { folder }),
        ...(titleRanks === undefined ? {} : { titleRanks }),
    };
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
    const folder = packed.folder ?? '';
    const tracks: TrackRecord[] = new Array(count);
    let artist = '';
    let album = '';
    for (let i = 0; i < count; i++) {
        const whole = packed.irregular[i];
        if (whole !== undefined) {
            tracks[i] = whole;
            continue;
        }
        const id = ids[i] as string;
        const record: Record<string, string> = { id };
        const file = files[i] as string;
        if (file !== ABSENT) record.file = file;
        const title = titles[i] as string;
        if (title === DERIVED) record.title = stem(file);
        else if (title !== ABSENT) record.title = title;
        const artistText = artists[i] as string;
        if (artistText !== ABSENT) record.artist = artist = artistText === AS_BEFORE ? artist : artistText;
        const albumText = albums[i] as string;
        if (albumText !== ABSENT) record.album = album = albumText === AS_BEFORE ? album : albumText;
        const path = paths[i] as string;
        if (path === DERIVED) record.path = `${folder}${id}-${file}`;
        else if (path !== ABSENT) record.path = path;
        tracks[i] = record as unknown as TrackRecord;
    }
    return tracks;
}

/**
 * Every record's title (an empty text where it has none) from the stored title and file columns and the titles of
 * the records kept whole: what ranking the titles needs, read without making the records.
 */
export function storedTitles(
    count: number,
    titleColumn: string,
    fileColumn: string,
    irregularTitles: Readonly<Record<number, string>>,
): string[] {
    if (count === 0) return [];
    const titles = titleColumn.split(SEPARATOR);
    const files = fileColumn.split(SEPARATOR);
    if (titles.length !== count || files.length !== count) throw new Error('Повреждённая библиотека');
    for (let i = 0; i < count; i++) {
        const whole = irregularTitles[i];
        const title = titles[i] as string;
        titles[i] =
            whole !== undefined ? whole : title === DERIVED ? stem(files[i] as string) : title === ABSENT ? '' : title;
    }
    return titles;
}
