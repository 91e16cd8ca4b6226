// The values derived from state: the library, the view list, votes and the leader.
import { effect } from '@preact/signals';
import { describe, expect, it } from 'vitest';
import { voteFor } from '../src/player/features/votes';
import type { TrackRecord } from '../src/player/model/trackRecord';
import { currentTrack, hasLeader, library, viewIds, viewList, votes } from '../src/player/state/derived';
import { chooseView, currentView, searchText, sortKey } from '../src/player/state/screenState';
import { patchState, playerState } from '../src/player/state/store';

const tracks: TrackRecord[] = ['Утро', 'вечер', 'Ночь', 'утка', 'Ветер'].map((title, i) => ({
    id: `local-${i}`,
    title,
    artist: 'Локальная музыка',
}));

describe('derived values', () => {
    playerState.value = { ...playerState.value, tracks, votes: {} };
    currentView.value = 'library';

    it('are not derived again when only the position or the current track changes', () => {
        let derivations = 0;
        const stop = effect(() => {
            void viewList.value;
            void library.value;
            void votes.value;
            derivations++;
        });
        const before = viewList.value;
        for (let second = 1; second <= 20; second++) patchState({ position: second });
        patchState({ current: 'local-2' });
        expect(currentTrack.value?.title).toBe('Ночь');
        expect(derivations).toBe(1);
        expect(viewList.value).toBe(before);
        stop();
    });

    it('follow search, sort and votes, with the leader only for a voted first row under votes', () => {
        expect(viewIds()).toEqual(['local-4', 'local-1', 'local-2', 'local-3', 'local-0']);
        expect(hasLeader.value).toBe(false);
        searchText.value = ' УТ';
        expect(viewIds()).toEqual(['local-3', 'local-0']);
        searchText.value = ' УТР'; // narrows the previous result
        expect(viewIds()).toEqual(['local-0']);
        searchText.value = 'в';
        expect(viewIds()).toEqual(['local-4', 'local-1']);
        sortKey.value = 'title';
        voteFor('local-1');
        // A vote sorts by votes and makes the voted track the leader.
        expect(sortKey.value).toBe('rating');
        expect(viewIds()).toEqual(['local-1', 'local-4']);
        expect(hasLeader.value).toBe(true);
        expect(playerState.value.votes).toEqual({ 'local-1': 1 });
        sortKey.value = 'title';
        expect(hasLeader.value).toBe(false);
        chooseView('tarvine');
        expect(searchText.value).toBe('');
        expect(viewIds()).toEqual([]);
    });
});
