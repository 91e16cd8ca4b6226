// The offline audio cache against an in-memory object database, downloads from a stand-in service, the builds of
// the service's track records and the house prefetch.
import 'fake-indexeddb/auto';
import { createHash } from 'node:crypto';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { downloadTrack, SAVE_FAILED_PREFIX, SAVED_TO_CACHE } from '../src/player/features/fileActions';
import { playableSource } from '../src/player/playback/trackSource';
import { rebuildCloudTracks } from '../src/player/state/cloudTracks';
import { notice, showNotice } from '../src/player/state/noticeState';
import { AUDIO_UNAVAILABLE, CHECKSUM_MISMATCH, SIZE_MISMATCH } from '../src/service/audioDownload';
import {
    type CloudCatalog,
    type CloudEntry,
    cloudCatalog,
    cloudTrackRecords,
    EMPTY_CATALOG,
} from '../src/service/cloudCatalog';
import { prefetchHouse, prefetchNotice } from '../src/service/housePrefetch';
import { cachedAudioUrl, cachedKeys, cachedUrlOf, forgetCachedUrls } from '../src/service/offlineCache';

const BASE = 'http://service.test';
const sha = (bytes: string) => createHash('sha256').update(bytes).digest('hex');

function entry(id: string, audio: string, extra: Partial<CloudEntry> = {}): CloudEntry {
    return {
        id,
        filename: `${id}.mp3`,
        collection_id: 'tarvine',
        protected: 1,
        bytes: audio.length,
        ...extra,
        sha256: extra.sha256 ?? sha(audio),
    };
}

/** A stand-in service that serves `files` by track id (others answer 404) and counts the downloads. */
function service(files: Record<string, string>) {
    return vi.fn<typeof fetch>(async (url) => {
        const id = decodeURIComponent(String(url).split('/audio/')[1] ?? '');
        const body = files[id];
        return body === undefined
            ? new Response('{"error":"Трек не найден"}', { status: 404 })
            : new Response(body, { status: 200, headers: { 'Content-Type': 'audio/mpeg' } });
    });
}

const readUrl = globalThis.fetch;

async function textAt(url: string | null): Promise<string> {
    if (url === null) throw new Error('no URL');
    return (await readUrl(url)).text();
}

beforeEach(() => {
    // Every test starts with an empty cache and a new page's memo.
    globalThis.indexedDB = new IDBFactory();
    forgetCachedUrls();
});

afterEach(() => {
    cloudTrackRecords.value = [];
    showNotice('');
});

