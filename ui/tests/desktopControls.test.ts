// The player on the desktop: the desktop's requests checked, the report the host shows, when a report is due, and
// requests carried out on the live player.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_STATE } from '../src/player/model/playerState';
import type { TrackRecord } from '../src/player/model/trackRecord';
import {
    type PlayerObservation,
    playerReport,
    ReportPacer,
    readDesktopRequest,
} from '../src/player/playback/desktopControls';
import { applyDesktopRequest } from '../src/player/playback/useDesktopControls';
import { notice, showNotice } from '../src/player/state/noticeState';
import { playerState } from '../src/player/state/store';
import { reportPlayerState } from '../src/shell/desktop';
import { installStandInBridge } from './standInBridge';

const track: TrackRecord = {
    id: 'local-59221e21fb9b74a4',
    title: 'Первая',
    artist: 'Tarvine',
    file: 'a.mp3',
    path: '/m/local-59221e21fb9b74a4-a.mp3',
};

const observation = (fields: Partial<PlayerObservation> = {}): PlayerObservation => ({
    track,
    playing: true,
    stopped: false,
    position: 10,
    duration: 200,
    repeat: 0,
    shuffle: false,
    volume: 0.75,
    hasList: true,
    ...fields,
});

describe('requests of the desktop', () => {
    it.each<[string, unknown, unknown]>([
        ['play', { action: 'play' }, { action: 'play' }],
        ['play-pause', { action: 'play-pause' }, { action: 'play-pause' }],
        ['stop', { action: 'stop' }, { action: 'stop' }],
        ['seek', { action: 'seek', position: 2 }, { action: 'seek', position: 2 }],
        ['repeat a track', { action: 'repeat', repeat: 1 }, { action: 'repeat', repeat: 1 }],
        ['shuffle', { action: 'shuffle', shuffle: true }, { action: 'shuffle', shuffle: true }],
        ['volume', { action: 'volume', volume: 0.3 }, { action: 'volume', volume: 0.3 }],
        ['open', { action: 'open', paths: ['/a.mp3'], play: true }, { action: 'open', paths: ['/a.mp3'], play: true }],
        ['an unknown action', { action: 'eject' }, null],
        ['no action', { position: 2 }, null],
        ['not an object', 'play', null],
        ['null', null, null],
        ['a list', [{ action: 'play' }], null],
        ['a negative position', { action: 'seek', position: -1 }, null],
        ['a position that is no number', { action: 'seek', position: '2' }, null],
        ['an endless position', { action: 'seek', position: Number.POSITIVE_INFINITY }, null],
        ['a repeat mode the player lacks', { action: 'repeat', repeat: 3 }, null],
        ['a volume above 1', { action: 'volume', volume: 1.2 }, null],
        ['a volume that is NaN', { action: 'volume', volume: Number.NaN }, null],
        ['shuffle as text', { action: 'shuffle', shuffle: 'true' }, null],
        ['no files', { action: 'open', paths: [], play: true }, null],
        ['a relative path', { action: 'open', paths: ['a.mp3'], play: true }, null],
        ['a path that is no text', { action: 'open', paths: [7], play: false }, null],
        ['open without play', { action: 'open', paths: ['/a.mp3'] }, null],
    ])('%s', (_, payload, expected) => {
        expect(readDesktopRequest(payload)).toEqual(expected);
    });
});

describe('the report', () => {
    it('shows the track, the status and the modes', () => {
        expect(playerReport(observation({ repeat: 2, shuffle: true }))).toEqual({
            status: 'Playing',
            track: {
                id: 'local-59221e21fb9b74a4',
                title: 'Первая',
                artist: 'Tarvine',
                album: '',
                duration: 200,
                path: '/m/local-59221e21fb9b74a4-a.mp3',
            },
            position: 10,
            seeked: false,
            repeat: 2,
            shuffle: true,
            volume: 0.75,
            canPlay: true,
            canGoNext: true,
            canGoPrevious: true,
        });
    });

    it.each<[string, Partial<PlayerObservation>, Partial<ReturnType<typeof playerReport>>]>([
        ['paused', { playing: false }, { status: 'Paused' }],
        ['stopped on request', { playing: false, stopped: true }, { status: 'Stopped' }],
        ['no track', { track: undefined, hasList: false }, { status: 'Stopped', track: null, canPlay: false }],
        ['no track, a list to start', { track: undefined }, { status: 'Stopped', canPlay: true, canGoNext: true }],
        ['a stored volume out of range', { volume: 4 }, { volume: 1 }],
        ['a stored volume that is no number', { volume: 'loud' }, { volume: 0 }],
        ['a stored repeat mode of another version', { repeat: 7 }, { repeat: 0 }],
        ['a repeat mode stored as text', { repeat: '1' }, { repeat: 1 }],
        ['an unknown position', { position: Number.NaN }, { position: 0 }],
    ])('%s', (_, fields, expected) => {
        expect(playerReport(observation(fields))).toMatchObject(expected);
    });

    it('gives the length only once it is known, and a service address but never a page-only one', () => {
        const remote = { id: 's1', title: 'T', remoteUrl: 'https://music.example/a/s1' };
        expect(playerReport(observation({ track: remote, duration: Number.NaN })).track).toEqual({
            id: 's1',
            title: 'T',
            artist: '',
            album: '',
            duration: 0,
            url: 'https://music.example/a/s1',
        });
        const cached = { id: 's2', remoteUrl: 'blob:app://localhost/1f' };
        expect(playerReport(observation({ track: cached })).track).not.toHaveProperty('url');
    });
});

