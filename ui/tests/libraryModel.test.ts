// The columnar library against the plain one it replaced: on random libraries (Cyrillic and Latin, equal titles,
// empty and missing fields, records kept whole, repeated ids) both give the same records, views, search results,
// orders and vote counts, and the stored value reads back the same.
import { describe, expect, it } from 'vitest';
import { CollationRanks, russian } from '../src/player/model/collation';
import {
    artistRanksOf,
    assembleLibrary,
    filterPositions,
    findTrack,
    houseCount,
    type Library,
    normaliseQuery,
    type SortKey,
    searchTexts,
    sortPositions,
    titleRanksOf,
    viewPositions,
    voteCounts,
} from '../src/player/model/library';
import type { Playlist } from '../src/player/model/playerState';
import { appendTracks, removeTrack, tableOf, tableRecords } from '../src/player/model/recordArray';
import { SearchTexts } from '../src/player/model/searchTexts';
import { extendRanks } from '../src/player/model/titleOrder';
import { packTracks, storedTitles, unpackTracks } from '../src/player/model/trackColumns';
import type { TrackRecord } from '../src/player/model/trackRecord';
import { TrackTable } from '../src/player/model/trackTable';

// ---- the plain model: every record an object, every step a pass over them ----

const plain = {
    records: (cloud: readonly TrackRecord[], hidden: ReadonlySet<string>, local: readonly TrackRecord[]) => [
        ...cloud.filter((r) => r.remoteId === undefined || !hidden.has(r.remoteId)),
        ...local,
    ],
    find: (records: readonly TrackRecord[], id: string) => records.find((r) => r.id === id),
    view(records: readonly TrackRecord[], view: string, lists: readonly Playlist[]): number[] {
        const all = records.map((_, i) => i);
        if (view === 'library') return all;
        const list = view === 'tarvine' ? undefined : lists.find((l) => l.id === view);
        if (list !== undefined) return all.filter((i) => list.ids.includes((records[i] as TrackRecord).id));
        return all.filter((i) => records[i]?.collectionId === view);
    },
    search(records: readonly TrackRecord[], positions: readonly number[], query: string): number[] {
        return positions.filter((i) => {
            const r = records[i] as TrackRecord;
            return `${r.title ?? ''} ${r.artist ?? ''} ${r.album ?? ''}`.toLocaleLowerCase('ru').includes(query);
        });
    },
    votes(records: readonly TrackRecord[], service: ReadonlyMap<string, number>, local: Record<string, number>) {
        return records.map(({ id }) => {
            const first = plain.find(records, id) as TrackRecord;
            const remote = first.remoteId === undefined ? undefined : service.get(first.remoteId);
            return remote ?? (Object.hasOwn(local, id) ? Number(local[id]) || 0 : 0);
        });
    },
    sort(records: readonly TrackRecord[], positions: readonly number[], key: SortKey, votes: readonly number[]) {
        const title = (i: number) => records[i]?.title ?? '';
        const artist = (i: number) => records[i]?.artist ?? '';
        const byTitle = (a: number, b: number) => russian.compare(title(a), title(b)) || a - b;
        return [...positions].sort((a, b) => {
            if (key === 'rating') return (votes[b] as number) - (votes[a] as number) || byTitle(a, b);
            if (key === 'artist') return russian.compare(artist(a), artist(b)) || byTitle(a, b);
            return byTitle(a, b);
        });
    },
};

// ---- random libraries ----

