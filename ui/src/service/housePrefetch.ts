// Keeping the whole house collection in the offline cache, so it plays without the service.
import type { CloudCatalog, CloudEntry } from './cloudCatalog';

const HOUSE = 'tarvine';

export function prefetchNotice(count: number): string {
    return `Tarvine: сохранено для офлайн ${count} треков`;
}

/**
 * Asks for every house entry's audio, one after the other, with the network allowed; a failure is passed over.
 * Answers how many house entries the cache holds afterwards, those stored earlier included.
 */
export async function prefetchHouse(
    catalog: CloudCatalog,
    cachedUrl: (entry: CloudEntry) => Promise<string | null>,
): Promise<number> {
    let count = 0;
    for (const entry of catalog.tracks) {
        if (entry.collection_id !== HOUSE) continue;
        try {
            if ((await cachedUrl(entry)) !== null) count += 1;
        } catch {
            // A file that cannot be had now is tried again by the next pass.
        }
    }
    return count;
}
