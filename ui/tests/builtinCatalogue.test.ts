// Fetching the built-in catalogue, and the manifest shipped beside the page.
import { describe, expect, it, vi } from 'vitest';
import manifestText from '../public/music/manifest.json?raw';
import { BUILTIN_CATALOGUE_URL, loadBuiltinCatalogue } from '../src/service/builtinCatalogueFetch';

const entry = {
    file: 'Solar Drift 320.mp3',
    title: 'Solar Drift',
    artist: 'Tarvine',
    id: 'tarvine-0123456789abcdef0123',
};

describe('loadBuiltinCatalogue', () => {
    it('requests the catalogue relative to the page', async () => {
        const fetchImpl = vi.fn(async () => Response.json([entry]));
        await loadBuiltinCatalogue(fetchImpl);
        expect(fetchImpl).toHaveBeenCalledWith('music/manifest.json');
        expect(BUILTIN_CATALOGUE_URL).not.toMatch(/^\//);
    });

    it.each([
        { label: 'a list of entries', answer: () => Response.json([entry]), expected: [entry] },
        { label: 'an empty list', answer: () => Response.json([]), expected: [] },
    ])('keeps $label', async ({ answer, expected }) => {
        await expect(loadBuiltinCatalogue(async () => answer())).resolves.toEqual(expected);
    });

    it.each([
        { label: 'a 404 answer', answer: () => new Response('[]', { status: 404 }), error: 'Каталог не найден' },
        { label: 'a 500 answer', answer: () => new Response('', { status: 500 }), error: 'Каталог не найден' },
        { label: 'a body that is not JSON', answer: () => new Response('<!doctype html>'), error: SyntaxError },
        { label: 'JSON that is not a list', answer: () => Response.json({ tracks: [] }), error: 'Каталог не найден' },
        {
            label: 'a failed request',
            answer: (): Response => {
                throw new TypeError('Load failed');
            },
            error: 'Load failed',
        },
    ])('fails on $label', async ({ answer, error }) => {
        await expect(loadBuiltinCatalogue(async () => answer())).rejects.toThrow(error);
    });
});

describe('the shipped manifest', () => {
    const entries = JSON.parse(manifestText) as Record<string, unknown>[];

    it('is laid out with two-space indents, LF line ends and no line end after the bracket', () => {
        expect(manifestText).toBe(JSON.stringify(entries, null, 2));
        expect(manifestText).not.toContain('\r');
        expect(manifestText.endsWith(']')).toBe(true);
    });

    it('lists Tarvine entries with file, title, artist and id in that order', () => {
        expect(entries.length).toBeGreaterThan(0);
        for (const item of entries) {
            expect(Object.keys(item)).toEqual(['file', 'title', 'artist', 'id']);
            expect(item.artist).toBe('Tarvine');
            expect(item.id).toMatch(/^tarvine-[0-9a-f]{20}$/);
        }
    });

    it('has unique ids and unique file names', () => {
        expect(new Set(entries.map((item) => item.id)).size).toBe(entries.length);
        expect(new Set(entries.map((item) => item.file)).size).toBe(entries.length);
    });

    it('names every file after its title, one folder-free name each', () => {
        const suffixes = entries.map((item) => {
            const file = String(item.file);
            expect(file).not.toMatch(/[/\\]/);
            expect(file.startsWith(String(item.title))).toBe(true);
            return file.slice(String(item.title).length);
        });
        expect(new Set(suffixes)).toEqual(new Set([' 320.mp3', '-320.mp3', ' (320).mp3']));
        expect(suffixes.filter((suffix) => suffix !== ' 320.mp3')).toHaveLength(2);
    });
});