describe('when a report is due', () => {
    it('reports changes the desktop shows, not the position moving on while it plays', () => {
        const pacer = new ReportPacer();
        expect(pacer.next(observation(), 0)).toMatchObject({ position: 10, seeked: false });
        expect(pacer.next(observation({ position: 10.25 }), 250)).toBeNull();
        expect(pacer.next(observation({ position: 11 }), 1000)).toBeNull();
        expect(pacer.next(observation({ position: 11, playing: false }), 1010)).toMatchObject({ status: 'Paused' });
        expect(pacer.next(observation({ position: 11, playing: false }), 5000)).toBeNull();
        expect(pacer.next(observation({ position: 11, playing: false, volume: 0.3 }), 5001)).toMatchObject({
            volume: 0.3,
        });
    });

    it('reports a jump of the position as a seek, while playing and while paused', () => {
        const pacer = new ReportPacer();
        pacer.next(observation(), 0);
        expect(pacer.next(observation({ position: 2 }), 250)).toMatchObject({ position: 2, seeked: true });
        expect(pacer.next(observation({ position: 2.25 }), 500)).toBeNull();
        pacer.next(observation({ position: 2.3, playing: false }), 550);
        expect(pacer.next(observation({ position: 2.3, playing: false }), 9000)).toBeNull();
        expect(pacer.next(observation({ position: 60, playing: false }), 9100)).toMatchObject({ seeked: true });
    });

    it('takes a new track starting from 0 for no seek', () => {
        const pacer = new ReportPacer();
        pacer.next(observation({ position: 150 }), 0);
        const next = pacer.next(observation({ track: { id: 'local-2', title: 'B' }, position: 0 }), 100);
        expect(next).toMatchObject({ seeked: false, track: { id: 'local-2' } });
    });
});

describe('carrying out requests', () => {
    let bridge: ReturnType<typeof installStandInBridge>;
    beforeEach(() => {
        bridge = installStandInBridge();
        showNotice('');
        playerState.value = { ...DEFAULT_STATE, tracks: [track] };
    });
    afterEach(() => {
        vi.unstubAllGlobals();
    });

    it('sets the modes and the volume in the player state', () => {
        applyDesktopRequest({ action: 'repeat', repeat: 1 });
        applyDesktopRequest({ action: 'shuffle', shuffle: true });
        applyDesktopRequest({ action: 'volume', volume: 0.3 });
        expect(playerState.value).toMatchObject({ repeat: 1, shuffle: true, volume: 0.3 });
    });

    it('imports the files given to the program through the import flow', async () => {
        const added: TrackRecord = { id: 'local-3', title: 'Новая', file: 'n.mp3', path: '/m/local-3-n.mp3' };
        bridge.invoke.mockImplementation(async (name, args) => {
            expect(name).toBe('import_tracks');
            expect(args).toMatchObject({ paths: ['/home/u/n.mp3'] });
            return [added];
        });
        applyDesktopRequest({ action: 'open', paths: ['/home/u/n.mp3'], play: false });
        await vi.waitFor(() => expect(notice.value).toBe('Добавлено: 1'));
        expect(playerState.value.tracks.map((t) => t.id)).toEqual([track.id, 'local-3']);
    });

    it('reports through the one command', async () => {
        await reportPlayerState(playerReport(observation()));
        expect(bridge.invoke).toHaveBeenCalledWith(
            'report_player_state',
            { state: playerReport(observation()) },
            undefined,
        );
    });
});
