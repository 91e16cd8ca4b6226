// The stored player record: parsing it, and the live state keeping local storage and the object database in step.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_STATE, parseStoredRecord, STATE_KEY } from '../src/player/model/playerState';
import type { TrackRecord } from '../src/player/model/trackRecord';
import { notice } from '../src/player/state/noticeState';
import { loadPlayerState, patchState, playerState, SAVE_FAILED, tracksLoaded } from '../src/player/state/store';

const track = (n: number): TrackRecord => ({ id: `local-${String(n).padStart(16, '0')}`, title: `T${n}` });

class MemoryStorage {
    readonly items = new Map<string, string>();
    refuse = false;
    writes = 0;
    getItem(key: string) {
        return this.items.get(key) ?? null;
    }
    setItem(key: string, value: string) {
        if (this.refuse) throw new DOMException('full', 'QuotaExceededError');
        this.writes++;
        this.items.set(key, value);
    }
    stored() {
        return JSON.parse(this.items.get(STATE_KEY) ?? 'null');
    }
}

function fakePersistence(initial: TrackRecord[] | null) {
    let resolveLoad: (value: TrackRecord[] | null) => void = () => {};
    const load = new Promise<TrackRecord[] | null>((resolve) => {
        resolveLoad = resolve;
    });
    const saved: (readonly TrackRecord[])[] = [];
    return {
        saved,
        finishLoad: () => resolveLoad(initial),
        persistence: {
            load: () => load,
            save: vi.fn(async (tracks: readonly TrackRecord[]) => {
                saved.push(tracks);
            }),
        },
    };
}

describe('parsing the stored record', () => {
    it.each([
        ['nothing stored', null],
        ['not JSON', '{"volume": 0.3'],
        ['JSON null', 'null'],
        ['an array', '[1,2]'],
        ['a number', '42'],
    ])('%s gives the defaults', (_, text) => {
        expect(parseStoredRecord(text)).toEqual({ state: DEFAULT_STATE, holdsTracks: false });
    });

    it('lays stored fields over the defaults whole and keeps unknown ones', () => {
        const { state, holdsTracks } = parseStoredRecord(
            JSON.stringify({ volume: 0.2, lists: [{ id: 'a', name: 'A', ids: [] }], theme: 'x', position: 12 }),
        );
        expect(state).toEqual({
            ...DEFAULT_STATE,
            volume: 0.2,
            lists: [{ id: 'a', name: 'A', ids: [] }],
            theme: 'x',
            position: 12,
        });
        // An older record without boost and shuffle takes their defaults.
        expect(state.boost).toBe(0);
        expect(state.shuffle).toBe(false);
        expect(holdsTracks).toBe(false);
    });

    it('takes values as stored, unclamped', () => {
        expect(parseStoredRecord('{"volume": 7, "repeat": 9}').state).toMatchObject({ volume: 7, repeat: 9 });
    });

    it('replaces collections of the wrong type, which the page could not iterate', () => {
        const { state } = parseStoredRecord('{"tracks": 5, "lists": {"a": 1}, "votes": [1]}');
        expect(state.tracks).toEqual([]);
        expect(state.lists).toEqual([]);
        expect(state.votes).toEqual({});
    });

    it('tells a record that still holds its tracks', () => {
        expect(parseStoredRecord(JSON.stringify({ tracks: [track(1)] })).holdsTracks).toBe(true);
    });
});

describe('the live state and its storage', () => {
    let storage: MemoryStorage;
    let stop: () => void = () => {};
    beforeEach(() => {
        vi.useFakeTimers();
        storage = new MemoryStorage();
        notice.value = '';
        tracksLoaded.value = false;
    });
    afterEach(() => {
        stop();
        vi.useRealTimers();
    });

    it('writes the defaults at once on a first launch, without tracks', async () => {
        const { persistence, finishLoad } = fakePersistence(null);
        stop = loadPlayerState(storage as unknown as Storage, persistence);
        const { tracks: _tracks, ...settings } = DEFAULT_STATE;
        expect(storage.stored()).toEqual(settings);
        finishLoad();
        await vi.runAllTimersAsync();
        expect(persistence.save).not.toHaveBeenCalled();
    });

    it('puts stored tracks before the ones imported while they were read, and saves the union', async () => {
        const { persistence, finishLoad, saved } = fakePersistence([track(1), track(2)]);
        stop = loadPlayerState(storage as unknown as Storage, persistence);
        patchState((latest) => ({ tracks: [...latest.tracks, track(3)] }));
        expect(persistence.save).not.toHaveBeenCalled(); // would replace the records not read yet
        finishLoad();
        await vi.runAllTimersAsync();
        expect(playerState.value.tracks.map((t) => t.title)).toEqual(['T1', 'T2', 'T3']);
        expect(saved.at(-1)?.map((t) => t.title)).toEqual(['T1', 'T2', 'T3']);
    });

    it('does not write back what it has just read', async () => {
        const { persistence, finishLoad } = fakePersistence([track(1)]);
        stop = loadPlayerState(storage as unknown as Storage, persistence);
        finishLoad();
        await vi.runAllTimersAsync();
        patchState({ position: 30 });
        expect(persistence.save).not.toHaveBeenCalled();
        expect(storage.stored().position).toBe(30);
    });

    it('moves tracks of an older record to the track store, then drops them from the settings', async () => {
        storage.items.set(STATE_KEY, JSON.stringify({ tracks: [track(1)], volume: 0.4 }));
        const { persistence, saved } = fakePersistence(null);
        stop = loadPlayerState(storage as unknown as Storage, persistence);
        // Until the track store holds them, the settings text keeps them.
        expect(storage.stored().tracks).toEqual([track(1)]);
        await vi.runAllTimersAsync();
        expect(saved).toEqual([[track(1)]]);
        expect(storage.stored()).not.toHaveProperty('tracks');
        expect(storage.stored().volume).toBe(0.4);
        expect(playerState.value.tracks).toEqual([track(1)]);
    });

    it('keeps everything in memory and says so when storage refuses a write', async () => {
        const { persistence, finishLoad } = fakePersistence(null);
        stop = loadPlayerState(storage as unknown as Storage, persistence);
        finishLoad();
        await vi.runAllTimersAsync();
        storage.refuse = true;
        patchState({ volume: 0.1 });
        expect(notice.value).toBe(SAVE_FAILED);
        expect(playerState.value.volume).toBe(0.1);
        storage.refuse = false;
        patchState({ shuffle: true });
        expect(storage.stored()).toMatchObject({ volume: 0.1, shuffle: true });
    });

    it('never overwrites stored tracks it could not read', async () => {
        const persistence = { load: () => Promise.reject(new Error('broken')), save: vi.fn(async () => {}) };
        stop = loadPlayerState(storage as unknown as Storage, persistence);
        await vi.runAllTimersAsync();
        patchState({ tracks: [track(9)] });
        expect(persistence.save).not.toHaveBeenCalled();
        expect(notice.value).toBe(SAVE_FAILED);
    });

    it('composes updates computed from the latest record', () => {
        const { persistence } = fakePersistence(null);
        stop = loadPlayerState(storage as unknown as Storage, persistence);
        patchState((latest) => ({ votes: { ...latest.votes, a: 1 } }));
        patchState({ position: 4 });
        patchState((latest) => ({ votes: { ...latest.votes, b: 2 } }));
        expect(playerState.value).toMatchObject({ votes: { a: 1, b: 2 }, position: 4 });
    });
});
