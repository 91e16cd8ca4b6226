// The built-in catalogue of the house collection, shipped beside the page as music/manifest.json.

export interface BundledEntry {
    file: string;
    title: string;
    artist: string;
    id: string;
}

export const BUILTIN_CATALOGUE_URL = 'music/manifest.json';
export const CATALOGUE_MISSING = 'Каталог не найден';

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
    if (!Array.isArray(body)) {
        throw new Error(CATALOGUE_MISSING);
    }
    return body as BundledEntry[];
}
