// Local track records and their title order, kept in the object database between runs.

import { tableOf, tableRecords } from '../model/recordArray';
import { patchState, playerState, type TrackPersistence } from './store';
import { rankTitles } from './titleRanking';
import { loadStoredTracks, saveStoredTracks } from './trackStore';

export const libraryPersistence: TrackPersistence = {
    async load() {
        const stored = await loadStoredTracks();
        if (stored === null) {
            return null;
        }
        if (stored.titleRanks() === undefined && stored.count > 0) {
            // Stored before titles were ranked, perhaps by a version that kept every text in full: the titles are
            // ranked before the records are shown, and once the screen is up the records are packed afresh and
            // stored with their ranks.
            await rankTitles(stored);
            setTimeout(() => {
                void rankTitles(tableOf(playerState.value.tracks)).then((latest) => {
                    if (tableOf(playerState.value.tracks) === latest) {
                        patchState({ tracks: tableRecords(latest.repacked()) });
                    }
                });
            }, 1000);
        }
        return tableRecords(stored);
    },
    save: async (tracks) => saveStoredTracks(await rankTitles(tableOf(tracks))),
};
