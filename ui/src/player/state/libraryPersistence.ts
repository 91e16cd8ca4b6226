// Local track records and their title order, kept in the object database between runs.

import { tableOf, tableRecords } from '../model/recordArray';
import { nextTask } from './nextTask';
import { patchState, playerState, type TrackPersistence } from './store';
import { rankTitles } from './titleRanking';
import { loadStoredTracks, saveStoredTracks } from './trackStore';

/** Stores the records again with their ranks, packed afresh unless they are packed as the page packs them. */
async function storeAfresh(packed: boolean): Promise<void> {
    const latest = await rankTitles(tableOf(playerState.value.tracks));
    const next = packed ? latest : await latest.repacked(nextTask);
    // Records changed meanwhile (an import, a removal) have been saved with their ranks already.
    if (tableOf(playerState.value.tracks) === latest) patchState({ tracks: tableRecords(next) });
}

export const libraryPersistence: TrackPersistence = {
    async load() {
        const stored = await loadStoredTracks();
        if (stored === null) {
            return null;
        }
        // Stored before titles were ranked, perhaps by a version that kept every text in full: the titles are
        // ranked before the records are shown, and once the screen is up the records are stored again with their
        // ranks (packed afresh a slice at a time when they need it).
        const ranked = stored.titleRanks() !== undefined;
        if (!ranked) await rankTitles(stored);
        const packed = stored.packedAsThePageDoes();
        if (!ranked || !packed) setTimeout(() => void storeAfresh(packed), 1000);
        return tableRecords(stored);
    },
    save: async (tracks) => saveStoredTracks(await rankTitles(tableOf(tracks))),
};
