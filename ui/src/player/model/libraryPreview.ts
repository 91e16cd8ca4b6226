// The first rows of "Вся музыка" as they were last shown, kept in local storage beside the settings. Local storage is
// read at once when the page starts, the object database only after the screen's first layout, so a large library's
// view has rows to show from the first frame; once the stored records are read, the real view takes over.
import { isPlainObject, parseStoredJson } from './jsonValues';
import type { TrackRecord } from './trackRecord';

export const PREVIEW_KEY = 'kelvo-play-library-preview';
/** Rows kept: more than a maximised window shows at once. */
export const PREVIEW_ROWS = 80;
const VERSION = 1;

/** What a row shows: no paths or audio addresses, which the row never reads. */
const SHOWN_FIELDS = ['id', 'title', 'artist', 'album', 'remoteId'] as const;
type ShownRecord = Pick<TrackRecord, (typeof SHOWN_FIELDS)[number]>;

export interface PreviewRow {
    readonly track: ShownRecord;
    readonly votes: number;
}

export interface LibraryPreview {
    /** Rows in the whole view. */
    readonly total: number;
    /** Its first rows, at most `PREVIEW_ROWS`. */
    readonly rows: readonly PreviewRow[];
}

function shownPart(track: TrackRecord): ShownRecord {
    const shown: Record<string, string> = {};
    for (const field of SHOWN_FIELDS) {
        const value = track[field];
        if (typeof value === 'string') shown[field] = value;
    }
    return shown as unknown as ShownRecord;
}

/** The preview of a view of `total` rows whose rows `first` tells, with their vote counts, from the top. */
export function previewOf(
    total: number,
    first: (index: number) => { readonly track: TrackRecord; readonly votes: number },
): LibraryPreview {
    const rows: PreviewRow[] = [];
    for (let i = 0; i < Math.min(total, PREVIEW_ROWS); i++) {
        const { track, votes } = first(i);
        rows.push({ track: shownPart(track), votes });
    }
    return { total, rows };
}

export function serialisePreview(preview: LibraryPreview): string {
    return JSON.stringify({
        v: VERSION,
        total: preview.total,
        rows: preview.rows.map((row) => [row.track, row.votes]),
    });
}

function parseRow(value: unknown): PreviewRow | null {
    if (!Array.isArray(value) || value.length !== 2) return null;
    const [track, votes] = value as [unknown, unknown];
    if (!isPlainObject(track) || typeof track.id !== 'string' || typeof votes !== 'number' || !Number.isFinite(votes)) {
        return null;
    }
    for (const [field, text] of Object.entries(track)) {
        if (!(SHOWN_FIELDS as readonly string[]).includes(field) || typeof text !== 'string') return null;
    }
    return { track: track as unknown as ShownRecord, votes };
}

/** The stored preview, or null for none, another version or anything malformed (it is only a head start). */
export function parsePreview(text: string | null): LibraryPreview | null {
    const parsed = parseStoredJson(text);
    if (!isPlainObject(parsed) || parsed.v !== VERSION || !Array.isArray(parsed.rows)) return null;
    const { total } = parsed;
    if (typeof total !== 'number' || !Number.isSafeInteger(total) || total < parsed.rows.length) return null;
    if (parsed.rows.length > PREVIEW_ROWS) return null;
    const rows: PreviewRow[] = [];
    for (const value of parsed.rows) {
        const row = parseRow(value);
        if (row === null) return null;
        rows.push(row);
    }
    return { total, rows };
}
