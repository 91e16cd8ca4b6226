// Turns catalogue entries into the library's track records.
import type { BundledEntry } from '../player/model/builtinCatalogue';
import type { TrackRecord } from '../player/model/trackRecord';
import type { CloudCatalog } from './cloudCatalog';

export const PUBLIC_COLLECTION = 'Публичный сборник';
const HOUSE = 'tarvine';

export interface RecordSources {
    readonly serviceBaseUrl: string;
    readonly serverConnected: boolean;
    /** The object URL of the entry's cached audio, if the cache holds it and the URL was made already. */
    readonly cachedUrl: (entryId: string) => string | undefined;
    /** The key under which the cache holds the entry's audio, if it does. */
    readonly cacheKey?: (entryId: string) => string | undefined;
}

/**
 * One record per playable entry, in catalogue order. A protected house entry keeps the id of the
 * first built-in entry with its file name, so playlists, votes and the current track that name a
 * house track survive its publication under a service id.
 */
export function buildCloudTrackRecords(
    catalog: CloudCatalog,
    builtin: readonly BundledEntry[],
    sources: RecordSources,
): TrackRecord[] {
    const builtinIdByFile = new Map<string, string>();
    for (const entry of builtin) {
        if (!builtinIdByFile.has(entry.file)) builtinIdByFile.set(entry.file, entry.id);
    }
    const collectionNames = new Map<string, string>();
    for (const collection of catalog.collections) {
        if (!collectionNames.has(collection.id)) collectionNames.set(collection.id, collection.name ?? '');
    }
    const records: TrackRecord[] = [];
    for (const entry of catalog.tracks) {
        const cached = sources.cachedUrl(entry.id);
        const cacheKey = sources.cacheKey?.(entry.id);
        if (cached === undefined && cacheKey === undefined && !sources.serverConnected) {
            continue;
        }
        const reused =
            entry.collection_id === HOUSE && entry.protected === 1 && entry.filename !== undefined
                ? builtinIdByFile.get(entry.filename)
                : undefined;
        const collectionName =
            entry.collection_id === undefined ? '' : (collectionNames.get(entry.collection_id) ?? '');
        const record: Record<string, unknown> = {
            id: reused ?? entry.id,
            remoteId: entry.id,
            remoteUrl: cached ?? `${sources.serviceBaseUrl}/audio/${encodeURIComponent(entry.id)}`,
        };
        if (cacheKey !== undefined) record.cacheKey = cacheKey;
        if (entry.filename !== undefined) record.file = entry.filename;
        if (entry.title !== undefined) record.title = entry.title;
        if (entry.artist !== undefined) record.artist = entry.artist;
        record.album = collectionName === '' ? PUBLIC_COLLECTION : collectionName;
        if (entry.collection_id !== undefined) record.collectionId = entry.collection_id;
        record.allowDownload = entry.allow_download !== 0;
        records.push(record as unknown as TrackRecord);
    }
    return records;
}
