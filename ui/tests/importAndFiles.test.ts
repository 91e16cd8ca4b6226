// Importing files and folders, and saving and sharing a track, through a stand-in host bridge.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
    downloadTrack,
    LOCAL_LINK_COPIED,
    OFFLINE,
    SAVE_FAILED_PREFIX,
    SAVED,
    SHARE_FAILED,
    SHOWN_IN_FILE_MANAGER,
    savedFileName,
    shareTrack,
} from '../src/player/features/fileActions';
import { AUDIO_EXTENSIONS, importFromDisk, importsRunning, mergeImported } from '../src/player/features/importFlow';
import { DEFAULT_STATE, type PlayerState } from '../src/player/model/playerState';
import type { TrackRecord } from '../src/player/model/trackRecord';
import { notice, showNotice } from '../src/player/state/noticeState';
import { currentView, fileActionBusy } from '../src/player/state/screenState';
import { playerState } from '../src/player/state/store';
import { installStandInBridge, type StandInBridge } from './standInBridge';

const local = (n: number): TrackRecord => ({
    id: `local-${n}`,
    title: `T${n}`,
    file: `t${n}.mp3`,
    path: `/m/local-${n}-t${n}.mp3`,
});

describe('merging an import', () => {
    const state: PlayerState = {
        ...DEFAULT_STATE,
        tracks: [local(1)],
        lists: [{ id: 'pl', name: 'P', ids: ['house'] }],
    };

    it('adds the new records in order, once each, and fills the playlist viewed at the start with all of them', () => {
        const patch = mergeImported(state, [local(2), local(1), local(3), local(2)], 'pl');
        expect(patch.tracks?.map((t) => t.id)).toEqual(['local-1', 'local-2', 'local-3']);
        expect(patch.lists?.[0]?.ids).toEqual(['house', 'local-2', 'local-1', 'local-3']);
    });

    it.each([
        ['outside playlists only the library grows', 'library', ['local-1', 'local-2'], ['house']],
        ['a playlist deleted meanwhile is not brought back', 'gone', ['local-1', 'local-2'], ['house']],
    ])('%s', (_, view, tracks, ids) => {
        const merged = { ...state, ...mergeImported(state, [local(2)], view) };
        expect(merged.tracks.map((t) => t.id)).toEqual(tracks);
        expect(merged.lists[0]?.ids).toEqual(ids);
    });

    it('changes nothing for known tracks outside playlists', () => {
        expect(mergeImported(state, [local(1)], 'library')).toEqual({});
    });
});

describe('the saved copy’s name', () => {
    it.each([
        ['a colon and a question mark', { title: 'Who: me?', file: 'x.mp3' }, 'Who_ me_.mp3', 'mp3'],
        ['all nine characters', { title: '<>:"/\\|?*', file: 'x.ogg' }, '_________.ogg', 'ogg'],
        ['an upper-case extension as written', { title: 'Loud', file: 'LOUD.FLAC' }, 'Loud.FLAC', 'FLAC'],
        ['no extension', { title: 'Bare', file: 'bare' }, 'Bare.mp3', 'mp3'],
        ['a name ending in a dot', { title: 'Dot', file: 'dot.' }, 'Dot.mp3', 'mp3'],
        ['the last of several dots', { title: 'A.b', file: 'a.b.wav' }, 'A.b.wav', 'wav'],
    ])('%s', (_, fields, name, extension) => {
        expect(savedFileName({ id: 'local-1', ...fields })).toEqual({ name, extension });
    });
});