describe('cachedAudioUrl', () => {
    it('downloads and verifies once, then answers from the cache, also without the network', async () => {
        const fetchImpl = service({ s1: 'audio one' });
        const one = entry('s1', 'audio one');
        const url = await cachedAudioUrl(one, true, { baseUrl: BASE, fetchImpl });
        expect(await textAt(url)).toBe('audio one');
        expect(await cachedAudioUrl(one, false)).toBe(url);
        forgetCachedUrls();
        expect(await textAt(await cachedAudioUrl(one, false))).toBe('audio one');
        expect(fetchImpl).toHaveBeenCalledTimes(1);
        expect(String(fetchImpl.mock.calls[0]?.[0])).toBe(`${BASE}/audio/s1`);
    });

    it('answers nothing for an uncached entry without the network, or one that names no file', async () => {
        expect(await cachedAudioUrl(entry('s1', 'x'), false)).toBeNull();
        const { sha256: _, ...unnamed } = entry('s2', 'x');
        expect(await cachedAudioUrl(unnamed, true)).toBeNull();
    });

    it.each([
        ['a refused download', { s1: 'x' }, entry('gone', 'x'), AUDIO_UNAVAILABLE],
        ['a file one byte short', { s1: 'audio on' }, entry('s1', 'audio one'), SIZE_MISMATCH],
        ['a file one byte long', { s1: 'audio one!' }, entry('s1', 'audio one'), SIZE_MISMATCH],
        [
            'an entry without a size',
            { s1: 'audio one' },
            (({ bytes: _, ...rest }) => rest)(entry('s1', 'audio one')),
            SIZE_MISMATCH,
        ],
        ['other bytes of the same size', { s1: 'audio two' }, entry('s1', 'audio one'), CHECKSUM_MISMATCH],
    ])('fails on %s, stores nothing, and tries again next time', async (_, files, wanted, message) => {
        const fetchImpl = service(files);
        await expect(cachedAudioUrl(wanted, true, { baseUrl: BASE, fetchImpl })).rejects.toThrow(message);
        expect(await cachedAudioUrl(wanted, false)).toBeNull();
        await expect(cachedAudioUrl(wanted, true, { baseUrl: BASE, fetchImpl })).rejects.toThrow(message);
        expect(fetchImpl).toHaveBeenCalledTimes(2);
    });

    it('keeps two entries with the same file as one Blob behind one URL', async () => {
        const fetchImpl = service({ a: 'same audio', b: 'same audio' });
        const [first, second] = await Promise.all([
            cachedAudioUrl(entry('a', 'same audio'), true, { baseUrl: BASE, fetchImpl }),
            cachedAudioUrl(entry('b', 'same audio'), true, { baseUrl: BASE, fetchImpl }),
        ]);
        expect(first).toBe(second);
        expect(fetchImpl).toHaveBeenCalledTimes(1);
        expect([...(await cachedKeys())]).toEqual([sha('same audio')]);
    });

    it('knows what it holds from its keys alone, and reads a file when it is asked for', async () => {
        const fetchImpl = service({ a: 'first', c: 'third' });
        await cachedAudioUrl(entry('a', 'first'), true, { baseUrl: BASE, fetchImpl });
        await cachedAudioUrl(entry('c', 'third'), true, { baseUrl: BASE, fetchImpl });
        forgetCachedUrls();
        expect([...(await cachedKeys())].sort()).toEqual([sha('first'), sha('third')].sort());
        const third = await cachedUrlOf(sha('third'));
        expect(await textAt(third)).toBe('third');
        expect(await cachedUrlOf(sha('second'))).toBeNull();
        expect(await cachedAudioUrl(entry('c', 'third'), false)).toBe(third);
    });
});

describe('the service’s track records', () => {
    const catalog = (tracks: CloudEntry[]): CloudCatalog => ({ tracks, collections: [], hiddenTarvine: [] });

    it('lists only cached entries while the service is unreachable, playing them from the cache', async () => {
        const fetchImpl = service({ a: 'first' });
        const cached = await cachedAudioUrl(entry('a', 'first'), true, { baseUrl: BASE, fetchImpl });
        await rebuildCloudTracks(catalog([entry('a', 'first'), entry('b', 'second')]), [], false);
        expect(cloudTrackRecords.value.map((record) => [record.id, record.remoteUrl])).toEqual([['a', cached]]);
        await rebuildCloudTracks(catalog([entry('a', 'first'), entry('b', 'second')]), [], true);
        expect(cloudTrackRecords.value.map((record) => record.remoteUrl)).toEqual([
            cached,
            expect.stringMatching(/\/audio\/b$/),
        ]);
    });

    it('plays a cached track from the cache, its Blob read only when it is played', async () => {
        const fetchImpl = service({ a: 'first' });
        await cachedAudioUrl(entry('a', 'first'), true, { baseUrl: BASE, fetchImpl });
        forgetCachedUrls();
        await rebuildCloudTracks(catalog([entry('a', 'first'), entry('b', 'second')]), [], false);
        const [record] = cloudTrackRecords.value;
        expect(cloudTrackRecords.value).toHaveLength(1);
        expect(record?.cacheKey).toBe(sha('first'));
        const source = record === undefined ? null : await playableSource(record);
        expect(source).toMatch(/^blob:/);
        expect(await textAt(source)).toBe('first');
    });

    it('keeps the result of the newest build when an older one finishes later', async () => {
        // The older build reads the cache; the newer one has nothing to read and finishes first.
        const older = rebuildCloudTracks(catalog([entry('old', 'x')]), [], true);
        const { sha256: _, ...unnamed } = entry('new', 'y');
        const newer = rebuildCloudTracks(catalog([unnamed]), [], true);
        await newer;
        expect(cloudTrackRecords.value.map((record) => record.id)).toEqual(['new']);
        await older;
        expect(cloudTrackRecords.value.map((record) => record.id)).toEqual(['new']);
    });

    it('gives a protected house track the built-in id of its file, and keeps the service id without one', async () => {
        const builtin = [{ id: 'tarvine-00000000000000000001', file: 'a.mp3', title: 'A', artist: 'Tarvine' }];
        await rebuildCloudTracks(catalog([entry('a', 'x'), entry('b', 'y')]), builtin, true);
        expect(cloudTrackRecords.value.map((record) => [record.id, record.remoteId])).toEqual([
            ['tarvine-00000000000000000001', 'a'],
            ['b', 'b'],
        ]);
    });
});

