// Fetching the built-in catalogue of the house collection, shipped beside the page as music/manifest.json.
// It is one of the page's own files, not a music service call; its entries are read in player/model.
import { type BundledEntry, CATALOGUE_MISSING, catalogueEntries } from '../player/model/builtinCatalogue';

export const BUILTIN_CATALOGUE_URL = 'music/manifest.json';

/**
 * Fetches the catalogue relative to the page. An unsuccessful answer fails with "Каталог не найден";
 * a failed request or a body that is not JSON fails with the underlying error.
 */
export async function loadBuiltinCatalogue(fetchImpl: typeof fetch = fetch): Promise<BundledEntry[]> {
    const response = await fetchImpl(BUILTIN_CATALOGUE_URL);
    if (!response.ok) {
        throw new Error(CATALOGUE_MISSING);
    }
    const body: unknown = await response.json();
    return catalogueEntries(body);
}
