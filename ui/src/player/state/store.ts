// The live player state and its persistence: settings to local storage after every change, the
// track records to the object database whenever they change.
import { effect, signal, untracked } from '@preact/signals';
import {
    DEFAULT_STATE,
    type PlayerState,
    parseStoredRecord,
    readStoredText,
    STATE_KEY,
    serialiseSettings,
} from '../model/playerState';
import { appendTracks } from '../model/recordArray';
import type { TrackRecord } from '../model/trackRecord';
import { showNotice } from './noticeState';

export const SAVE_FAILED = 'Не удалось сохранить настройки';

export const playerState = signal<PlayerState>(DEFAULT_STATE);

/** Replaces the named fields of the latest record; a function computes them from that record. */
export function patchState(fields: Partial<PlayerState> | ((latest: PlayerState) => Partial<PlayerState>)): void {
    const latest = playerState.value;
    const patch = typeof fields === 'function' ? fields(latest) : fields;
    playerState.value = { ...latest, ...patch };
}

export interface TrackPersistence {
    load(): Promise<readonly TrackRecord[] | null>;
    save(tracks: readonly TrackRecord[]): Promise<void>;
}

/** Whether the stored track records have been read (until then the library holds only new imports). */
export const tracksLoaded = signal(false);

/**
 * Reads the stored record into `playerState` and keeps storage in step with it from then on.
 * Returns a function that stops the saving (for tests).
 */
export function loadPlayerState(storage: Storage, persistence: TrackPersistence): () => void {
    const { state, holdsTracks } = parseStoredRecord(readStoredText(storage));
    // An older layout kept the track records in the settings text; they stay there until the
    // object database holds them.
    let legacyTracks = holdsTracks;
    playerState.value = holdsTracks ? state : { ...state, tracks: [] };

    const writeSettings = (value: PlayerState) => {
        try {
            storage.setItem(STATE_KEY, legacyTracks ? JSON.stringify(value) : serialiseSettings(value));
        } catch {
            showNotice(SAVE_FAILED);
        }
    };

    // Track saves run one at a time; a change made meanwhile is saved when the running one ends.
    let tracksReadable = holdsTracks;
    let saving = false;
    let pending: readonly TrackRecord[] | null = null;
    const saveTracks = async (tracks: readonly TrackRecord[]) => {
        pending = tracks;
        if (saving) {
            return;
        }
        saving = true;
        while (pending !== null) {
            const next = pending;
            pending = null;
            try {
                await persistence.save(next);
                if (legacyTracks && next === playerState.value.tracks) {
                    legacyTracks = false;
                    writeSettings(playerState.value);
                }
            } catch {
                showNotice(SAVE_FAILED);
            }
        }
        saving = false;
    };

    let savedTracks: readonly TrackRecord[] | null = holdsTracks ? null : playerState.value.tracks;
    // Follows the record only; what saving reads besides (the notice, the load flag) is not a reason to save again.
    const stop = effect(() => {
        const value = playerState.value;
        untracked(() => {
            writeSettings(value);
            if (value.tracks !== savedTracks) {
                savedTracks = value.tracks;
                if (tracksReadable) {
                    void saveTracks(value.tracks);
                } else if (tracksLoaded.value) {
                    // The stored records could not be read; writing now would replace them.
                    showNotice(SAVE_FAILED);
                }
            }
        });
    });

    if (holdsTracks) {
        tracksLoaded.value = true;
    } else {
        persistence.load().then(
            (stored) => {
                tracksReadable = true;
                tracksLoaded.value = true;
                // Imports that finished before the read come after the stored records.
                const latest = playerState.value.tracks;
                if (stored === null || stored.length === 0) {
                    if (latest.length > 0) {
                        void saveTracks(latest);
                    }
                    return;
                }
                const merged = latest.length === 0 ? stored : appendTracks(stored, latest);
                if (latest.length === 0) {
                    savedTracks = merged; // exactly what is stored: nothing to write back
                }
                patchState({ tracks: merged });
            },
            () => {
                tracksLoaded.value = true;
            },
        );
    }
    return stop;
}
