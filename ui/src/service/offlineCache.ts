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

/** The object URL already made for the audio under `sha256`, if any. */
export function knownUrl(sha256: string): string | undefined {
    return urls.get(sha256);
}

let keys: { readonly stored: number; readonly read: Promise<ReadonlySet<string>> } | null = null;

/**
 * The SHA-256 of every file the cache holds, read in one call; a read that fails counts as an empty cache. Builds
 * that start while the cache is unchanged share one read. Only the keys: a file's Blob is read when it is played,
 * as reading 10,000 of them costs seconds.
 */
export function cachedKeys(): Promise<ReadonlySet<string>> {
    if (keys?.stored === stored) return keys.read;
    const read = inTransaction<Set<string>>(
        'readonly',
        (store, result) => {
            const all = store.getAllKeys();
            all.onsuccess = () => {
                for (const key of all.result) if (typeof key === 'string') result.value.add(key);
            };
        },
        new Set(),
    ).catch(() => new Set<string>());
    keys = { stored, read };
    return read;
}

/** The object URL of the audio the cache holds under `sha256`, read from the cache once; null when it holds none. */
export async function cachedUrlOf(sha256: string): Promise<string | null> {
    const known = urls.get(sha256);
    if (known !== undefined) return known;
    const kept = await readBlob(sha256);
    return kept === undefined ? null : remember(sha256, kept);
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
    const cached = await cachedUrlOf(sha256);
    if (cached !== null || !network) return cached;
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
    keys = null;
}
