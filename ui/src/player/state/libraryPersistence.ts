// Local track records and their title order, kept in the object database between runs.

import type { TrackRecord } from '../model/trackRecord';
import { titleCollation } from './derived';
import { playerState, type TrackPersistence } from './store';
import { loadStoredTracks, saveStoredTracks } from './trackStore';

const titles = (tracks: readonly TrackRecord[]) => tracks.map((track) => track.title ?? '');

export const libraryPersistence: TrackPersistence = {
    async load() {
        const stored = await loadStoredTracks();
        if (stored === null) {
            return null;
        }
        if (stored.titleRanks !== undefined) {
            titleCollation.seed(titles(stored.tracks), stored.titleRanks);
        } else if (stored.tracks.length > 0) {
            // Stored before titles were ranked: store the ranks once the screen is up. Transactions
            // on one store commit in the order they were opened, so the latest records win.
            setTimeout(() => {
                saveRanked(playerState.value.tracks).catch(() => {});
            }, 1000);
        }
        return stored.tracks;
    },
    save: (tracks) => saveRanked(tracks),
};

function saveRanked(tracks: readonly TrackRecord[]): Promise<void> {
    return saveStoredTracks(tracks, titleCollation.ranksOf(titles(tracks)));
}
