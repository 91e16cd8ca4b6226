// Everything the screen shows that is computed from state. Each value is recomputed only when one
// of its own inputs changes: the position moving during playback re-derives nothing here, and a
// search keystroke only filters the already sorted view.
import { computed, effect } from '@preact/signals';
import { cloudCatalog, cloudTrackRecords } from '../../service/cloudCatalog';
import { CollationRanks } from '../model/collation';
import {
    artistRanksOf,
    assembleLibrary,
    filterPositions,
    findTrack,
    HOUSE_VIEW,
    houseCount,
    idAt,
    LIBRARY_VIEW,
    normaliseQuery,
    type Positions,
    searchTextsBuilder,
    sortPositions,
    titleRanksOf,
    viewPositions,
    voteCounts,
} from '../model/library';
import { cardTrackId, currentView, searchText, sortKey } from './screenState';
import { playerState } from './store';

const localTracks = computed(() => playerState.value.tracks);
export const playlists = computed(() => playerState.value.lists);
const localVotes = computed(() => playerState.value.votes);
export const currentId = computed(() => playerState.value.current);

const hiddenRemoteIds = computed(() => new Set(cloudCatalog.value.hiddenTarvine.map((entry) => entry.id)));

export const library = computed(() =>
    assembleLibrary(cloudTrackRecords.value, hiddenRemoteIds.value, localTracks.value),
);

export const serviceVotes = computed(() => {
    const votes = new Map<string, number>();
    for (const entry of cloudCatalog.value.tracks) {
        if (typeof entry.votes === 'number' && !votes.has(entry.id)) votes.set(entry.id, entry.votes);
    }
    return votes;
});

export const votes = computed(() => voteCounts(library.value, serviceVotes.value, localVotes.value));

/** Shared with the title ranking, which ranks the titles of records stored without their ranks. */
export const titleCollation = new CollationRanks();
const artistCollation = new CollationRanks();
const titleRanks = computed(() => titleRanksOf(library.value, (titles) => titleCollation.ranksOf(titles)));
const artistRanks = computed(() => artistRanksOf(library.value, (artists) => artistCollation.ranksOf(artists)));
const searchPreparation = computed(() => searchTextsBuilder(library.value.records));
const texts = computed(() => searchPreparation.value.finish());

export const currentPlaylist = computed(() => playlists.value.find((list) => list.id === currentView.value));

const viewRecords = computed(() =>
    viewPositions(
        library.value,
        currentView.value,
        currentView.value === HOUSE_VIEW || currentView.value === LIBRARY_VIEW ? [] : playlists.value,
    ),
);

const sortInputs = {
    votes: () => votes.value,
    titleRanks: () => titleRanks.value,
    artistRanks: () => artistRanks.value,
};

const sortedView = computed(() => sortPositions(viewRecords.value, sortKey.value, sortInputs));

/** "Вся музыка" in the order the screen opens it with (by votes), whatever view is shown now. */
export function libraryViewByVotes(): Positions {
    const shown = library.value;
    if (currentView.value === LIBRARY_VIEW && sortKey.value === 'rating') return sortedView.value;
    return sortPositions(viewPositions(shown, LIBRARY_VIEW, []), 'rating', sortInputs);
}

const query = computed(() => normaliseQuery(searchText.value));

// A longer query only narrows the last result, so typing filters fewer records at each keystroke.
let lastFilter: { sorted: Positions; query: string; result: Positions } | null = null;

/** Positions in the library of the rows shown, in display order. */
export const viewList = computed(() => {
    const sorted = sortedView.value;
    const q = query.value;
    if (q === '') {
        lastFilter = null;
        return sorted;
    }
    const narrowing = lastFilter !== null && lastFilter.sorted === sorted && q.includes(lastFilter.query);
    const from = narrowing ? (lastFilter as { result: Positions }).result : sorted;
    const result = filterPositions(from, texts.value, q);
    lastFilter = { sorted, query: q, result };
    return result;
});

export function viewIds(): string[] {
    const shown = library.value;
    return Array.from(viewList.value, (position) => idAt(shown, position));
}

export const currentTrack = computed(() => findTrack(library.value, playerState.value.current));
export const cardTrack = computed(() => findTrack(library.value, cardTrackId.value));
export const houseTrackCount = computed(() => houseCount(library.value));

/** The first row is the leader when sorted by votes and it has any. */
export const hasLeader = computed(() => {
    const first = viewList.value[0];
    return sortKey.value === 'rating' && first !== undefined && (votes.value[first] as number) > 0;
});

export const localVoteMap = localVotes;
export const volumeSetting = computed(() => playerState.value.volume);
export const boostSetting = computed(() => playerState.value.boost);
export const shuffleSetting = computed(() => playerState.value.shuffle);
export const repeatSetting = computed(() => playerState.value.repeat);

/**
 * Lower-cases the library for search soon after it changes, a slice of records per task while the user is not
 * typing yet, so the first keystroke does not pay for it. Returns a function that stops doing so.
 */
export function prepareSearchWhenIdle(delayMs = 400): () => void {
    return effect(() => {
        const preparation = searchPreparation.value;
        // A slice per task: frames and input go on between them.
        const next = () => {
            if (!preparation.step()) timer = setTimeout(next, 0);
        };
        let timer = setTimeout(next, delayMs);
        return () => clearTimeout(timer);
    });
}