function randomSource(seed: number): () => number {
    let state = seed >>> 0;
    return () => {
        state = (state + 0x6d2b79f5) | 0;
        let t = Math.imul(state ^ (state >>> 15), state | 1);
        t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
}

const WORDS = [
    'ёлка',
    'Ель',
    'ель',
    'ЕЛЬ',
    'ночь',
    'Ночь',
    'город',
    'Love',
    'love',
    'dream',
    'Dream',
    'İstanbul',
    'straße',
    'ΣΟΦΟΣ',
    'мир',
    'Мир',
    'a',
    'б',
    '',
    ' ',
    '10',
    '9',
    'Ä',
    'äpfel',
    'Zoo',
    'zebra',
    'ЖУК',
    'жук',
    'tab\tx',
];

function randomLibrary(seed: number) {
    const random = randomSource(seed);
    const pick = <T>(list: readonly T[]): T => list[Math.floor(random() * list.length)] as T;
    const text = () => {
        const words = [];
        for (let k = Math.floor(random() * 3); k >= 0; k--) words.push(pick(WORDS));
        return words.join(' ');
    };
    const folder = '/home/u/.local/share/kelvo/music/';
    const local: TrackRecord[] = [];
    const count = 40 + Math.floor(random() * 80);
    for (let i = 0; i < count; i++) {
        const roll = random();
        const repeated = local.length > 0 && roll < 0.05;
        const id = repeated ? (pick(local) as TrackRecord).id : `local-${i.toString(16).padStart(16, '0')}`;
        const file = `${text() || 'x'}.${pick(['mp3', 'flac', 'ogg'])}`;
        const stemmed = file.slice(0, file.lastIndexOf('.'));
        const record: Record<string, unknown> = { id };
        if (roll > 0.1) record.file = file;
        if (roll > 0.15) record.title = random() < 0.7 && roll > 0.1 ? stemmed : text();
        if (roll > 0.2)
            record.artist = random() < 0.4 && i > 0 ? local[i - 1]?.artist : pick(['Локальная музыка', text()]);
        if (roll > 0.2) record.album = random() < 0.5 && i > 0 ? local[i - 1]?.album : text();
        if (roll > 0.25) record.path = random() < 0.8 ? `${folder}${id}-${file}` : `/elsewhere/${file}`;
        if (roll > 0.97) record.collectionId = 'tarvine'; // kept whole: a field the columns do not hold
        if (roll > 0.985) record.remoteId = 'r1';
        local.push(record as unknown as TrackRecord);
    }
    const cloud: TrackRecord[] = [];
    for (let i = 0; i < 12; i++) {
        cloud.push({
            id: i === 3 ? (local[2] as TrackRecord).id : `remote-${i}`,
            remoteId: `r${i}`,
            collectionId: random() < 0.5 ? 'tarvine' : 'pub',
            title: text(),
            artist: pick(['Tarvine', text()]),
        });
    }
    const ids = [...local, ...cloud].map((r) => r.id);
    const lists: Playlist[] = [
        { id: 'few', name: 'few', ids: [pick(ids), pick(ids), 'missing'] },
        { id: 'many', name: 'many', ids: ids.filter(() => random() < 0.7) },
    ];
    const localVotes: Record<string, number> = {};
    for (let k = 0; k < 8; k++) localVotes[pick(ids)] = Math.floor(random() * 5) - 1;
    const serviceVotes = new Map(
        cloud.filter(() => random() < 0.6).map((r) => [r.remoteId as string, Math.floor(random() * 4)]),
    );
    return { local, cloud, hidden: new Set(['r5']), lists, localVotes, serviceVotes };
}

function ranksFor(library: Library) {
    return {
        titleRanks: () => titleRanksOf(library, (texts) => new CollationRanks().ranksOf(texts)),
        artistRanks: () => artistRanksOf(library, (texts) => new CollationRanks().ranksOf(texts)),
    };
}

const QUERIES = ['', 'е', 'ель', 'ЕЛЬ', 'ёл', 'love', 'ночь мир', 'a б', ' ', 'i̇', 'σοφος', 'ς', '9', 'tab\tx', 'zz'];
const SEEDS = [1, 2, 3, 4, 5, 6];

describe.each(SEEDS)('a random library (seed %i)', (seed) => {
    const { local, cloud, hidden, lists, localVotes, serviceVotes } = randomLibrary(seed);
    const expected = plain.records(cloud, hidden, local);
    // The way a restart finds them: read from the stored value, title ranks included.
    const stored = TrackTable.fromColumns(packTracks(local));
    const fromStorage = assembleLibrary(cloud, hidden, tableRecords(stored));
    const fresh = assembleLibrary(cloud, hidden, local);

    it.each([
        ['read from storage', fromStorage],
        ['held as records', fresh],
    ])('gives the same records, lookups, views, searches, votes and orders (%s)', (_, library) => {
        expect(library.records).toEqual(expected);
        for (const record of expected) expect(findTrack(library, record.id)).toEqual(plain.find(expected, record.id));
        expect(houseCount(library)).toBe(
            new Set(expected.filter((r) => r.collectionId === 'tarvine').map((r) => r.remoteId ?? r.id)).size,
        );

        const votes = voteCounts(library, serviceVotes, localVotes);
        const plainVotes = plain.votes(expected, serviceVotes, localVotes);
        expect(Array.from(votes)).toEqual(plainVotes);

        const texts = searchTexts(library.records);
        for (const view of ['library', 'tarvine', 'pub', 'few', 'many', 'gone']) {
            const positions = viewPositions(library, view, lists);
            const plainPositions = plain.view(expected, view, lists);
            expect(Array.from(positions)).toEqual(plainPositions);
            for (const key of ['title', 'artist', 'rating'] as const) {
                const sorted = sortPositions(positions, key, { votes: () => votes, ...ranksFor(library) });
                expect(Array.from(sorted), `${view} by ${key}`).toEqual(
                    plain.sort(expected, plainPositions, key, plainVotes),
                );
                for (const text of QUERIES) {
                    const query = normaliseQuery(text);
                    expect(Array.from(filterPositions(sorted, texts, query)), `${view} by ${key}, ${text}`).toEqual(
                        plain.search(expected, Array.from(sorted), query),
                    );
                }
            }
        }
    });

    it('keeps its order through imports and removals, and stores what it holds', () => {
        let tracks: readonly TrackRecord[] = tableRecords(stored);
        let records = [...local];
        const library = () => assembleLibrary(cloud, hidden, tracks);
        // Ranks computed once, then extended by each import.
        sortPositions(viewPositions(library(), 'library', []), 'title', {
            votes: () => new Float64Array(),
            ...ranksFor(library()),
        });
        const more = randomLibrary(seed + 100).local.map((r, i) => ({ ...r, id: `${r.id}-more-${i}` }));
        for (const batch of [more.slice(0, 3), more.slice(3, 4), more.slice(4)]) {
            tracks = appendTracks(tracks, batch);
            records = [...records, ...batch];
        }
        for (const gone of [local[0]?.id, more[2]?.id, 'not there'] as string[]) {
            tracks = removeTrack(tracks, gone);
            records = records.filter((r) => r.id !== gone);
        }
        expect(tracks).toEqual(records);
        const now = library();
        const all = viewPositions(now, 'library', []);
        const plainAll = plain.view(plain.records(cloud, hidden, records), 'library', []);
        expect(
            Array.from(sortPositions(all, 'title', { votes: () => new Float64Array(all.length), ...ranksFor(now) })),
        ).toEqual(plain.sort(plain.records(cloud, hidden, records), plainAll, 'title', []));
        // What a save writes reads back as the same records, with ranks for each of them.
        const saved = tableOf(tracks).columns();
        expect(unpackTracks(saved)).toEqual(records);
        expect(saved.titleRanks).toHaveLength(records.length);
    });
});

describe('stored values', () => {
    it('read today as they did: a value stored without title ranks loads, and damaged columns are refused', () => {
        const { local } = randomLibrary(9);
        const packed = packTracks(local);
        expect(packed.titleRanks).toBeUndefined();
        const table = TrackTable.fromColumns(packed);
        expect(table.records()).toEqual(unpackTracks(packed));
        expect(table.titleRanks()).toBeUndefined();
        // What the ranking worker reads the titles from.
        const { count, title, file, irregularTitles } = table.titleColumns();
        expect(storedTitles(count, title, file, irregularTitles)).toEqual(local.map((r) => r.title ?? ''));
        expect(() => TrackTable.fromColumns({ ...packed, count: packed.count + 1 })).toThrow('Повреждённая библиотека');
        expect(() => TrackTable.fromColumns({ ...packed, count: packed.count - 1 })).toThrow('Повреждённая библиотека');
        expect(TrackTable.fromColumns(packTracks([])).records()).toEqual([]);
    });

    it('written with every text in full are packed afresh into the same records, in less', async () => {
        const { local } = randomLibrary(11);
        const regular = local.filter((r) => !('collectionId' in r) && !('remoteId' in r));
        const full = {
            count: regular.length,
            columns: Object.fromEntries(
                (['id', 'file', 'title', 'artist', 'album', 'path'] as const).map((field) => [
                    field,
                    regular.map((r) => r[field] ?? '\u0001').join('\u0000'),
                ]),
            ) as ReturnType<typeof packTracks>['columns'],
            irregular: {},
        };
        const table = TrackTable.fromColumns(full);
        expect(table.packedAsThePageDoes()).toBe(false);
        let pauses = 0;
        const again = await table.repacked(async () => {
            pauses++;
        });
        expect(again.packedAsThePageDoes()).toBe(true);
        expect(pauses).toBe(Math.floor(regular.length / 8192));
        expect(again.records()).toEqual(regular);
        const size = (columns: ReturnType<typeof packTracks>['columns']) =>
            Object.values(columns).reduce((sum, text) => sum + text.length, 0);
        expect(size(again.columns().columns)).toBeLessThan(size(full.columns) * 0.8);
    });

    it('lose nothing when records in a run of one artist and album are removed', () => {
        const records: TrackRecord[] = ['a', 'b', 'c', 'd', 'e'].map((name, i) => ({
            id: `local-${i}`,
            file: `${name}.mp3`,
            title: name,
            artist: i < 4 ? 'Группа' : 'Другая',
            album: 'Альбом',
            path: `/m/local-${i}-${name}.mp3`,
        }));
        const table = TrackTable.fromColumns(packTracks(records));
        for (const gone of [[0], [1], [0, 1], [1, 2, 3], [4], [0, 1, 2, 3, 4]]) {
            const left = table.without((i) => gone.includes(i));
            expect(left.records(), `without ${gone}`).toEqual(records.filter((_, i) => !gone.includes(i)));
            expect(unpackTracks(left.columns())).toEqual(records.filter((_, i) => !gone.includes(i)));
        }
    });

    it('hand back the same record object while it is in use', () => {
        const table = TrackTable.fromColumns(packTracks(randomLibrary(10).local));
        expect(table.record(5)).toBe(table.record(5));
        const records = tableRecords(table);
        expect(records[5]).toBe(table.record(5));
        expect(() => (records as TrackRecord[]).push({ id: 'x' })).toThrow(TypeError);
        expect(JSON.parse(JSON.stringify(records))).toEqual(table.records());
    });
});

describe('extending title ranks', () => {
    it.each([1, 2, 3])('agrees with the collator however the texts are split (seed %i)', (seed) => {
        const random = randomSource(seed);
        const texts = Array.from(
            { length: 300 },
            () =>
                `${WORDS[Math.floor(random() * WORDS.length)]}${random() < 0.3 ? '' : ` ${Math.floor(random() * 20)}`}`,
        );
        const cut = Math.floor(random() * texts.length);
        // Ranks with gaps, as a collation that once saw other texts gives them.
        const base = new CollationRanks();
        base.ranksOf(['0', 'яяя', 'm', ...texts.slice(0, cut).map((t) => `${t}!`)]);
        const first = base.ranksOf(texts.slice(0, cut));
        const { base: head, extra: tail } = extendRanks(first, (i) => texts[i] as string, texts.slice(cut));
        const ranks = [...head, ...tail];
        for (let a = 0; a < texts.length; a += 7) {
            for (let b = 0; b < texts.length; b += 5) {
                const order = Math.sign(russian.compare(texts[a] as string, texts[b] as string));
                expect(Math.sign((ranks[a] as number) - (ranks[b] as number)), `${texts[a]} / ${texts[b]}`).toBe(order);
            }
        }
    });
});

describe('search over a library larger than one slice of texts', () => {
    const count = 70000;
    const textOf = (i: number) =>
        i % 9973 === 0 || (i >= 32766 && i <= 32769) || i === count - 1 ? `Ночь ${i}` : `день ${i % 7}`;
    const texts = SearchTexts.build(count, textOf);
    const all = Int32Array.from({ length: count }, (_, i) => i);
    it.each(['ночь', 'ь 3276', 'день 6', '69999', 'нет такого'])('finds %j where the plain search does', (query) => {
        const expected = Array.from(all).filter((i) => textOf(i).toLocaleLowerCase('ru').includes(query));
        expect(Array.from(texts.filter(all, query))).toEqual(expected);
        // A few candidates are read one by one.
        const few = Int32Array.from([0, 32767, 32768, 65535, 65536, count - 1]);
        expect(Array.from(texts.filter(few, query))).toEqual(Array.from(few).filter((i) => expected.includes(i)));
    });
});
