// The service's tracks in the library: the catalogue kept in sync, its entries turned into track records whenever
// the catalogue, the built-in list or the connection changes (a newer build cancels an older one), and the house
// collection prefetched into the offline cache while the service answers.
import { effect, signal } from '@preact/signals';
import { SERVICE_BASE_URL } from '../../service/client';
import {
    type CloudCatalog,
    type CloudEntry,
    cloudCatalog,
    cloudTrackRecords,
    serverConnected,
    startCatalogSync,
} from '../../service/cloudCatalog';
import { buildCloudTrackRecords } from '../../service/cloudRecords';
import { prefetchHouse, prefetchNotice } from '../../service/housePrefetch';
import { cachedAudioUrl, cachedKeys, knownUrl, storedCount } from '../../service/offlineCache';
import { measureSince } from '../../service/timing';
import type { BundledEntry } from '../model/builtinCatalogue';
import { noticeMark, showBackgroundNotice } from './noticeState';
import { builtinCatalogue } from './screenState';

interface BuildInputs {
    readonly catalog: CloudCatalog;
    readonly builtin: readonly BundledEntry[];
    readonly connected: boolean;
    readonly stored: number;
}

let latestBuild = 0;
let lastInputs: BuildInputs | null = null;

/** Entries that give the same records: equal in every field but the vote count. */
function sameEntry(a: CloudEntry, b: CloudEntry): boolean {
    if (a === b) return true;
    const keys = Object.keys(a);
    if (keys.length !== Object.keys(b).length) return false;
    return keys.every((key) => key === 'votes' || a[key as keyof CloudEntry] === b[key as keyof CloudEntry]);
}

/** Whether a build from `next` would give what the build from `last` gave: a vote or an unchanged sync. */
function sameRecordsAs(last: BuildInputs | null, next: BuildInputs): boolean {
    if (last === null || last.builtin !== next.builtin || last.connected !== next.connected) return false;
    if (last.stored !== next.stored) return false;
    const [a, b] = [last.catalog, next.catalog];
    if (a.tracks.length !== b.tracks.length || a.collections.length !== b.collections.length) return false;
    return (
        a.collections.every((c, i) => c.id === b.collections[i]?.id && c.name === b.collections[i]?.name) &&
        a.tracks.every((entry, i) => sameEntry(entry, b.tracks[i] as CloudEntry))
    );
}

/**
 * Builds the records of `catalog` and puts them in place in one step, unless a newer build started meanwhile. A
 * change that cannot change a record (a vote, a sync that brought the same catalogue) builds nothing.
 */
export async function rebuildCloudTracks(
    catalog: CloudCatalog,
    builtin: readonly BundledEntry[],
    connected: boolean,
): Promise<void> {
    const inputs: BuildInputs = { catalog, builtin, connected, stored: storedCount() };
    if (sameRecordsAs(lastInputs, inputs)) return;
    const build = ++latestBuild;
    const started = performance.now();
    const cached = await cachedKeys();
    if (build !== latestBuild) return;
    const keyById = new Map<string, string>();
    for (const entry of catalog.tracks) {
        if (entry.sha256 !== undefined && cached.has(entry.sha256)) keyById.set(entry.id, entry.sha256);
    }
    const records = buildCloudTrackRecords(catalog, builtin, {
        serviceBaseUrl: SERVICE_BASE_URL,
        serverConnected: connected,
        cachedUrl: (id) => {
            const key = keyById.get(id);
            return key === undefined ? undefined : knownUrl(key);
        },
        cacheKey: (id) => keyById.get(id),
    });
    // No service tracks before and none now: the library stays the same value, and nothing derived from it is redone.
    if (records.length > 0 || cloudTrackRecords.value.length > 0) cloudTrackRecords.value = records;
    lastInputs = inputs;
    measureSince(`kelvo-cloud-build:${records.length}`, started);
}

/**
 * Bumped when files joined the cache (a prefetch pass, a saved track): the records are built again, so those tracks
 * play from the cache from now on, also if the service goes away before the next sync.
 */
const cacheFilled = signal(0);

/** Files joined the cache: the next build takes them in. */
export function noteCacheFilled(): void {
    cacheFilled.value += 1;
}

let prefetching = false;

/** One pass of the house prefetch, unless one is running; its count shows as a notice. */
async function prefetchHouseAudio(catalog: CloudCatalog): Promise<void> {
    if (prefetching) return;
    prefetching = true;
    const storedBefore = storedCount();
    const started = noticeMark();
    try {
        const count = await prefetchHouse(catalog, (entry) => cachedAudioUrl(entry, true));
        if (count > 0) showBackgroundNotice(prefetchNotice(count), started);
    } finally {
        prefetching = false;
        if (storedCount() !== storedBefore) noteCacheFilled();
    }
}

/**
 * Starts it all for the life of the main screen: the stored catalogue, the sync now and every 300 s, the record
 * builds and the prefetch. Returns a function that stops them.
 */
export function startCloudTracks(storage: Storage = window.localStorage): () => void {
    const stopSync = startCatalogSync(storage);
    const stopBuilds = effect(() => {
        void cacheFilled.value;
        void rebuildCloudTracks(cloudCatalog.value, builtinCatalogue.value, serverConnected.value);
    });
    const stopPrefetch = effect(() => {
        const catalog = cloudCatalog.value;
        if (serverConnected.value) void prefetchHouseAudio(catalog);
    });
    return () => {
        stopSync();
        stopBuilds();
        stopPrefetch();
    };
}