describe('flows through the host', () => {
    let bridge: StandInBridge;
    beforeEach(() => {
        bridge = installStandInBridge();
        showNotice('');
        playerState.value = { ...DEFAULT_STATE, tracks: [local(1)], lists: [{ id: 'pl', name: 'P', ids: [] }] };
    });
    afterEach(() => {
        vi.unstubAllGlobals();
    });

    const answer = (handlers: Record<string, (args: Record<string, unknown>) => unknown>) =>
        bridge.invoke.mockImplementation(async (name, args) => {
            const handler = handlers[name];
            if (handler === undefined) throw `no ${name}`;
            return handler((args ?? {}) as Record<string, unknown>);
        });

    it('imports the chosen files, shows progress while copying, and counts known tracks in the notice', async () => {
        currentView.value = 'pl';
        let seenRunning = '';
        answer({
            'plugin:dialog|open': (args) => {
                expect(args.options).toEqual({
                    directory: false,
                    multiple: true,
                    filters: [{ name: 'Аудио', extensions: [...AUDIO_EXTENSIONS] }],
                });
                return ['/a.mp3', '/b.mp3', '/c.mp3'];
            },
            import_tracks: (args) => {
                expect(args.paths).toEqual(['/a.mp3', '/b.mp3', '/c.mp3']);
                bridge.emit('import-progress', { progressId: 'someone else', done: 9, total: 9 });
                bridge.emit('import-progress', { progressId: args.progressId, done: 1, total: 3 });
                seenRunning = JSON.stringify([...importsRunning.value.values()]);
                return [local(1), local(2), local(3)];
            },
        });
        const running = importFromDisk('files');
        currentView.value = 'library'; // the playlist noted at the start still gets the tracks
        await running;
        expect(seenRunning).toBe('[{"done":1,"total":3}]');
        expect(importsRunning.value.size).toBe(0);
        expect(bridge.stops.every((stop) => stop.mock.calls.length > 0)).toBe(true);
        expect(playerState.value.tracks.map((t) => t.id)).toEqual(['local-1', 'local-2', 'local-3']);
        expect(playerState.value.lists[0]?.ids).toEqual(['local-1', 'local-2', 'local-3']);
        expect(notice.value).toBe('Добавлено: 3');
    });

    it('keeps both of two imports that overlap, whichever ends first', async () => {
        const pending = new Map<string, (records: TrackRecord[]) => void>();
        answer({
            'plugin:dialog|open': () => ['/x'],
            import_tracks: (args) =>
                new Promise<TrackRecord[]>((resolve) => pending.set(String(args.progressId), resolve)),
        });
        const first = importFromDisk('files');
        await vi.waitFor(() => expect(pending.size).toBe(1));
        const second = importFromDisk('files');
        await vi.waitFor(() => expect(pending.size).toBe(2));
        expect(importsRunning.value.size).toBe(2);
        const [firstDone, secondDone] = [...pending.values()];
        secondDone?.([local(3)]);
        await second;
        firstDone?.([local(2)]);
        await first;
        expect(playerState.value.tracks.map((t) => t.id)).toEqual(['local-1', 'local-3', 'local-2']);
        expect(importsRunning.value.size).toBe(0);
    });

    it.each<[string, Record<string, () => unknown>, string]>([
        ['a cancelled dialog says nothing', { 'plugin:dialog|open': () => null }, ''],
        [
            'an empty folder adds none',
            { 'plugin:dialog|open': () => '/empty', import_tracks: () => [] },
            'Добавлено: 0',
        ],
        [
            'a failed import shows the host’s text and adds nothing',
            {
                'plugin:dialog|open': () => '/gone',
                import_tracks: () => {
                    throw 'No such file or directory (os error 2)';
                },
            },
            'No such file or directory (os error 2)',
        ],
    ])('%s', async (_, handlers, text) => {
        answer(handlers);
        await importFromDisk('folder');
        expect(notice.value).toBe(text);
        expect(playerState.value.tracks).toHaveLength(1);
        expect(importsRunning.value.size).toBe(0);
    });

    it('saves a local track through the save dialog, with the flag set only while it runs', async () => {
        let busyDuring = false;
        answer({
            'plugin:dialog|save': (args) => {
                expect(args.options).toEqual({
                    defaultPath: 'T1.mp3',
                    filters: [{ name: 'Аудио', extensions: ['mp3'] }],
                });
                busyDuring = fileActionBusy.value;
                return '/home/me/T1.mp3';
            },
            export_track: (args) => {
                expect(args).toEqual({ id: 'local-1', destination: '/home/me/T1.mp3' });
                return null;
            },
        });
        await downloadTrack(local(1));
        expect(busyDuring).toBe(true);
        expect(fileActionBusy.value).toBe(false);
        expect(notice.value).toBe(SAVED);
    });

    it.each<[string, Record<string, () => unknown>, string]>([
        ['a cancelled save says nothing', { 'plugin:dialog|save': () => null }, ''],
        [
            'a failed copy shows the host’s text after the prefix',
            {
                'plugin:dialog|save': () => '/ro/T1.mp3',
                export_track: () => {
                    throw 'Permission denied (os error 13)';
                },
            },
            `${SAVE_FAILED_PREFIX}Permission denied (os error 13)`,
        ],
    ])('%s', async (_, handlers, text) => {
        answer(handlers);
        await downloadTrack(local(1));
        expect(notice.value).toBe(text);
        expect(fileActionBusy.value).toBe(false);
    });

    it.each([
        [
            'a service track whose author forbade it',
            { remoteId: 'r', allowDownload: false },
            'Error: Автор не разрешил скачивание',
        ],
        ['a service track gone from the catalogue', { remoteId: 'r' }, 'Error: Публикация недоступна'],
    ])('refuses to save %s', async (_, fields, text) => {
        await downloadTrack({ id: 'x', title: 'X', ...fields });
        expect(notice.value).toBe(SAVE_FAILED_PREFIX + text);
    });

    it.each<[string, TrackRecord, Record<string, () => unknown>, string]>([
        ['a local track opens the file manager', local(1), { share_track: () => null }, SHOWN_IN_FILE_MANAGER],
        [
            'a failed file manager asks to attach the file by hand',
            local(1),
            {
                share_track: () => {
                    throw 'Track not found';
                },
            },
            SHARE_FAILED,
        ],
    ])('sharing: %s', async (_, track, handlers, text) => {
        answer(handlers);
        await shareTrack(track);
        expect(notice.value).toBe(text);
        expect(fileActionBusy.value).toBe(false);
    });

    it('copies a service track’s link, a loopback one said to work on this machine only', async () => {
        const writeText = vi.fn(async () => {});
        vi.stubGlobal('navigator', { onLine: true, clipboard: { writeText } });
        await shareTrack({ id: 'tarvine-1', remoteId: 'a b' });
        expect(writeText).toHaveBeenCalledWith('http://127.0.0.1:8787/track/a%20b');
        expect(notice.value).toBe(LOCAL_LINK_COPIED);
    });

    it('does nothing but say so while offline, for local tracks too', async () => {
        vi.stubGlobal('navigator', { onLine: false });
        await shareTrack(local(1));
        expect(notice.value).toBe(OFFLINE);
        expect(bridge.invoke).not.toHaveBeenCalled();
    });
});
