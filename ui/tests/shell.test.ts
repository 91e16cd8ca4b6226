// The host bridge wrappers of shell/bridge.ts, against a stand-in bridge.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
    assetUrlForPath,
    invokeCommand,
    isDesktopShell,
    listenHostEvent,
    openFileDialog,
    saveFileDialog,
    toPathList,
} from '../src/shell/bridge';
import { ASSET_ORIGIN, ASSET_SECRET, installStandInBridge, type StandInBridge } from './standInBridge';

let bridge: StandInBridge;

beforeEach(() => {
    bridge = installStandInBridge();
});

afterEach(() => {
    vi.unstubAllGlobals();
});

/** The one call the host received: [name, args, options]. */
function onlyHostCall(): Parameters<KelvoBridge['invoke']> {
    expect(bridge.invoke).toHaveBeenCalledTimes(1);
    const call = bridge.invoke.mock.lastCall;
    if (call === undefined) {
        throw new Error('the host was not called');
    }
    return call;
}

function sentDialogOptions(): unknown {
    return (onlyHostCall()[1] as { options: unknown }).options;
}

describe('invokeCommand', () => {
    it.each([
        { label: 'no arguments', args: undefined, options: undefined, sentArgs: {} },
        { label: 'arguments', args: { id: 'local-0123456789abcdef' }, options: undefined, sentArgs: 'same' },
        {
            label: 'arguments and call options',
            args: { paths: ['/a'] },
            options: { headers: { x: '1' } },
            sentArgs: 'same',
        },
        { label: 'call options only', args: undefined, options: 'opaque', sentArgs: {} },
    ] as const)('hands $label to the host unchanged', ({ args, options, sentArgs }) => {
        const answer = Promise.resolve(['answer']);
        bridge.invoke.mockReturnValueOnce(answer);

        const result = invokeCommand('import_tracks', args, options);

        expect(result).toBe(answer);
        const [name, passedArgs, passedOptions] = onlyHostCall();
        expect(name).toBe('import_tracks');
        if (sentArgs === 'same') {
            expect(passedArgs).toBe(args);
        } else {
            expect(passedArgs).toEqual(sentArgs);
        }
        expect(passedOptions).toBe(options);
    });

    it('passes the host rejection text through as it came', async () => {
        bridge.invoke.mockReturnValueOnce(Promise.reject('Unknown track'));
        await expect(invokeCommand('export_track', { id: 'x', destination: '/tmp/x' })).rejects.toBe('Unknown track');
    });
});

describe('file dialogs', () => {
    const dialogs = [
        { label: 'open', open: openFileDialog, operation: 'plugin:dialog|open' },
        { label: 'save', open: saveFileDialog, operation: 'plugin:dialog|save' },
    ] as const;

    it.each(dialogs)('$label freezes the options object and sends that very object', async ({ open, operation }) => {
        const options = { filters: [{ name: 'Аудио', extensions: ['mp3', 'flac'] }] };
        bridge.invoke.mockReturnValueOnce(Promise.resolve('/home/user/a.mp3'));

        await expect(open(options)).resolves.toBe('/home/user/a.mp3');

        expect(bridge.invoke).toHaveBeenCalledWith(operation, { options }, undefined);
        const sent = sentDialogOptions();
        expect(sent).toBe(options);
        expect(Object.isFrozen(sent)).toBe(true);
    });

    it.each(dialogs)('$label sends a frozen empty object when no options are given', async ({ open, operation }) => {
        await open();
        const [name, args] = onlyHostCall();
        expect(name).toBe(operation);
        expect(args).toEqual({ options: {} });
        expect(Object.isFrozen(sentDialogOptions())).toBe(true);
    });

    it('resolves null when the user cancels', async () => {
        bridge.invoke.mockReturnValueOnce(Promise.resolve(null));
        await expect(openFileDialog({ directory: true, multiple: false })).resolves.toBeNull();
    });
});

