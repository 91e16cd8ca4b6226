// The player state record: what outlives a restart. Local storage holds everything but the track
// records, which live in the object database (a large library would not fit and would stall every save).
import { isPlainObject, parseStoredJson } from './jsonValues';
import type { TrackRecord } from './trackRecord';

export interface Playlist {
    readonly id: string;
    readonly name: string;
    readonly ids: readonly string[];
}

export type RepeatMode = 0 | 1 | 2;

export interface PlayerState {
    readonly tracks: readonly TrackRecord[];
    readonly lists: readonly Playlist[];
    readonly volume: number;
    readonly boost: number;
    readonly votes: Readonly<Record<string, number>>;
    readonly repeat: RepeatMode;
    readonly shuffle: boolean;
    readonly current: string;
    readonly position: number;
    /** Fields written by other versions stay in the record and go back to storage with it. */
    readonly [other: string]: unknown;
}

export const STATE_KEY = 'tarvine-player-v2';

export const DEFAULT_STATE: PlayerState = Object.freeze({
    tracks: [],
    lists: [],
    volume: 0.75,
    boost: 0,
    votes: {},
    repeat: 0,
    shuffle: false,
    current: '',
    position: 0,
});

export interface StoredRecord {
    readonly state: PlayerState;
    /** The record still carries `tracks`: an older layout whose track records move to the object database. */
    readonly holdsTracks: boolean;
}

/**
 * The defaults with every stored top-level field laid over them whole. Missing, malformed or
 * non-object text gives the defaults. Fields are taken as stored, except that the three
 * collections the page iterates must have their collection type, or the page could not open.
 */
export function parseStoredRecord(text: string | null): StoredRecord {
    const parsed = parseStoredJson(text ?? '{}');
    if (!isPlainObject(parsed)) {
        return { state: DEFAULT_STATE, holdsTracks: false };
    }
    const state = { ...DEFAULT_STATE, ...parsed } as PlayerState;
    const sane: PlayerState = {
        ...state,
        tracks: Array.isArray(state.tracks) ? state.tracks : DEFAULT_STATE.tracks,
        lists: Array.isArray(state.lists) ? state.lists : DEFAULT_STATE.lists,
        votes: isPlainObject(state.votes) ? state.votes : DEFAULT_STATE.votes,
    };
    return { state: sane, holdsTracks: Object.hasOwn(parsed, 'tracks') };
}

/** The text kept in local storage: the whole record without `tracks`. */
export function serialiseSettings(state: PlayerState): string {
    const { tracks: _tracks, ...settings } = state;
    return JSON.stringify(settings);
}

export function readStoredText(storage: Pick<Storage, 'getItem'>): string | null {
    try {
        return storage.getItem(STATE_KEY);
    } catch {
        return null;
    }
}

/** Writes the record's settings; false when storage refuses (full or unavailable). */
export function writeSettings(storage: Pick<Storage, 'setItem'>, state: PlayerState): boolean {
    try {
        storage.setItem(STATE_KEY, serialiseSettings(state));
        return true;
    } catch {
        return false;
    }
}
