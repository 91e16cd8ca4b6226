// Small decisions behind the screen: the playback keys, the time text and which rows are in view.
import { describe, expect, it } from 'vitest';
import { playbackKey } from '../src/player/model/keys';
import { formatTime } from '../src/player/model/timeText';
import { OVERSCAN, visibleRows } from '../src/player/model/visibleRange';
import { filledShare } from '../src/player/screen/Slider';

describe('keys', () => {
    it.each([
        ['Space', 'BODY', 'toggle'],
        ['Space', 'DIV', 'toggle'],
        // Typed into a control, a key belongs to the control: Space in the search field types a blank.
        ['Space', 'INPUT', null],
        ['Space', 'textarea', null],
        ['Space', 'SELECT', null],
        ['Space', 'BUTTON', null],
        ['MediaTrackNext', 'BODY', 'next'],
        ['MediaTrackPrevious', 'BODY', 'previous'],
        ['MediaTrackNext', 'INPUT', null],
        ['KeyK', 'BODY', null],
    ])('%s on %s', (code, tagName, action) => {
        expect(playbackKey(code, { tagName })).toBe(action);
    });
});

describe('formatTime', () => {
    it.each([
        [0, '0:00'],
        [5.9, '0:05'],
        [65, '1:05'],
        [3725, '62:05'],
        [Number.NaN, '0:00'],
        [Number.POSITIVE_INFINITY, '0:00'],
    ])('%d s → %s', (seconds, text) => {
        expect(formatTime(seconds)).toBe(text);
    });
});

describe('slider fill', () => {
    it.each([
        [30, 0, 60, 0.5],
        [0.75, 0, 1, 0.75],
        [60, 0, 60, 1],
        [61, 0, 60, 1],
        [-1, 0, 1, 0],
        [Number.NaN, 0, 1, 0],
        // No duration known yet: nothing filled, never a division by zero.
        [0, 0, 0, 0],
        [3, 2, 4, 0.5],
    ])('%d of %d..%d → %d', (value, min, max, share) => {
        expect(filledShare(value, min, max)).toBe(share);
    });
});

describe('rows in view', () => {
    it.each([
        // count, pitch, list top, scroll top, view height → start, end
        [100_000, 60, 300, 0, 600, 0, 5 + OVERSCAN],
        [100_000, 60, 300, 300 + 60 * 50_000, 600, 50_000 - OVERSCAN, 50_010 + OVERSCAN],
        [100_000, 60, 300, 300 + 60 * 99_990, 600, 99_990 - OVERSCAN, 100_000],
        [3, 60, 300, 0, 600, 0, 3],
    ])('%i rows of %i px', (count, pitch, listTop, viewTop, height, start, end) => {
        expect(visibleRows(count, pitch, listTop, viewTop, height)).toEqual({ start, end });
    });

    it('draws a bounded first batch before the pitch is known', () => {
        expect(visibleRows(100_000, 0, 0, 0, 0)).toEqual({ start: 0, end: 2 * OVERSCAN });
    });
});
