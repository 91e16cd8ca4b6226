// The library view's first rows kept for the next start: their stored form, when they are written, and when the
// list shows them instead of the records still being read.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LIBRARY_VIEW } from '../src/player/model/library';
import {
    type LibraryPreview,
    PREVIEW_KEY,
    PREVIEW_ROWS,
    parsePreview,
    previewOf,
    serialisePreview,
} from '../src/player/model/libraryPreview';
import type { TrackRecord } from '../src/player/model/trackRecord';
import { viewIds } from '../src/player/state/derived';
import {
    keepLibraryPreview,
    readLibraryPreview,
    shownPreview,
    storedPreview,
    withLoadedTrack,
} from '../src/player/state/libraryPreview';
import { chooseView, currentView, searchText, sortKey } from '../src/player/state/screenState';
import { loadPlayerState, patchState, tracksLoaded } from '../src/player/state/store';
import { memoryStorage } from './fakes';

const local = (n: number, title: string): TrackRecord => ({
    id: `local-${String(n).padStart(16, '0')}`,
    file: `${title}.mp3`,
    title,
    artist: n % 2 === 0 ? 'Ёлка' : 'Artist',
    path: `/home/u/.local/share/kelvo-play/music/local-${n}-${title}.mp3`,
});

describe('the stored preview', () => {
    const preview: LibraryPreview = {
        total: 3,
        rows: [
            { track: { id: 'local-1', title: 'Ночь', artist: 'Ёлка' }, votes: 2 },
            { track: { id: 'remote-7', title: 'Dawn', remoteId: '7', album: 'A' }, votes: -1 },
        ],
    };

    it('reads back what it wrote', () => {
        expect(parsePreview(serialisePreview(preview))).toEqual(preview);
    });

    it('keeps only what a row shows, and only the first rows', () => {
        const made = previewOf(PREVIEW_ROWS + 5, (i) => ({
            track: { ...local(i, `t${i}`), remoteUrl: 'blob:x', cacheKey: 'ab', collectionId: 'c' },
            votes: i,
        }));
        expect(made.total).toBe(PREVIEW_ROWS + 5);
        expect(made.rows).toHaveLength(PREVIEW_ROWS);
        expect(made.rows[3]).toEqual({
            track: { id: local(3, 't3').id, title: 't3', artist: 'Artist' },
            votes: 3,
        });
    });

    it.each([
        ['nothing stored', null],
        ['not JSON', '{"v":1,'],
        ['another version', JSON.stringify({ v: 2, total: 0, rows: [] })],
        ['no rows', JSON.stringify({ v: 1, total: 0 })],
        ['fewer in all than kept', JSON.stringify({ v: 1, total: 0, rows: [[{ id: 'a' }, 0]] })],
        ['a fractional total', JSON.stringify({ v: 1, total: 1.5, rows: [] })],
        ['a row without an id', JSON.stringify({ v: 1, total: 1, rows: [[{ title: 'a' }, 0]] })],
        [
            'a row with a field rows never show',
            JSON.stringify({ v: 1, total: 1, rows: [[{ id: 'a', path: '/x' }, 0]] }),
        ],
        ['a text that is not one', JSON.stringify({ v: 1, total: 1, rows: [[{ id: 'a', title: 5 }, 0]] })],
        ['votes that are not a number', JSON.stringify({ v: 1, total: 1, rows: [[{ id: 'a' }, '3']] })],
        ['a row of three', JSON.stringify({ v: 1, total: 1, rows: [[{ id: 'a' }, 0, 1]] })],
        [
            'more rows than are ever kept',
            JSON.stringify({
                v: 1,
                total: 999,
                rows: Array.from({ length: PREVIEW_ROWS + 1 }, () => [{ id: 'a' }, 0]),
            }),
        ],
    ])('is none for %s', (_case, text) => {
        expect(parsePreview(text)).toBeNull();
    });
});

