// The library: assembling it from service and local records, its views, search, order and vote counts.
import { describe, expect, it } from 'vitest';
import { CollationRanks } from '../src/player/model/collation';
import {
    assembleLibrary,
    filterPositions,
    findTrack,
    houseCount,
    type Library,
    normaliseQuery,
    type SortKey,
    searchTexts,
    sortPositions,
    viewPositions,
    voteCounts,
    votesOf,
} from '../src/player/model/library';
import type { TrackRecord } from '../src/player/model/trackRecord';
import { buildCloudTrackRecords } from '../src/service/cloudRecords';

const house = (id: string, remoteId: string, extra: Partial<TrackRecord> = {}): TrackRecord => ({
    id,
    remoteId,
    collectionId: 'tarvine',
    title: id,
    ...extra,
});
const local = (id: string, title: string, extra: Partial<TrackRecord> = {}): TrackRecord => ({
    id,
    title,
    artist: 'Локальная музыка',
    ...extra,
});

describe('assembling the library', () => {
    const cloud = [
        house('tarvine-a', 'r1'),
        house('tarvine-b', 'r2'),
        { id: 'c1', remoteId: 'c1', collectionId: 'pub' },
    ];
    const locals = [local('local-1', 'x'), local('tarvine-a', 'same id as a house track')];

    it('puts service records first, drops hidden ones only, and keeps duplicate ids', () => {
        const library = assembleLibrary(cloud, new Set(['r2']), locals);
        expect(library.records.map((r) => r.id)).toEqual(['tarvine-a', 'c1', 'local-1', 'tarvine-a']);
        // The first record with an id is the one every lookup finds.
        expect(findTrack(library, 'tarvine-a')?.remoteId).toBe('r1');
        expect(findTrack(library, '')).toBeUndefined();
        expect(findTrack(library, 'nope')).toBeUndefined();
    });

    it('never hides local tracks', () => {
        // Hiding looks at service records only, whatever a local record carries.
        const library = assembleLibrary([], new Set(['r9']), [{ id: 'local-1', remoteId: 'r9' }]);
        expect(library.records).toHaveLength(1);
    });

    it('counts distinct house tracks by service id, ignoring hidden ones', () => {
        const withCopy = [...cloud, house('tarvine-a2', 'r1')];
        expect(houseCount(assembleLibrary(withCopy, new Set(), []))).toBe(2);
        expect(houseCount(assembleLibrary(withCopy, new Set(['r2']), []))).toBe(1);
    });
});

describe('service records', () => {
    const builtin = [
        { id: 'tarvine-00000000000000000001', file: 'Dawn.mp3', title: 'Dawn', artist: 'Tarvine' },
        { id: 'tarvine-00000000000000000002', file: 'Dawn.mp3', title: 'Dawn again', artist: 'Tarvine' },
    ];
    const catalog = {
        collections: [
            { id: 'tarvine', name: 'Tarvine' },
            { id: 'pub', name: '' },
        ],
        hiddenTarvine: [],
        tracks: [
            {
                id: 's1',
                filename: 'Dawn.mp3',
                title: 'Dawn',
                artist: 'Tarvine',
                collection_id: 'tarvine',
                protected: 1,
            },
            {
                id: 's2',
                filename: 'Dawn.mp3',
                title: 'Dawn',
                artist: 'Tarvine',
                collection_id: 'tarvine',
                protected: 0,
            },
            { id: 's3', filename: 'Other.mp3', collection_id: 'tarvine', protected: 1, allow_download: 0 },
            { id: 's4', filename: 'Dawn.mp3', collection_id: 'pub', protected: 1, allow_download: '0' },
            { id: 's 5', filename: 'x.mp3', collection_id: 'gone' },
        ],
    };
    const sources = { serviceBaseUrl: 'http://127.0.0.1:8787', serverConnected: true, cachedUrl: () => undefined };

    it('reuses the first built-in id only for a protected house entry with that file name', () => {
        const records = buildCloudTrackRecords(catalog, builtin, sources);
        expect(records.map((r) => [r.id, r.remoteId])).toEqual([
            ['tarvine-00000000000000000001', 's1'],
            ['s2', 's2'],
            ['s3', 's3'],
            ['s4', 's4'],
            ['s 5', 's 5'],
        ]);
        // Until the built-in catalogue has been read, the service id stands.
        expect(buildCloudTrackRecords(catalog, [], sources)[0]?.id).toBe('s1');
    });

    it('names albums by collection, forbids downloads only for the number 0, and encodes the audio address', () => {
        const records = buildCloudTrackRecords(catalog, builtin, sources);
        expect(records.map((r) => r.album)).toEqual([
            'Tarvine',
            'Tarvine',
            'Tarvine',
            'Публичный сборник',
            'Публичный сборник',
        ]);
        expect(records.map((r) => r.allowDownload)).toEqual([true, true, false, true, true]);
        expect(records[4]?.remoteUrl).toBe('http://127.0.0.1:8787/audio/s%205');
    });

    it('lists only cached entries while the service is unreachable, playing them from the cache', () => {
        const offline = {
            ...sources,
            serverConnected: false,
            cachedUrl: (id: string) => (id === 's3' ? 'blob:x' : undefined),
        };
        expect(buildCloudTrackRecords(catalog, builtin, offline).map((r) => [r.id, r.remoteUrl])).toEqual([
            ['s3', 'blob:x'],
        ]);
    });
});

