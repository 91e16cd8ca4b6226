// The service's public catalogue as the player keeps it: in memory, and the text of the last good answer in local
// storage so the library has it at the next start; its sync with the service, and votes for its tracks.
import { signal } from '@preact/signals';
import type { TrackRecord } from '../player/model/trackRecord';
import { SERVICE_BASE_URL, type ServiceTarget, serviceRequest } from './client';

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
export const CATALOG_KEY = 'kelvo-cloud-catalog';
/** How often the catalogue is fetched again while the page lives. */
export const SYNC_INTERVAL_MS = 300_000;

export const cloudCatalog = signal<CloudCatalog>(EMPTY_CATALOG);
export const cloudTrackRecords = signal<readonly TrackRecord[]>([]);
export const serverConnected = signal(false);

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null;
const hasId = (value: unknown): boolean => isObject(value) && typeof value.id === 'string';
const isEntry = (value: unknown): boolean =>
    isObject(value) && typeof value.id === 'string' && (value.bytes === undefined || Number.isFinite(value.bytes));

/**
 * The catalogue in an answer or a stored text, or null when it is not one: `tracks` must be a list of entries that
 * each have a text `id` and, where they give `bytes`, a number; `collections` and `hiddenTarvine` lists of records
 * with an `id` where present. Everything else is kept as the service sent it.
 */
export function readCatalog(value: unknown): CloudCatalog | null {
    if (!isObject(value) || !Array.isArray(value.tracks)) return null;
    const listOrEmpty = (list: unknown): unknown[] | null =>
        list === undefined ? [] : Array.isArray(list) && list.every(hasId) ? list : null;
    const collections = listOrEmpty(value.collections);
    const hiddenTarvine = listOrEmpty(value.hiddenTarvine);
    if (collections === null || hiddenTarvine === null || !value.tracks.every(isEntry)) return null;
    return {
        ...(value as object),
        tracks: value.tracks as CloudEntry[],
        collections: collections as CloudCollection[],
        hiddenTarvine: hiddenTarvine as HiddenEntry[],
    };
}

/** The catalogue kept from the last good sync; an empty one when there is none or it does not read. */
export function loadStoredCatalog(storage: Storage): CloudCatalog {
    try {
        const text = storage.getItem(CATALOG_KEY);
        return (text === null ? null : readCatalog(JSON.parse(text))) ?? EMPTY_CATALOG;
    } catch {
        return EMPTY_CATALOG;
    }
}

export interface SyncOptions extends ServiceTarget {
    readonly storage?: Storage;
}

let running: Promise<void> | null = null;
let queued: Promise<void> | null = null;

/**
 * One catalogue sync. A good answer becomes the catalogue and is stored; any failure (no answer, a refusal, an
 * answer that is no catalogue) only marks the service as unreachable and keeps the catalogue it had. Asked while a
 * sync is under way, it runs once more after that one (whose answer may predate the change that asked), and every
 * caller meanwhile waits for that same next run. Without a service address it does nothing.
 */
export function syncCatalog(options: SyncOptions = {}): Promise<void> {
    if ((options.baseUrl ?? SERVICE_BASE_URL) === '') return Promise.resolve();
    if (running === null) {
        running = syncOnce(options).finally(() => {
            running = null;
        });
        return running;
    }
    queued ??= running.then(() => {
        queued = null;
        return syncCatalog(options);
    });
    return queued;
}

async function syncOnce(options: SyncOptions): Promise<void> {
    const baseUrl = options.baseUrl ?? SERVICE_BASE_URL;
    try {
        const answer = await serviceRequest('/catalog', { baseUrl, fetchImpl: options.fetchImpl });
        const catalog = readCatalog(answer);
        if (catalog === null) throw new Error('the catalogue does not read');
        cloudCatalog.value = catalog;
        serverConnected.value = true;
        try {
            (options.storage ?? window.localStorage).setItem(CATALOG_KEY, JSON.stringify(answer));
        } catch {
            // A full or refused storage keeps the previous copy; the catalogue in memory is the new one.
        }
    } catch {
        serverConnected.value = false;
    }
}

/** Reads the stored catalogue, syncs at once and then every 300 s; returns a function that stops the syncing. */
export function startCatalogSync(storage: Storage = window.localStorage): () => void {
    cloudCatalog.value = loadStoredCatalog(storage);
    void syncCatalog({ storage });
    const timer = setInterval(() => void syncCatalog({ storage }), SYNC_INTERVAL_MS);
    return () => clearInterval(timer);
}

/**
 * A track the account withdrew leaves the catalogue and the library at once, before the next sync confirms it; a
 * house track is listed as hidden the way the service lists the house tracks its owner withdrew.
 */
export function forgetWithdrawnTrack(remoteId: string, house: { readonly filename?: string } | null): void {
    const latest = cloudCatalog.value;
    const entry = latest.tracks.find((candidate) => candidate.id === remoteId);
    const hidden: HiddenEntry = {
        id: remoteId,
        ...(house?.filename === undefined ? {} : { filename: house.filename }),
        ...(entry?.protected === undefined ? {} : { protected: entry.protected }),
    };
    cloudCatalog.value = {
        ...latest,
        tracks: latest.tracks.filter((candidate) => candidate.id !== remoteId),
        hiddenTarvine: house === null ? latest.hiddenTarvine : [...latest.hiddenTarvine, hidden],
    };
    cloudTrackRecords.value = cloudTrackRecords.value.filter((record) => record.remoteId !== remoteId);
}

/** Replaces one entry's vote total in the latest catalogue (a vote answer may outlive a sync). */
export function setServiceVotes(remoteId: string, votes: number): void {
    const latest = cloudCatalog.value;
    cloudCatalog.value = {
        ...latest,
        tracks: latest.tracks.map((entry) => (entry.id === remoteId ? { ...entry, votes } : entry)),
    };
}

/** Votes for a service track with `token`; the answer's total goes into the latest catalogue. */
export async function voteOnService(remoteId: string, token: string, target: ServiceTarget = {}): Promise<void> {
    const answer = await serviceRequest<{ votes?: unknown }>('/vote', {
        ...target,
        method: 'POST',
        token,
        body: { id: remoteId },
    });
    if (typeof answer.votes === 'number') setServiceVotes(remoteId, answer.votes);
}
