// The offline audio cache of service tracks: their audio, downloaded and verified before it is used.
import type { CloudEntry } from './cloudCatalog';

/**
 * An object URL of the entry's audio from the offline cache, downloading and verifying it first
 * when `network` allows; null when it cannot be had. The offline cache fills this in; until then
 * no service audio can be saved.
 */
export async function cachedAudioUrl(_entry: CloudEntry, _network: boolean): Promise<string | null> {
    return null;
}
