// The keyboard in the track list: which row each key leads to, where the view scrolls to show it, and what is said
// when another track starts.
import { describe, expect, it } from 'vitest';
import { rowAfterMove, rowMove } from '../src/player/model/rowKeys';
import { nowPlayingAnnouncement } from '../src/player/model/trackAnnouncement';
import { firstRowInView, type ListGeometry, rowsPerPage, scrollTopShowingRow } from '../src/player/model/visibleRange';

const plain = { altKey: false, metaKey: false };

describe('row keys', () => {
    it.each([
        ['ArrowUp', plain, 'previous'],
        ['ArrowDown', plain, 'next'],
        ['Home', plain, 'first'],
        ['End', plain, 'last'],
        ['PageUp', plain, 'pageUp'],
        ['PageDown', plain, 'pageDown'],
        ['ArrowLeft', plain, null],
        ['Enter', plain, null],
        [' ', plain, null],
        // Alt and Meta combinations are the window's and the desktop's.
        ['ArrowDown', { altKey: true, metaKey: false }, null],
        ['Home', { altKey: false, metaKey: true }, null],
    ] as const)('%s %o → %s', (key, modifiers, move) => {
        expect(rowMove(key, modifiers)).toBe(move);
    });

    it.each([
        // move, from, count, page rows → row
        ['next', 0, 100_000, 9, 1],
        ['next', 99_999, 100_000, 9, 99_999],
        ['previous', 5, 100_000, 9, 4],
        ['previous', 0, 100_000, 9, 0],
        ['first', 50_000, 100_000, 9, 0],
        ['last', 3, 100_000, 9, 99_999],
        ['pageDown', 0, 100_000, 9, 9],
        ['pageDown', 99_995, 100_000, 9, 99_999],
        ['pageUp', 20, 100_000, 9, 11],
        ['pageUp', 4, 100_000, 9, 0],
        // A page is at least one row, whatever the view's height.
        ['pageDown', 7, 10, 0, 8],
        ['pageDown', 7, 10, 2.7, 9],
        // A row beyond a list that has shrunk comes back to its end.
        ['previous', 40, 10, 9, 9],
        ['last', 0, 1, 9, 0],
        ['next', 0, 0, 9, -1],
    ] as const)('%s from %i of %i rows (page %d) → %i', (move, from, count, page, row) => {
        expect(rowAfterMove(move, from, count, page)).toBe(row);
    });
});

describe('scrolling a row into view', () => {
    // Rows of 58 px every 62 px, the list 400 px down the view's content, a view of 600 px.
    const at = (viewTop: number, viewHeight = 600, pitch = 62): ListGeometry => ({
        pitch,
        listTop: 400,
        viewTop,
        viewHeight,
    });

    it.each([
        // row, view top → new view top
        // In view: the view stays.
        [0, 0, 0],
        [2, 0, 0],
        [10, 700, 700],
        // Partly below the view: its bottom meets the view's bottom.
        [3, 0, 400 + 3 * 62 + 58 - 600],
        [99_999, 0, 400 + 99_999 * 62 + 58 - 600],
        // Above the view, even partly: its top meets the view's top.
        [0, 401, 400],
        [5, 400 + 6 * 62, 400 + 5 * 62],
        [50_000, 400 + 99_000 * 62, 400 + 50_000 * 62],
    ])('row %i with the view at %i → %i', (row, viewTop, top) => {
        expect(scrollTopShowingRow(row, 58, at(viewTop))).toBe(top);
    });

    it('scrolls by whole pixels towards the row, so a fractional list top leaves no edge of it outside', () => {
        const fractional = { pitch: 62, listTop: 400.5, viewTop: 0, viewHeight: 600 };
        expect(scrollTopShowingRow(3, 58, fractional)).toBe(45); // bottom at 644.5
        expect(scrollTopShowingRow(0, 58, { ...fractional, viewTop: 500 })).toBe(400);
    });

    it('puts a row taller than the view at its top, and leaves the view alone before the pitch is known', () => {
        expect(scrollTopShowingRow(4, 58, at(0, 40))).toBe(400 + 4 * 62);
        expect(scrollTopShowingRow(4, 58, at(123, 600, 0))).toBe(123);
    });

    it.each([
        // view top, rows → first row whose top is in view
        [0, 100_000, 0],
        [400, 100_000, 0],
        // A top hidden by less than a pixel is in view.
        [400.6, 100_000, 0],
        [402, 100_000, 1],
        [400 + 62 * 500, 100_000, 500],
        [400 + 62 * 500 + 1, 100_000, 500],
        [400 + 62 * 500 + 2, 100_000, 501],
        // Below the list's end: its last row.
        [400 + 62 * 200, 10, 9],
    ])('first row in view at %i of %i rows → %i', (viewTop, count, row) => {
        expect(firstRowInView(count, at(viewTop))).toBe(row);
    });

    it('is row 0 for an empty list or an unknown pitch', () => {
        expect(firstRowInView(0, at(5000))).toBe(0);
        expect(firstRowInView(100, at(5000, 600, 0))).toBe(0);
    });

    it.each([
        // view height, pitch, row height → rows a page key moves
        [600, 62, 58, 8], // nine whole rows in view, one kept
        [620, 62, 58, 9],
        [58, 62, 58, 1],
        [30, 62, 58, 1],
        [600, 0, 0, 1],
    ])('a view of %i px, rows every %i px of %i → %i rows a page', (height, pitch, rowHeight, page) => {
        expect(rowsPerPage(rowHeight, at(0, height, pitch))).toBe(page);
    });
});

describe('the announcement of a new track', () => {
    it.each([
        [{ title: 'Волна', artist: 'Локальная музыка' }, 'Играет: Волна — Локальная музыка'],
        [{ title: ' Гроза ', artist: '  ' }, 'Играет: Гроза'],
        [{ title: 'Бриз' }, 'Играет: Бриз'],
        [{}, 'Играет: '],
    ])('%o → %s', (track, text) => {
        expect(nowPlayingAnnouncement(track)).toBe(text);
    });
});
