// The offline audio cache of service tracks: each verified audio file kept in the object database under its SHA-256,
// and the object URL made for it once per page life. A file is fetched from the service once per SHA-256; from then
// on it plays without the service.

import { downloadVerified } from './audioDownload';
import type { ServiceTarget } from './client';
import type { CloudEntry } from './cloudCatalog';

export const OFFLINE_DATABASE = 'kelvo-play-offline';
export const AUDIO_STORE = 'audio';

/** Object URLs by SHA-256, for the life of the page; never revoked. */
const urls = new Map<string, string>();
/** Downloads under way, by SHA-256: a second ask for the same file waits for the first. */
const downloads = new Map<string, Promise<string>>();
let stored = 0;

/** How many files this page has stored so far: a build that saw the same count saw the same cache. */
export function storedCount(): number {
    return stored;
}

function openDatabase(): Promise<IDBDatabase> {
    return new Promise((resolve, reject) => {
        const request = indexedDB.open(OFFLINE_DATABASE, 1);
        request.onupgradeneeded = () => {
            if (!request.result.objectStoreNames.contains(AUDIO_STORE)) {
                request.result.createObjectStore(AUDIO_STORE);
            }
        };
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
        request.onblocked = () => reject(new Error('the offline cache is held by another page'));
    });
}

/** Runs `work` in one transaction of the audio store and closes the database when the transaction ends. */
async function inTransaction<T>(
    mode: IDBTransactionMode,
    work: (store: IDBObjectStore, result: { value: T }) => void,
    initial: T,
): Promise<T> {
    const database = await openDatabase();
    return new Promise((resolve, reject) => {
        const result = { value: initial };
        let transaction: IDBTransaction;
        try {
            transaction = database.transaction(AUDIO_STORE, mode);
            work(transaction.objectStore(AUDIO_STORE), result);
        } catch (error) {
            database.close();
            reject(error);
            return;
        }
        transaction.oncomplete = () => {
            database.close();
            resolve(result.value);
        };
        transaction.onerror = () => {
            database.close();
            reject(transaction.error);
        };
        transaction.onabort = () => {
            database.close();
            reject(transaction.error ?? new Error('the offline cache refused the write'));
        };
    });
}

function remember(sha256: string, blob: Blob): string {
    const known = urls.get(sha256);
    if (known !== undefined) return known;
    const url = URL.createObjectURL(blob);
    urls.set(sha256, url);
    return url;
}

/** An object URL of cached audio, made on first use: making one costs a round trip to the browser's blob registry. */
export type CachedUrl = () => string;

/**
 * The object URLs of every entry whose audio the cache holds, by SHA-256, read in one transaction; a read that fails
 * counts as nothing cached. Each URL is made when it is first asked for (and then kept as cachedAudioUrl keeps it),
 * so a large cache does not cost one blob registration per track before the library can show it.
 */
export async function cachedAudioUrls(entries: readonly CloudEntry[]): Promise<ReadonlyMap<string, CachedUrl>> {
    const found = new Map<string, CachedUrl>();
    let unknown = false;
    for (const { sha256 } of entries) {
        if (sha256 === undefined) continue;
        const url = urls.get(sha256);
        if (url !== undefined) found.set(sha256, () => url);
        else unknown = true;
    }
    if (!unknown) return found;
    const blobs = await cacheContents();
    for (const { sha256 } of entries) {
        const blob = sha256 === undefined || found.has(sha256) ? undefined : blobs.get(sha256);
        if (sha256 !== undefined && blob !== undefined) found.set(sha256, () => remember(sha256, blob));
    }
    return found;
}

let contents: { readonly stored: number; readonly blobs: Promise<ReadonlyMap<string, Blob>> } | null = null;

/**
 * Everything the cache holds, read in one transaction (keys and values in two calls, both in key order); a read that
 * fails counts as an empty cache. Builds that start while the cache is unchanged share one read.
 */
function cacheContents(): Promise<ReadonlyMap<string, Blob>> {
    if (contents?.stored === stored) return contents.blobs;
    const blobs = inTransaction<Map<string, Blob>>(
        'readonly',
        (store, result) => {
            const keys = store.getAllKeys();
            const values = store.getAll();
            values.onsuccess = () => {
                keys.result.forEach((key, index) => {
                    const value: unknown = values.result[index];
                    if (typeof key === 'string' && value instanceof Blob) result.value.set(key, value);
                });
            };
        },
        new Map(),
    ).catch(() => new Map<string, Blob>());
    contents = { stored, blobs };
    return blobs;
}

async function readBlob(sha256: string): Promise<Blob | undefined> {
    return inTransaction<Blob | undefined>(
        'readonly',
        (store, result) => {
            const read = store.get(sha256);
            read.onsuccess = () => {
                if (read.result instanceof Blob) result.value = read.result;
            };
        },
        undefined,
    );
}

async function storeBlob(sha256: string, blob: Blob): Promise<void> {
    await inTransaction<undefined>('readwrite', (store) => store.put(blob, sha256), undefined);
    stored += 1;
}

async function download(entry: CloudEntry & { sha256: string }, target: ServiceTarget): Promise<string> {
    const blob = await downloadVerified(
        { id: entry.id, bytes: entry.bytes ?? Number.NaN, sha256: entry.sha256 },
        target,
    );
    await storeBlob(entry.sha256, blob);
    return remember(entry.sha256, blob);
}

/**
 * The object URL of the entry's audio: from the memo, else from the cache, else (when `network` allows) downloaded,
 * verified and stored first. Null when the cache lacks it and the network may not be used; a failed download fails
 * with its reason ("Аудиофайл недоступен", "Размер файла не совпадает", "Ошибка контрольной суммы").
 */
export async function cachedAudioUrl(
    entry: CloudEntry,
    network: boolean,
    target: ServiceTarget = {},
): Promise<string | null> {
    const { sha256 } = entry;
    if (sha256 === undefined) return null;
    const known = urls.get(sha256);
    if (known !== undefined) return known;
    const kept = await readBlob(sha256);
    if (kept !== undefined) return remember(sha256, kept);
    if (!network) return null;
    let running = downloads.get(sha256);
    if (running === undefined) {
        running = download({ ...entry, sha256 }, target).finally(() => downloads.delete(sha256));
        downloads.set(sha256, running);
    }
    return running;
}

/** Forgets every object URL made so far and what was read, as a new page would (tests). */
export function forgetCachedUrls(): void {
    urls.clear();
    contents = null;
}
