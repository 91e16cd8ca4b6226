// Where next, previous and the end of a track lead, and the playback engine with a fake media element.
import { signal } from '@preact/signals';
import { describe, expect, it, vi } from 'vitest';
import { DEFAULT_STATE, type PlayerState } from '../src/player/model/playerState';
import { decideStep, type StepInput } from '../src/player/model/queue';
import type { TrackRecord } from '../src/player/model/trackRecord';
import {
    BOOST_UNAVAILABLE,
    effectiveGain,
    FILE_UNAVAILABLE,
    type MediaElement,
    PLAY_REFUSED,
    PlaybackEngine,
} from '../src/player/playback/engine';

function seeded(seed: number): () => number {
    let state = seed >>> 0;
    return () => {
        state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
        return state / 2 ** 32;
    };
}

const step = (input: Partial<StepInput>) =>
    decideStep({
        step: 1,
        atEnd: false,
        candidates: ['a', 'b', 'c'],
        current: 'b',
        repeat: 0,
        shuffle: false,
        hasMedia: true,
        random: seeded(1),
        ...input,
    });

describe('where a step leads', () => {
    it.each<[string, Partial<StepInput>, ReturnType<typeof decideStep>]>([
        ['track ends, repeat 1', { atEnd: true, repeat: 1 }, { kind: 'replay' }],
        ['track ends, repeat 1 with shuffle', { atEnd: true, repeat: 1, shuffle: true }, { kind: 'replay' }],
        ['track ends, next in the list', { atEnd: true }, { kind: 'play', id: 'c', restart: false }],
        ['track ends, last of the list, repeat 0', { atEnd: true, current: 'c' }, { kind: 'stop' }],
        [
            'track ends, last of the list, repeat 2',
            { atEnd: true, current: 'c', repeat: 2 },
            { kind: 'play', id: 'a', restart: false },
        ],
        [
            'track ends, one candidate, repeat 2',
            { atEnd: true, candidates: ['a'], current: 'a', repeat: 2 },
            { kind: 'play', id: 'a', restart: true },
        ],
        ['track ends, one candidate, repeat 0', { atEnd: true, candidates: ['a'], current: 'a' }, { kind: 'stop' }],
        [
            'one candidate with shuffle, repeat 0',
            { atEnd: true, candidates: ['a'], current: 'a', shuffle: true },
            { kind: 'stop' },
        ],
        [
            'one candidate with shuffle, repeat 2',
            { atEnd: true, candidates: ['a'], current: 'a', shuffle: true, repeat: 2 },
            { kind: 'play', id: 'a', restart: true },
        ],
        ['next on the last wraps, also with repeat 0', { current: 'c' }, { kind: 'play', id: 'a', restart: false }],
        ['previous on the first wraps', { current: 'a', step: -1 }, { kind: 'play', id: 'c', restart: false }],
        ['next ignores repeat 1', { repeat: 1 }, { kind: 'play', id: 'c', restart: false }],
        ['current not in the list: next gives the first', { current: 'x' }, { kind: 'play', id: 'a', restart: false }],
        [
            'current not in the list: previous the last but one',
            { current: 'x', step: -1 },
            { kind: 'play', id: 'b', restart: false },
        ],
        [
            'current not in a one-id list: previous gives that one',
            { current: 'x', step: -1, candidates: ['a'] },
            { kind: 'play', id: 'a', restart: false },
        ],
        ['nothing to move through', { candidates: [] }, { kind: 'none' }],
        [
            'the same track again without a media element',
            { atEnd: true, candidates: ['a'], current: 'a', repeat: 2, hasMedia: false },
            { kind: 'play', id: 'a', restart: false },
        ],
    ])('%s', (_, input, outcome) => {
        expect(step(input)).toEqual(outcome);
    });

    it.each([
        ['next', 1, false, 0],
        ['previous', -1, false, 0],
        ['the end of the last track, repeat 0', 1, true, 0],
        ['the end of the last track, repeat 2', 1, true, 2],
    ] as const)('with shuffle, %s picks uniformly among the other tracks', (_, direction, atEnd, repeat) => {
        const random = seeded(42);
        const seen = new Map<string, number>();
        for (let i = 0; i < 3000; i++) {
            const outcome = step({
                shuffle: true,
                step: direction,
                atEnd,
                repeat,
                current: 'd',
                candidates: ['a', 'b', 'c', 'd'],
                random,
            });
            expect(outcome.kind).toBe('play');
            if (outcome.kind === 'play') seen.set(outcome.id, (seen.get(outcome.id) ?? 0) + 1);
        }
        expect([...seen.keys()].sort()).toEqual(['a', 'b', 'c']);
        for (const count of seen.values()) expect(count).toBeGreaterThan(850);
    });

    it('with shuffle and the current track outside the list, any candidate may come', () => {
        const random = seeded(3);
        const seen = new Set<string>();
        for (let i = 0; i < 200; i++) {
            const outcome = step({ shuffle: true, current: 'x', random });
            if (outcome.kind === 'play') seen.add(outcome.id);
        }
        expect([...seen].sort()).toEqual(['a', 'b', 'c']);
    });
});