describe('the kept preview in the running page', () => {
    const tracks = [local(1, 'вечер'), local(2, 'Утро'), local(3, 'Ветер'), local(4, 'ночь')];
    let stops: (() => void)[] = [];
    let finishLoad: () => void = () => {};

    function start(storage: Storage, stored: TrackRecord[] | null = tracks) {
        const load = new Promise<TrackRecord[] | null>((resolve) => {
            finishLoad = () => resolve(stored);
        });
        readLibraryPreview(storage);
        stops.push(loadPlayerState(storage, { load: () => load, save: async () => {} }));
        stops.push(keepLibraryPreview(storage, 1000));
    }

    beforeEach(() => {
        vi.useFakeTimers();
        tracksLoaded.value = false;
        patchState({ tracks: [], votes: {} });
        chooseView(LIBRARY_VIEW);
        sortKey.value = 'rating';
    });
    afterEach(() => {
        for (const stop of stops) stop();
        stops = [];
        vi.useRealTimers();
    });

    it('is written once the records are read, as the view by votes shows them, and again when votes change', async () => {
        const storage = memoryStorage();
        start(storage);
        await vi.advanceTimersByTimeAsync(5000);
        expect(storage.getItem(PREVIEW_KEY)).toBeNull(); // the records are not read yet
        finishLoad();
        await vi.advanceTimersByTimeAsync(999);
        expect(storage.getItem(PREVIEW_KEY)).toBeNull();
        await vi.advanceTimersByTimeAsync(1);
        const first = parsePreview(storage.getItem(PREVIEW_KEY));
        expect(first?.total).toBe(4);
        expect(first?.rows.map((row) => row.track.id)).toEqual(viewIds());

        patchState({ votes: { [tracks[3]?.id as string]: 2 } });
        await vi.advanceTimersByTimeAsync(1000);
        const voted = parsePreview(storage.getItem(PREVIEW_KEY));
        expect(voted?.rows[0]).toEqual({ track: { id: tracks[3]?.id, title: 'ночь', artist: 'Ёлка' }, votes: 2 });
        // The same view again writes nothing.
        const setItem = vi.spyOn(storage, 'setItem');
        patchState({ votes: { [tracks[3]?.id as string]: 2 } });
        await vi.advanceTimersByTimeAsync(1000);
        expect(setItem.mock.calls.filter(([key]) => key === PREVIEW_KEY)).toEqual([]);
    });

    it('is shown only in the view it was taken of, and only until the records are read', async () => {
        const kept = previewOf(tracks.length, (i) => ({ track: tracks[i] as TrackRecord, votes: 0 }));
        start(memoryStorage({ [PREVIEW_KEY]: serialisePreview(kept) }));
        expect(storedPreview.value).toEqual(kept);
        expect(shownPreview.value).toEqual(kept);
        searchText.value = 'ут';
        expect(shownPreview.value).toBeNull();
        searchText.value = '';
        sortKey.value = 'title';
        expect(shownPreview.value).toBeNull();
        sortKey.value = 'rating';
        currentView.value = 'tarvine';
        expect(shownPreview.value).toBeNull();
        currentView.value = LIBRARY_VIEW;
        expect(shownPreview.value).toEqual(kept);
        finishLoad();
        await vi.advanceTimersByTimeAsync(0);
        expect(shownPreview.value).toBeNull();
    });

    it("acts on a row's real record once the records are read", async () => {
        const storage = memoryStorage();
        start(storage);
        const acted: TrackRecord[] = [];
        withLoadedTrack(tracks[1]?.id as string, (track) => acted.push(track));
        withLoadedTrack('local-gone', (track) => acted.push(track));
        await vi.advanceTimersByTimeAsync(100);
        expect(acted).toEqual([]);
        finishLoad();
        await vi.advanceTimersByTimeAsync(0);
        expect(acted).toEqual([tracks[1]]); // with its path: the whole stored record
        withLoadedTrack(tracks[2]?.id as string, (track) => acted.push(track));
        expect(acted).toEqual([tracks[1], tracks[2]]);
    });

    it('is dropped when the library is empty, and a refusing storage keeps the page going', async () => {
        const storage = memoryStorage({ [PREVIEW_KEY]: 'stale' });
        start(storage, null);
        finishLoad();
        await vi.advanceTimersByTimeAsync(1000);
        expect(storage.getItem(PREVIEW_KEY)).toBeNull();
        vi.spyOn(storage, 'setItem').mockImplementation(() => {
            throw new DOMException('full', 'QuotaExceededError');
        });
        patchState({ tracks });
        await vi.advanceTimersByTimeAsync(1000);
        expect(storage.getItem(PREVIEW_KEY)).toBeNull();
    });
});