describe('toPathList', () => {
    it.each([
        { label: 'a cancelled dialog', value: null, expected: null },
        { label: 'one folder path', value: '/home/user/Музыка', expected: ['/home/user/Музыка'] },
        {
            label: 'one path with blanks and commas',
            value: '/home/user/Mix, Vol. 2/a b.mp3',
            expected: ['/home/user/Mix, Vol. 2/a b.mp3'],
        },
        { label: 'a list of one', value: ['/a.mp3'], expected: ['/a.mp3'] },
        { label: 'a list of several', value: ['/a.mp3', '/b.flac'], expected: ['/a.mp3', '/b.flac'] },
        { label: 'an empty list', value: [], expected: [] },
    ])('accepts $label', ({ value, expected }) => {
        expect(toPathList(value)).toEqual(expected);
    });
});

describe('assetUrlForPath', () => {
    const prefix = `${ASSET_ORIGIN}/${ASSET_SECRET}/`;

    it.each([
        { label: 'a plain path', path: '/home/user/Music/track.mp3' },
        { label: 'blanks', path: '/home/user/My Music/Deep  Current 320.mp3' },
        { label: "'#' and an apostrophe", path: "/home/user/Don't Wait — Part #2 320.mp3" },
        { label: "'%' and '?'", path: '/home/user/100% bass?.mp3' },
        { label: 'an already encoded look-alike', path: '/home/user/a%2Fb%20c.mp3' },
        { label: 'Cyrillic', path: '/home/пользователь/Музыка/Северный ветер 320.mp3' },
        { label: 'a Windows-like path', path: 'C:\\Users\\Анна\\Music\\Город спит (320).mp3' },
        { label: 'a UNC-like path', path: '\\\\server\\share\\a&b=c+d.mp3' },
    ])('encodes $label as one path component that decodes back', ({ path }) => {
        const url = assetUrlForPath(path);

        expect(url.startsWith(prefix)).toBe(true);
        const component = url.slice(prefix.length);
        // Only percent escapes may stand for separators, the drive colon, blanks and URL delimiters.
        expect(component).not.toMatch(/[/\\#?\s:]/);
        expect(decodeURIComponent(component)).toBe(path);

        const parsed = new URL(url);
        expect(parsed.origin).toBe(ASSET_ORIGIN);
        expect(parsed.hash).toBe('');
        expect(parsed.search).toBe('');
        expect(parsed.pathname.split('/')).toEqual(['', ASSET_SECRET, component]);
    });

    it.each([
        { label: 'defaults to the asset protocol', protocol: undefined, expected: 'asset' },
        { label: 'passes another protocol on', protocol: 'stream', expected: 'stream' },
    ])('$label', ({ protocol, expected }) => {
        const convert = vi.spyOn(bridge, 'convertFileSrc');
        assetUrlForPath('/x.mp3', protocol);
        expect(convert).toHaveBeenCalledWith('/x.mp3', expected);
    });
});

describe('listenHostEvent', () => {
    it('delivers payloads until stopped, and stops only once', async () => {
        const seen: unknown[] = [];
        const stop = await listenHostEvent('import-progress', (payload) => seen.push(payload));

        bridge.emit('import-progress', { progressId: 'p1', done: 1, total: 3 });
        bridge.emit('other-event', 'ignored');
        stop();
        stop();
        bridge.emit('import-progress', { progressId: 'p1', done: 2, total: 3 });

        expect(seen).toEqual([{ progressId: 'p1', done: 1, total: 3 }]);
        expect(bridge.listen).toHaveBeenCalledWith('import-progress', expect.any(Function));
        expect(bridge.stops).toHaveLength(1);
        expect(bridge.stops[0]).toHaveBeenCalledTimes(1);
    });

    it('rejects when the host refuses the subscription', async () => {
        bridge.listen.mockImplementationOnce(() => {
            throw new Error('no such event');
        });
        await expect(listenHostEvent('nope', () => {})).rejects.toThrow('no such event');
    });
});

describe('isDesktopShell', () => {
    it.each([
        { label: 'the flag is true', win: { __KELVO_SHELL__: true }, expected: true },
        { label: 'the flag is false', win: { __KELVO_SHELL__: false }, expected: false },
        { label: 'the flag is a truthy non-boolean', win: { __KELVO_SHELL__: 'true' }, expected: false },
        { label: 'the flag is absent', win: {}, expected: false },
        { label: 'there is no window at all', win: undefined, expected: false },
    ])('is $expected when $label', ({ win, expected }) => {
        vi.stubGlobal('window', win);
        expect(isDesktopShell()).toBe(expected);
    });
});
