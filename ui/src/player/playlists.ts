// Playlists: creating, filling and deleting them.
import type { TrackRecord } from './trackRecord';

export function createPlaylist(_name: string): void {
    // Playlist management arrives with the playlists themselves.
}

export function addToPlaylist(_playlistId: string, _track: TrackRecord): void {}

export function deletePlaylist(_playlistId: string): void {}
