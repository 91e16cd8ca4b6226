// The library view's first rows kept from the last run: shown in "Вся музыка" until the stored records are read,
// and kept in step with the library once they are.
import { computed, effect, signal } from '@preact/signals';
import { findTrack, LIBRARY_VIEW, recordAt } from '../model/library';
import { type LibraryPreview, PREVIEW_KEY, parsePreview, previewOf, serialisePreview } from '../model/libraryPreview';
import type { TrackRecord } from '../model/trackRecord';
import { library, libraryViewByVotes, viewList, votes } from './derived';
import { currentView, searchText, sortKey } from './screenState';
import { tracksLoaded } from './store';

/** The preview the last run kept; null when there is none. */
export const storedPreview = signal<LibraryPreview | null>(null);

export function readLibraryPreview(storage: Pick<Storage, 'getItem'>): void {
    let text: string | null = null;
    try {
        text = storage.getItem(PREVIEW_KEY);
    } catch {
        // Unreadable storage: the view waits for the records as it would without a preview.
    }
    storedPreview.value = parsePreview(text);
}

/**
 * What the track list shows in place of the view's rows: the kept preview, while the records are still being read
 * and the list is the one it was taken of (the library view by votes, no search).
 */
export const shownPreview = computed(() => {
    const preview = storedPreview.value;
    if (preview === null || preview.total === 0 || tracksLoaded.value) return null;
    return currentView.value === LIBRARY_VIEW && sortKey.value === 'rating' && searchText.value === '' ? preview : null;
});

/** Rows in the view the screen shows: the preview's count while it stands in for the view. */
export const shownCount = computed(() => shownPreview.value?.total ?? viewList.value.length);

/**
 * Runs `act` on the record with `id` once the stored records are read: a preview row's record is only what the row
 * shows, so playing, voting or opening its card waits for the real one (at most the time the read takes).
 */
export function withLoadedTrack(id: string, act: (track: TrackRecord) => void): void {
    const run = () => {
        const track = findTrack(library.value, id);
        if (track !== undefined) act(track);
    };
    if (tracksLoaded.value) {
        run();
        return;
    }
    const stop = effect(() => {
        if (!tracksLoaded.value) return;
        queueMicrotask(() => {
            stop();
            run();
        });
    });
}

/**
 * Writes the preview anew `delayMs` after the library or its votes last changed, once the stored records are read;
 * an empty library keeps none. Returns a function that stops it.
 */
export function keepLibraryPreview(storage: Pick<Storage, 'setItem' | 'removeItem'>, delayMs = 1000): () => void {
    let written: string | null | undefined;
    return effect(() => {
        if (!tracksLoaded.value) return;
        // The values the preview is made of: a change of either writes it again.
        const shown = library.value;
        const counts = votes.value;
        const timer = setTimeout(() => {
            const positions = libraryViewByVotes();
            const preview = previewOf(positions.length, (index) => {
                const position = positions[index] as number;
                return { track: recordAt(shown, position), votes: counts[position] as number };
            });
            const text = preview.total === 0 ? null : serialisePreview(preview);
            if (text === written) return;
            try {
                if (text === null) storage.removeItem(PREVIEW_KEY);
                else storage.setItem(PREVIEW_KEY, text);
                written = text;
            } catch {
                // Storage full or gone: the next start waits for the records, as it would without a preview.
            }
        }, delayMs);
        return () => clearTimeout(timer);
    });
}
