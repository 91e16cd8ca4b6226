// Local track records and their title order, kept in the object database between runs.

import { tableOf, tableRecords } from '../model/recordArray';
import type { TrackTable } from '../model/trackTable';
import { titleCollation } from './derived';
import { patchState, playerState, type TrackPersistence } from './store';
import { loadStoredTracks, saveStoredTracks } from './trackStore';

export const libraryPersistence: TrackPersistence = {
    async load() {
        const stored = await loadStoredTracks();
        if (stored === null) {
            return null;
        }
        if (stored.titleRanks() === undefined && stored.count > 0) {
            // Stored before titles were ranked, perhaps by a version that kept every text in full: once the
            // screen is up, the records are packed afresh and stored with their ranks.
            setTimeout(() => {
                const latest = rankTitles(tableOf(playerState.value.tracks));
                patchState({ tracks: tableRecords(latest.repacked()) });
            }, 1000);
        }
        return tableRecords(stored);
    },
    save: (tracks) => saveRanked(tableOf(tracks)),
};

function rankTitles(table: TrackTable): TrackTable {
    if (table.titleRanks() === undefined) {
        table.setTitleRanks(
            titleCollation.ranksOf(Array.from({ length: table.count }, (_, i) => table.title(i) ?? '')),
        );
    }
    return table;
}

function saveRanked(table: TrackTable): Promise<void> {
    return saveStoredTracks(rankTitles(table));
}
