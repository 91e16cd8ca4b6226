// The built-in catalogue of the house collection, shipped beside the page as music/manifest.json:
// the shape of its entries and how its parsed body is read. Fetching it is the service folder's job.

export interface BundledEntry {
    file: string;
    title: string;
    artist: string;
    id: string;
}

export const CATALOGUE_MISSING = 'Каталог не найден';

/** The entries of the catalogue's parsed body; a body that is not a list fails with "Каталог не найден". */
export function catalogueEntries(body: unknown): BundledEntry[] {
    if (!Array.isArray(body)) {
        throw new Error(CATALOGUE_MISSING);
    }
    return body as BundledEntry[];
}
