// Russian collation ranks, and track records packed for the object database.
import { describe, expect, it } from 'vitest';
import { CollationRanks, russian } from '../src/player/model/collation';
import { packTracks, unpackTracks } from '../src/player/model/trackColumns';
import type { TrackRecord } from '../src/player/model/trackRecord';

// A small deterministic source, so a failing case can be replayed.
function seeded(seed: number): () => number {
    let state = seed >>> 0;
    return () => {
        state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
        return state / 2 ** 32;
    };
}

const ALPHABET = ['а', 'б', 'е', 'ё', 'Е', 'Ё', 'я', 'a', 'B', 'b', 'z', ' ', '-', '1', '9', 'é', '\u00ad'];
function words(count: number, random: () => number): string[] {
    return Array.from({ length: count }, () =>
        Array.from(
            { length: 1 + Math.floor(random() * 4) },
            () => ALPHABET[Math.floor(random() * ALPHABET.length)],
        ).join(''),
    );
}

/** Ranks agree with the collator on every pair: same sign of difference, equal exactly when it says equal. */
function expectAgreement(texts: string[], ranks: Int32Array) {
    for (let i = 0; i < texts.length; i++) {
        for (let j = 0; j < texts.length; j++) {
            const expected = Math.sign(russian.compare(texts[i] as string, texts[j] as string));
            expect(Math.sign((ranks[i] as number) - (ranks[j] as number)), `${texts[i]} vs ${texts[j]}`).toBe(expected);
        }
    }
}

describe('collation ranks', () => {
    it.each([1, 2, 3])('agree with the Russian collator as texts arrive in batches (seed %i)', (seed) => {
        const random = seeded(seed);
        const ranks = new CollationRanks();
        let texts: string[] = [];
        // One big batch (merged) and small ones (bisected), with repeats and texts that collate equal.
        for (const size of [60, 3, 1, 40, 2]) {
            texts = [...texts, ...words(size, random)];
            expectAgreement(texts, ranks.ranksOf(texts));
        }
    });

    it('ignore stored ranks that are not ranks', () => {
        const ranks = new CollationRanks();
        ranks.seed(['б', 'а'], Int32Array.from([-1, 0]));
        expectAgreement(['б', 'а'], ranks.ranksOf(['б', 'а']));
    });

    it('learn stored ranks without comparing again, then place new texts among them', () => {
        const random = seeded(7);
        const texts = words(50, random);
        const first = new CollationRanks();
        first.ranksOf(words(30, random)); // other texts ranked alongside leave gaps in the stored ranks
        const stored = first.ranksOf(texts);
        const second = new CollationRanks();
        second.seed(texts, stored);
        expectAgreement(texts, second.ranksOf([...texts]));
        const more = [...texts, ...words(10, random)];
        expectAgreement(more, second.ranksOf(more));
    });
});

describe('packed track records', () => {
    it('come back exactly, absent fields and irregular records included', () => {
        const tracks = [
            {
                id: 'local-1',
                file: 'a.mp3',
                title: 'A',
                artist: 'Локальная музыка',
                album: '',
                path: '/m/local-1-a.mp3',
            },
            { id: 'local-2', title: 'B' },
            { id: 'local-3', title: 'odd', extra: { deep: [1] } },
            { id: 'local-4', title: 'tab\tand\nnewline' },
            { id: 'local-5', title: 'has \u0000 separator' },
            { id: 'local-6', title: '\u0001' },
            { id: 7 },
            // What the import derives: the title from the stem, the copy's path, the album of a folder.
            {
                id: 'local-8',
                file: 'Song 320.mp3',
                title: 'Song 320',
                artist: 'Локальная музыка',
                album: 'Rock',
                path: '/m/local-8-Song 320.mp3',
            },
            {
                id: 'local-9',
                file: 'b.flac',
                title: 'b',
                artist: 'Локальная музыка',
                album: 'Rock',
                path: '/m/local-9-b.flac',
            },
            {
                id: 'local-a',
                file: 'c',
                title: 'c',
                artist: 'Локальная музыка',
                album: 'Jazz',
                path: '/elsewhere/local-a-c',
            },
            { id: 'local-b', file: '.hidden', title: '.hidden', album: 'Jazz', path: '/m/local-b-.hidden' },
            { id: 'local-c', title: 'no file', artist: 'Локальная музыка', path: '/m/local-c-undefined' },
            { id: 'local-d', file: 'x.mp3', title: 'x', artist: 'Other', album: '', path: '/m/local-d-x.mp3' },
            { id: 'local-e', file: 'y.mp3', title: 'y', artist: 'Other', album: '' },
        ] as unknown as TrackRecord[];
        const packed = packTracks(tracks);
        expect(unpackTracks(packed)).toEqual(tracks);
        expect(unpackTracks(packTracks([]))).toEqual([]);
        // The derived parts take one character each.
        expect(packed.columns.path.split('\u0000')[8]).toHaveLength(1);
        expect(packed.columns.album.split('\u0000')[8]).toHaveLength(1);
    });

    it('refuse columns that do not line up', () => {
        const packed = packTracks([{ id: 'a' }, { id: 'b' }]);
        expect(() => unpackTracks({ ...packed, count: 3 })).toThrow();
    });
});