describe('views, search and order', () => {
    const records: TrackRecord[] = [
        house('tarvine-1', 'r1', { title: 'Ясный день', artist: 'Tarvine', album: 'Tarvine' }),
        { id: 'p1', remoteId: 'p1', collectionId: 'pub', title: 'Ветер', artist: 'Ольга' },
        local('local-a', 'арбуз', { album: 'Лето' }),
        local('local-b', 'Банан'),
        local('local-c', 'апельсин', { artist: 'Группа ЛЕС' }),
        local('local-d', 'Banana'),
        local('local-e', 'арбуз'),
    ];
    const library: Library = assembleLibrary([], new Set(), records);
    const lists = [{ id: 'pl', name: 'Моё', ids: ['local-b', 'missing', 'local-a'] }];
    const ids = (positions: Int32Array) => Array.from(positions, (p) => library.records[p]?.id);

    it.each([
        ['tarvine', ['tarvine-1']],
        ['library', ['tarvine-1', 'p1', 'local-a', 'local-b', 'local-c', 'local-d', 'local-e']],
        // A playlist shows its records in library order and skips ids no record has.
        ['pl', ['local-a', 'local-b']],
        ['pub', ['p1']],
        ['deleted-collection', []],
    ])('view %s', (view, expected) => {
        expect(ids(viewPositions(library, view, lists))).toEqual(expected);
    });

    const texts = searchTexts(library.records);
    const all = viewPositions(library, 'library', []);
    it.each([
        ['', 7],
        ['   ', 7],
        // Capitals with blanks around match lower-case letters in the artist and in the album.
        ['  ЛЕС ', 1],
        [' ЛЕТ ', 1],
        ['АРБУЗ', 2],
        ['tarvine', 1],
        ['ветер ольга', 1], // title, a blank, the artist
        ['local', 0], // the id is not searched
    ])('query %j matches %d records', (text, count) => {
        expect(filterPositions(all, texts, normaliseQuery(text))).toHaveLength(count);
    });

    const votes = voteCounts(library, new Map(), { 'local-b': 3, 'local-c': 3, 'local-a': 1 });
    const sortWith = (key: SortKey, counts = votes) => {
        const titleRanks = new CollationRanks();
        const artistRanks = new CollationRanks();
        return ids(
            sortPositions(all, key, {
                votes: () => counts,
                titleRanks: () => titleRanks.ranksOf(library.records.map((r) => r.title ?? '')),
                artistRanks: () => artistRanks.ranksOf(library.records.map((r) => r.artist ?? '')),
            }),
        );
    };

    it.each<[SortKey, string[]]>([
        // Two tracks of 3 votes in Russian title order, then 1 vote, then the rest by title.
        ['rating', ['local-c', 'local-b', 'local-a', 'local-e', 'p1', 'tarvine-1', 'local-d']],
        // Cyrillic before Latin; equal titles keep library order.
        ['title', ['local-c', 'local-a', 'local-e', 'local-b', 'p1', 'tarvine-1', 'local-d']],
        ['artist', ['local-c', 'local-a', 'local-e', 'local-b', 'local-d', 'p1', 'tarvine-1']],
    ])('sort by %s', (key, expected) => {
        expect(sortWith(key)).toEqual(expected);
    });

    it('sorts a copy and leaves the view as it was', () => {
        const before = Array.from(all);
        sortWith('title');
        expect(Array.from(all)).toEqual(before);
    });
});

describe('vote counts', () => {
    const library = assembleLibrary(
        [house('tarvine-1', 'r1'), house('tarvine-2', 'r2'), { id: 'c', remoteId: 'c' }],
        new Set(),
        [local('local-1', 'x'), local('tarvine-2', 'shadow')],
    );
    const service = new Map([
        ['r1', 0],
        ['c', 7],
    ]);
    it.each([
        ['a service count of 0 wins over a local vote', 'tarvine-1', 0],
        ['a service track whose entry has no votes reads the local entry', 'tarvine-2', 4],
        ['a service track', 'c', 7],
        ['a local track', 'local-1', 2],
        ['an unknown id', 'zzz', 0],
    ])('%s', (_, id, count) => {
        expect(votesOf(library, id, service, { 'tarvine-1': 5, 'tarvine-2': 4, 'local-1': 2 })).toBe(count);
    });
});
