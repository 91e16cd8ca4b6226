// The local track records in the object database "kelvo-play-library". One value holds them all,
// so a save is one atomic transaction and a load never sees half of an import.
import { TrackTable } from '../model/trackTable';
import { nextTask } from './nextTask';
import { KEY, openDatabase, STORE, storedValue } from './storedLibrary';

/** The stored records, or null when none were ever stored. */
export async function loadStoredTracks(): Promise<TrackTable | null> {
    const packed = await storedValue();
    if (packed === undefined) return null;
    // Reading a large value back was one long task of its own; the table is built in the next, so a frame that fell
    // due meanwhile (the kept rows of the library view, an answer to a click) is drawn in between.
    await nextTask();
    return TrackTable.fromColumns(packed);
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
