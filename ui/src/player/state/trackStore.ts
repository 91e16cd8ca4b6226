// The local track records in the object database "kelvo-play-library". One value holds them all,
// so a save is one atomic transaction and a load never sees half of an import.
import type { TrackColumns } from '../model/trackColumns';
import { TrackTable } from '../model/trackTable';

const DATABASE = 'kelvo-play-library';
const STORE = 'library';
const KEY = 'tracks';

function request<T>(req: IDBRequest<T>): Promise<T> {
    return new Promise((resolve, reject) => {
        req.onsuccess = () => resolve(req.result);
        req.onerror = () => reject(req.error ?? new Error('IndexedDB request failed'));
    });
}

let database: Promise<IDBDatabase> | null = null;

function openDatabase(): Promise<IDBDatabase> {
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

/** The stored records, or null when none were ever stored. */
export async function loadStoredTracks(): Promise<TrackTable | null> {
    const db = await openDatabase();
    const packed = await request<TrackColumns | undefined>(
        db.transaction(STORE, 'readonly').objectStore(STORE).get(KEY),
    );
    return packed === undefined ? null : TrackTable.fromColumns(packed);
}

/** Replaces the stored records; resolves once the transaction has committed. */
export async function saveStoredTracks(tracks: TrackTable): Promise<void> {
    const db = await openDatabase();
    const transaction = db.transaction(STORE, 'readwrite', { durability: 'strict' });
    transaction.objectStore(STORE).put(tracks.columns(), KEY);
    await new Promise<void>((resolve, reject) => {
        transaction.oncomplete = () => resolve();
        transaction.onerror = () => reject(transaction.error ?? new Error('IndexedDB write failed'));
        transaction.onabort = () => reject(transaction.error ?? new Error('IndexedDB write aborted'));
    });
}
