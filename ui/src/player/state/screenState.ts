// The screen's transient state: it starts afresh at every launch and is never stored.
import { signal } from '@preact/signals';
import type { BundledEntry } from '../model/builtinCatalogue';
import { HOUSE_VIEW, type SortKey } from '../model/library';

export const currentView = signal<string>(HOUSE_VIEW);
export const searchText = signal('');
export const sortKey = signal<SortKey>('rating');
export const cardTrackId = signal<string | null>(null);
export const newPlaylistName = signal('');
/** Set while a download or share runs. */
export const fileActionBusy = signal(false);
export const builtinCatalogue = signal<readonly BundledEntry[]>([]);
export const catalogueLoaded = signal(false);

/** Choosing a view from the sidebar also clears the search. */
export function chooseView(view: string): void {
    currentView.value = view;
    searchText.value = '';
}