class FakeMedia implements MediaElement {
    src = '';
    currentTime = 0;
    duration = Number.NaN;
    error: unknown = null;
    volume = 1;
    paused = true;
    readonly listeners = new Map<string, () => void>();
    refuse: unknown = null;
    play = vi.fn(() => {
        if (this.refuse !== null) return Promise.reject(this.refuse);
        this.paused = false;
        return Promise.resolve();
    });
    pause = vi.fn(() => {
        this.paused = true;
    });
    load = vi.fn();
    addEventListener(name: string, listener: () => void) {
        this.listeners.set(name, listener);
    }
    fire(name: string) {
        this.listeners.get(name)?.();
    }
}

function fakeContext(fail = false) {
    const gainCalls: [number, number, number][] = [];
    const compressor = {
        threshold: { value: 0 },
        knee: { value: 0 },
        ratio: { value: 0 },
        attack: { value: 0 },
        release: { value: 0 },
        connect: vi.fn(),
    };
    const context = {
        currentTime: 12.5,
        destination: {},
        createMediaElementSource: vi.fn(() => {
            if (fail) throw new Error('tainted');
            return { connect: vi.fn() };
        }),
        createGain: () => ({
            gain: { setTargetAtTime: (v: number, t: number, c: number) => gainCalls.push([v, t, c]) },
            connect: vi.fn(),
        }),
        createDynamicsCompressor: () => compressor,
        resume: vi.fn(() => Promise.reject(new Error('not allowed'))),
        close: vi.fn(() => Promise.resolve()),
    };
    return { context, gainCalls, compressor };
}

const tracks: TrackRecord[] = ['a', 'b', 'c'].map((id) => ({ id, title: `Title ${id}`, path: `/m/${id}.mp3` }));

function rig(
    initial: Partial<PlayerState> = {},
    options: {
        failGraph?: boolean;
        view?: string[];
        sourceUrl?: (track: TrackRecord) => string | Promise<string>;
    } = {},
) {
    const state = signal<PlayerState>({ ...DEFAULT_STATE, ...initial });
    const notices: string[] = [];
    const graph = fakeContext(options.failGraph);
    const engine = new PlaybackEngine({
        state: () => state.value,
        patch: (fields) => {
            state.value = { ...state.value, ...fields };
        },
        findTrack: (id) => tracks.find((t) => t.id === id),
        viewIds: () => options.view ?? tracks.map((t) => t.id),
        sourceUrl: options.sourceUrl ?? ((track) => `http://assets/${track.id}`),
        notice: (text) => notices.push(text),
        createContext: () => graph.context as unknown as AudioContext,
        random: seeded(9),
    });
    const media = new FakeMedia();
    const detach = engine.attach(media);
    return { state, engine, media, notices, graph, detach };
}

