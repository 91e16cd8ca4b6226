// Saving a copy of a track and sharing it.
import type { TrackRecord } from './trackRecord';

export function downloadTrack(_track: TrackRecord): void {}

export function shareTrack(_track: TrackRecord): void {}
