// Playlists: their contents and the actions on them.
import { beforeEach, describe, expect, it } from 'vitest';
import {
    addToPlaylist,
    CONFIRM_DELETE_PLAYLIST,
    createPlaylist,
    deletePlaylist,
    removeFromPlaylist,
    removeLocalTrack,
    withIdRemoved,
    withIdsAdded,
} from '../src/player/features/playlists';
import type { Playlist } from '../src/player/model/playerState';
import { engine } from '../src/player/playback/liveEngine';
import { currentView, newPlaylistName, searchText } from '../src/player/state/screenState';
import { playerState } from '../src/player/state/store';

const lists: Playlist[] = [
    { id: 'p1', name: 'Один', ids: ['a', 'b'] },
    { id: 'p2', name: 'Два', ids: ['b'] },
];

describe('playlist contents', () => {
    it.each<[string, string, string[], Playlist['ids'][]]>([
        ['a new id goes last', 'p1', ['c'], [['a', 'b', 'c'], ['b']]],
        ['a present id keeps its place', 'p1', ['a'], [['a', 'b'], ['b']]],
        [
            'several ids, first occurrence kept',
            'p2',
            ['c', 'b', 'c', 'a'],
            [
                ['a', 'b'],
                ['b', 'c', 'a'],
            ],
        ],
        ['an unknown playlist changes nothing', 'p9', ['c'], [['a', 'b'], ['b']]],
    ])('adding: %s', (_, playlist, ids, expected) => {
        expect(withIdsAdded(lists, playlist, ids).map((list) => list.ids)).toEqual(expected);
    });

    it('adding nothing new keeps the very same lists, so nothing is stored again', () => {
        expect(withIdsAdded(lists, 'p1', ['b'])).toBe(lists);
    });

    it.each<[string, string | null, Playlist['ids'][]]>([
        ['from the viewed playlist only', 'p1', [['a'], ['b']]],
        ['from every playlist', null, [['a'], []]],
    ])('removing: %s', (_, playlist, expected) => {
        expect(withIdRemoved(lists, 'b', playlist).map((list) => list.ids)).toEqual(expected);
    });
});

describe('playlist actions', () => {
    beforeEach(() => {
        playerState.value = { ...playerState.value, lists: [], tracks: [], current: '', position: 0 };
        currentView.value = 'tarvine';
        searchText.value = 'keep me';
    });

    it('creates a trimmed playlist, opens its empty view and empties the field; blanks create nothing', () => {
        newPlaylistName.value = '   ';
        createPlaylist(newPlaylistName.value);
        expect(playerState.value.lists).toEqual([]);

        newPlaylistName.value = '  Вечер  ';
        createPlaylist(newPlaylistName.value);
        const [created] = playerState.value.lists;
        expect(created).toMatchObject({ name: 'Вечер', ids: [] });
        expect(created?.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
        expect(currentView.value).toBe(created?.id);
        expect(newPlaylistName.value).toBe('');
        expect(searchText.value).toBe('keep me');
        addToPlaylist(created?.id ?? '', 'x');
        addToPlaylist(created?.id ?? '', 'x');
        expect(playerState.value.lists[0]?.ids).toEqual(['x']);
    });

    it('deletes a playlist only after the user agrees, then shows the whole library', () => {
        playerState.value = { ...playerState.value, lists };
        currentView.value = 'p1';
        const asked: string[] = [];
        deletePlaylist('p1', (text) => {
            asked.push(text);
            return false;
        });
        expect(playerState.value.lists).toBe(lists);
        expect(currentView.value).toBe('p1');
        deletePlaylist('p1', () => true);
        expect(asked).toEqual([CONFIRM_DELETE_PLAYLIST]);
        expect(playerState.value.lists.map((list) => list.id)).toEqual(['p2']);
        expect(currentView.value).toBe('library');
    });

    it('takes a track out of one playlist, or drops a local track everywhere and stops it', () => {
        const tracks = [{ id: 'a' }, { id: 'b' }];
        playerState.value = { ...playerState.value, lists, tracks, current: 'b', position: 31 };
        removeFromPlaylist('p2', 'b');
        expect(playerState.value.lists.map((list) => list.ids)).toEqual([['a', 'b'], []]);
        expect(playerState.value.tracks).toBe(tracks);

        engine.playing.value = true;
        removeLocalTrack('b');
        expect(playerState.value).toMatchObject({ current: '', position: 0, tracks: [{ id: 'a' }] });
        expect(playerState.value.lists.map((list) => list.ids)).toEqual([['a'], []]);
        expect(engine.playing.value).toBe(false);
    });
});
