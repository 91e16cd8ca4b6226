// The account side the main screen shows: the cabinet, delete mode and the tracks the account owns.
// The effective token that sign-in sets and service calls carry lives in client.ts. The cabinet,
// sign-in and the PIN lock fill these in.
import { signal } from '@preact/signals';
import type { TrackRecord } from '../player/model/trackRecord';

export const cabinetOpen = signal(false);
export const tarvineOwner = signal(false);
export const ownTrackIds = signal<ReadonlySet<string>>(new Set());
export const deleteModeOpen = signal(false);

export function openCabinet(): void {
    // The account cabinet is not built yet: the button stays without effect rather than show a fake.
}

export function toggleDeleteMode(): void {
    // The PIN lock is not built yet.
}

export function deleteTrack(_track: TrackRecord): void {
    // Deletion waits for the PIN lock.
}

/** Local tracks, every track of a playlist view and the account's own published tracks may be deleted. */
export function isDeletable(track: TrackRecord, inPlaylistView: boolean): boolean {
    return (
        inPlaylistView ||
        track.id.startsWith('local-') ||
        (track.remoteId !== undefined && ownTrackIds.value.has(track.remoteId))
    );
}
