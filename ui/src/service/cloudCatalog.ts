// The service's public catalogue as the player sees it, and the track records made from it.
// The sync with the service and the offline audio cache (offlineCache.ts) fill these; until they
// run, the catalogue is empty and the library holds only local tracks.
import { signal } from '@preact/signals';
import type { TrackRecord } from '../player/model/trackRecord';

export interface CloudEntry {
    readonly id: string;
    readonly filename?: string;
    readonly title?: string;
    readonly artist?: string;
    readonly collection_id?: string;
    readonly protected?: number;
    readonly allow_download?: unknown;
    readonly bytes?: number;
    readonly sha256?: string;
    readonly votes?: number;
}

export interface CloudCollection {
    readonly id: string;
    readonly name?: string;
}

export interface HiddenEntry {
    readonly id: string;
    readonly filename?: string;
    readonly protected?: number;
}

export interface CloudCatalog {
    readonly tracks: readonly CloudEntry[];
    readonly collections: readonly CloudCollection[];
    readonly hiddenTarvine: readonly HiddenEntry[];
}

export const EMPTY_CATALOG: CloudCatalog = { tracks: [], collections: [], hiddenTarvine: [] };

export const cloudCatalog = signal<CloudCatalog>(EMPTY_CATALOG);
export const cloudTrackRecords = signal<readonly TrackRecord[]>([]);
export const serverConnected = signal(false);

/** Replaces one entry's vote total in the latest catalogue (a vote answer may outlive a sync). */
export function setServiceVotes(remoteId: string, votes: number): void {
    const latest = cloudCatalog.value;
    cloudCatalog.value = {
        ...latest,
        tracks: latest.tracks.map((entry) => (entry.id === remoteId ? { ...entry, votes } : entry)),
    };
}
