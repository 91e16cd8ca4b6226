// Playlists: the user's named selections of library ids, kept in the player state.

import { LIBRARY_VIEW } from '../model/library';
import type { Playlist } from '../model/playerState';
import { removeTrack } from '../model/recordArray';
import { engine } from '../playback/liveEngine';
import { currentView, newPlaylistName } from '../state/screenState';
import { patchState, playerState } from '../state/store';

export const CONFIRM_DELETE_PLAYLIST = 'Удалить плейлист? Музыка останется в библиотеке.';

/** `ids` appended to the named playlist, each id kept at its first place; other playlists untouched. */
export function withIdsAdded(
    lists: readonly Playlist[],
    playlistId: string,
    ids: readonly string[],
): readonly Playlist[] {
    const index = lists.findIndex((list) => list.id === playlistId);
    const list = lists[index];
    if (list === undefined) {
        return lists;
    }
    const merged = [...new Set([...list.ids, ...ids])];
    if (merged.length === list.ids.length) {
        return lists;
    }
    return lists.map((other, i) => (i === index ? { ...other, ids: merged } : other));
}

/** The id taken out of one playlist, or of every playlist when `playlistId` is null. */
export function withIdRemoved(
    lists: readonly Playlist[],
    trackId: string,
    playlistId: string | null,
): readonly Playlist[] {
    return lists.map((list) =>
        (playlistId === null || list.id === playlistId) && list.ids.includes(trackId)
            ? { ...list, ids: list.ids.filter((id) => id !== trackId) }
            : list,
    );
}

export function createPlaylist(name: string): void {
    const trimmed = name.trim();
    if (trimmed === '') {
        return;
    }
    const id = crypto.randomUUID();
    patchState((latest) => ({ lists: [...latest.lists, { id, name: trimmed, ids: [] }] }));
    currentView.value = id;
    newPlaylistName.value = '';
}

export function addToPlaylist(playlistId: string, trackId: string): void {
    patchState((latest) => ({ lists: withIdsAdded(latest.lists, playlistId, [trackId]) }));
}

export function deletePlaylist(playlistId: string, confirm: (text: string) => boolean = window.confirm): void {
    if (!confirm(CONFIRM_DELETE_PLAYLIST)) {
        return;
    }
    patchState((latest) => ({ lists: latest.lists.filter((list) => list.id !== playlistId) }));
    currentView.value = LIBRARY_VIEW;
}

/** Takes a track out of the playlist being viewed; the library keeps it. */
export function removeFromPlaylist(playlistId: string, trackId: string): void {
    patchState((latest) => ({ lists: withIdRemoved(latest.lists, trackId, playlistId) }));
}

/**
 * Drops a local track from the library and from every playlist. The copy in the private music
 * folder stays on disk. When it was playing, playback stops first.
 */
export function removeLocalTrack(trackId: string): void {
    if (playerState.value.current === trackId) {
        engine.stopCurrent();
    }
    patchState((latest) => ({
        tracks: removeTrack(latest.tracks, trackId),
        lists: withIdRemoved(latest.lists, trackId, null),
    }));
}
