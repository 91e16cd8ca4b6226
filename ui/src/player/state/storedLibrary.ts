// The object database "kelvo-play-library" that holds the local track records, and the first read of them. The
// page's entry starts that read before the rest of the page has loaded, so the stored value is on its way while
// the screen is being laid out for the first time.
import type { TrackColumns } from '../model/trackColumns';

const DATABASE = 'kelvo-play-library';
export const STORE = 'library';
export const KEY = 'tracks';

function request<T>(req: IDBRequest<T>): Promise<T> {
    return new Promise((resolve, reject) => {
        req.onsuccess = () => resolve(req.result);
        req.onerror = () => reject(req.error ?? new Error('IndexedDB request failed'));
    });
}

let database: Promise<IDBDatabase> | null = null;

export function openDatabase(): Promise<IDBDatabase> {
    database ??= new Promise<IDBDatabase>((resolve, reject) => {
        const open = indexedDB.open(DATABASE, 1);
        open.onupgradeneeded = () => {
            open.result.createObjectStore(STORE);
        };
        open.onsuccess = () => resolve(open.result);
        open.onerror = () => reject(open.error ?? new Error('IndexedDB open failed'));
        open.onblocked = () => reject(new Error('IndexedDB open blocked'));
    }).catch((error: unknown) => {
        database = null;
        throw error;
    });
    return database;
}

async function readStoredValue(): Promise<TrackColumns | undefined> {
    const db = await openDatabase();
    return request<TrackColumns | undefined>(db.transaction(STORE, 'readonly').objectStore(STORE).get(KEY));
}

let firstRead: Promise<TrackColumns | undefined> | null = null;

/** Starts reading the stored value; `storedValue` hands it over. */
export function startReadingStoredLibrary(): void {
    if (typeof indexedDB === 'undefined') return;
    firstRead ??= readStoredValue();
    // Whoever takes the value sees a failure; until then it is not an unhandled one.
    firstRead.catch(() => {});
}

/** The stored value: the read started early the first time, a fresh read after that. */
export function storedValue(): Promise<TrackColumns | undefined> {
    const started = firstRead;
    firstRead = null;
    return started ?? readStoredValue();
}