describe('the house prefetch', () => {
    it('counts every house entry the cache holds afterwards, and passes over what fails', async () => {
        const fetchImpl = service({ a: 'first', c: 'third' });
        const house = {
            tracks: [
                entry('a', 'first'),
                entry('b', 'second'),
                entry('p', 'public', { collection_id: 'pub' }),
                entry('c', 'third'),
            ],
            collections: [],
            hiddenTarvine: [],
        };
        const fetchEntry = (wanted: CloudEntry) => cachedAudioUrl(wanted, true, { baseUrl: BASE, fetchImpl });
        expect(await prefetchHouse(house, fetchEntry)).toBe(2);
        expect(fetchImpl.mock.calls.map(([url]) => String(url).split('/').pop())).toEqual(['a', 'b', 'c']);
        // A later pass counts what is already there; the missing file is tried again.
        expect(await prefetchHouse(house, fetchEntry)).toBe(2);
        expect(fetchImpl).toHaveBeenCalledTimes(4);
        expect(prefetchNotice(2)).toBe('Tarvine: сохранено для офлайн 2 треков');
    });
});

describe('saving a service track', () => {
    const clicked: { href: string; download: string }[] = [];

    beforeEach(() => {
        clicked.length = 0;
        vi.stubGlobal('document', {
            createElement: () => {
                const anchor = {
                    href: '',
                    download: '',
                    click: () => clicked.push({ href: anchor.href, download: anchor.download }),
                };
                return anchor;
            },
        });
    });

    afterEach(() => {
        vi.unstubAllGlobals();
        cloudCatalog.value = EMPTY_CATALOG;
    });

    it('hands the cached file to the web view’s download under the track’s name', async () => {
        vi.stubGlobal('fetch', service({ s1: 'audio one' }));
        const stored = entry('s1', 'audio one');
        cloudCatalog.value = { tracks: [stored], collections: [], hiddenTarvine: [] };
        await downloadTrack({ id: 's1', remoteId: 's1', title: 'Ночь: 2?', file: 's1.mp3', allowDownload: true });
        expect(notice.value).toBe(SAVED_TO_CACHE);
        expect(clicked).toEqual([{ href: expect.stringMatching(/^blob:/), download: 'Ночь_ 2_.mp3' }]);
        expect(await textAt(clicked[0]?.href ?? null)).toBe('audio one');
    });

    it('reports a download that fails its check', async () => {
        vi.stubGlobal('fetch', service({ s1: 'audio on' }));
        cloudCatalog.value = { tracks: [entry('s1', 'audio one')], collections: [], hiddenTarvine: [] };
        await downloadTrack({ id: 's1', remoteId: 's1', title: 'T', file: 's1.mp3' });
        expect(notice.value).toBe(`${SAVE_FAILED_PREFIX}Error: ${SIZE_MISMATCH}`);
        expect(clicked).toEqual([]);
    });
});
