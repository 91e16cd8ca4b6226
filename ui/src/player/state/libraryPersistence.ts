// Local track records and their title order, kept in the object database between runs.

import { tableOf, tableRecords } from '../model/recordArray';
import type { TrackTable } from '../model/trackTable';
import { titleCollation } from './derived';
import { playerState, type TrackPersistence } from './store';
import { loadStoredTracks, saveStoredTracks } from './trackStore';

export const libraryPersistence: TrackPersistence = {
    async load() {
        const stored = await loadStoredTracks();
        if (stored === null) {
            return null;
        }
        if (stored.titleRanks() === undefined && stored.count > 0) {
            // Stored before titles were ranked: store the ranks once the screen is up. Transactions
            // on one store commit in the order they were opened, so the latest records win.
            setTimeout(() => {
                saveRanked(tableOf(playerState.value.tracks)).catch(() => {});
            }, 1000);
        }
        return tableRecords(stored);
    },
    save: (tracks) => saveRanked(tableOf(tracks)),
};

function saveRanked(table: TrackTable): Promise<void> {
    if (table.titleRanks() === undefined) {
        table.setTitleRanks(
            titleCollation.ranksOf(Array.from({ length: table.count }, (_, i) => table.title(i) ?? '')),
        );
    }
    return saveStoredTracks(table);
}