describe('the playback engine', () => {
    it('plays a source that must first be fetched, unless another was asked for meanwhile', async () => {
        const arrivals = new Map<string, (url: string) => void>();
        const { engine, media } = rig(
            {},
            { sourceUrl: (track) => new Promise((arrive) => arrivals.set(track.id, arrive)) },
        );
        engine.startFromList(tracks[0] as TrackRecord);
        engine.startFromList(tracks[1] as TrackRecord);
        arrivals.get('b')?.('blob:b');
        await Promise.resolve();
        expect(media.src).toBe('blob:b');
        expect(media.play).toHaveBeenCalledTimes(1);
        arrivals.get('a')?.('blob:a');
        await Promise.resolve();
        expect(media.src).toBe('blob:b');
        expect(media.play).toHaveBeenCalledTimes(1);
    });

    it('restores the stored position at the first metadata, capped by the duration, without playing', () => {
        const { engine, media } = rig({ current: 'b', position: 95 });
        expect(media.src).toBe('http://assets/b');
        expect(media.play).not.toHaveBeenCalled();
        media.duration = 90;
        media.fire('loadedmetadata');
        expect(media.currentTime).toBe(90);
        expect(engine.shownPosition.value).toBe(90);
        // Only once: a later load of the same source starts where it is told.
        media.currentTime = 3;
        media.fire('loadedmetadata');
        expect(media.currentTime).toBe(3);
    });

    it('restores to 0 when the duration is not a number, and a start from the list cancels the restore', () => {
        const first = rig({ current: 'b', position: 30 });
        first.media.fire('loadedmetadata');
        expect(first.media.currentTime).toBe(0);

        const second = rig({ current: 'b', position: 30 });
        second.engine.startFromList(tracks[2] as TrackRecord);
        second.media.duration = 100;
        second.media.fire('loadedmetadata');
        expect(second.media.currentTime).toBe(0);
        expect(second.state.value).toMatchObject({ current: 'c', position: 0 });
    });

    it('drives the gain node: boost 50 at volume 0.5 gives 0.9 with a 0.03 s approach, the limiter as set', async () => {
        const { engine, media, state, graph } = rig({ volume: 0.5, boost: 50 });
        expect(media.volume).toBe(0.5); // no graph yet: the element carries the volume, no boost
        engine.ensureAudioGraph();
        expect(media.volume).toBe(1);
        expect(graph.gainCalls.at(-1)).toEqual([effectiveGain(0.5, 50), 12.5, 0.03]);
        expect(effectiveGain(0.5, 50)).toBeCloseTo(0.9, 12);
        expect(effectiveGain(0.5, 0)).toBe(0.5);
        const { threshold, knee, ratio, attack, release } = graph.compressor;
        expect([threshold, knee, ratio, attack, release].map((p) => p.value)).toEqual([-1, 0, 20, 0.003, 0.12]);
        state.value = { ...state.value, volume: 1, boost: 0 };
        expect(graph.gainCalls.at(-1)?.[0]).toBe(1);
        expect(media.volume).toBe(1);
        engine.ensureAudioGraph();
        expect(graph.context.createMediaElementSource).toHaveBeenCalledTimes(1);
        await Promise.resolve(); // a refused resume is ignored
    });

    it('falls back to the element volume with a notice when the graph cannot be built, and tries again next time', () => {
        const { engine, media, notices, graph } = rig({ volume: 0.3 }, { failGraph: true });
        engine.ensureAudioGraph();
        engine.ensureAudioGraph();
        expect(media.volume).toBe(0.3);
        expect(notices).toEqual([BOOST_UNAVAILABLE, BOOST_UNAVAILABLE]);
        expect(graph.context.createMediaElementSource).toHaveBeenCalledTimes(2);
    });

    it('plays from a list with the view as queue, and restarts the current track from its row', () => {
        const { engine, media, state } = rig();
        engine.startFromList(tracks[1] as TrackRecord);
        expect(state.value).toMatchObject({ current: 'b', position: 0 });
        expect(engine.queue.value).toEqual(['a', 'b', 'c']);
        expect(engine.playing.value).toBe(true);
        expect(media.src).toBe('http://assets/b');
        expect(media.play).toHaveBeenCalled();
        media.currentTime = 40;
        engine.startFromList(tracks[1] as TrackRecord);
        expect(media.currentTime).toBe(0);
    });

    it('moves through the queue at the end of a track and replays with repeat 1', () => {
        const { engine, media, state } = rig();
        engine.startFromList(tracks[0] as TrackRecord);
        media.fire('ended');
        expect(state.value.current).toBe('b');
        state.value = { ...state.value, repeat: 1 };
        media.currentTime = 100;
        media.fire('ended');
        expect(state.value.current).toBe('b');
        expect(media.currentTime).toBe(0);
        state.value = { ...state.value, repeat: 0, current: 'c' };
        media.fire('ended');
        expect(engine.playing.value).toBe(false);
        expect(state.value.current).toBe('c');
    });

    it('steps through the view when the queue is empty, and not at all when its ids have gone', () => {
        const { engine, state } = rig({ current: 'a' });
        engine.stepTrack(1);
        expect(state.value.current).toBe('b');
        engine.queue.value = ['gone-1', 'gone-2'];
        engine.stepTrack(1);
        expect(state.value.current).toBe('b');
    });

    it('toggles, or starts the first row when nothing is current', () => {
        const { engine, state } = rig({}, { view: ['c', 'a'] });
        engine.togglePlay();
        expect(state.value.current).toBe('c');
        expect(engine.playing.value).toBe(true);
        engine.togglePlay();
        expect(engine.playing.value).toBe(false);
    });

    it('stores the position when it drifts more than 2 s from the last stored one', () => {
        const { engine, media, state } = rig();
        engine.startFromList(tracks[0] as TrackRecord);
        for (const [time, stored] of [
            [1, 0],
            [2, 0],
            [2.5, 2.5],
            [4, 2.5],
            [4.6, 4.6],
            [1, 1], // a jump back
        ]) {
            media.currentTime = time as number;
            media.fire('timeupdate');
            expect(engine.shownPosition.value).toBe(time);
            expect(state.value.position).toBe(stored);
        }
        engine.seekTo(50);
        expect(media.currentTime).toBe(50);
        expect(state.value.position).toBe(50);
    });

    it.each([
        ['a refused start', () => new DOMException('no', 'NotAllowedError'), [PLAY_REFUSED]],
        ['a start cut short by a newer load', () => new DOMException('aborted', 'AbortError'), []],
    ])('reports %s', async (_, error, expected) => {
        const { engine, media, notices } = rig();
        media.refuse = error();
        engine.startFromList(tracks[0] as TrackRecord);
        await Promise.resolve();
        await Promise.resolve();
        expect(notices).toEqual(expected);
        expect(engine.playing.value).toBe(expected.length === 0);
    });

    it('reports a source that fails to load once, and keeps the track current', async () => {
        const { engine, media, notices, state } = rig();
        media.refuse = new DOMException('no source', 'NotSupportedError');
        engine.startFromList(tracks[2] as TrackRecord);
        media.error = { code: 4 };
        media.fire('error');
        await Promise.resolve();
        await Promise.resolve();
        expect(notices).toEqual([`${FILE_UNAVAILABLE}Title c`]);
        expect(engine.playing.value).toBe(false);
        expect(state.value.current).toBe('c');
    });
});
