// The notice line's timing, and the text of a caught failure.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
    failureText,
    NOTICE_MS,
    notice,
    noticeMark,
    showBackgroundNotice,
    showNotice,
} from '../src/player/state/noticeState';

describe('the notice', () => {
    beforeEach(() => {
        vi.useFakeTimers();
        showNotice('');
    });
    afterEach(() => vi.useRealTimers());

    it('goes 4 s after its text was set; a newer text replaces it and restarts the time', () => {
        showNotice('first');
        vi.advanceTimersByTime(3000);
        showNotice('second');
        expect(notice.value).toBe('second');
        vi.advanceTimersByTime(NOTICE_MS - 1);
        expect(notice.value).toBe('second');
        vi.advanceTimersByTime(1);
        expect(notice.value).toBe('');
    });

    it('gives a background pass’s text way to a newer notice still on the line, not to one already gone', () => {
        showNotice('before the pass');
        const pass = noticeMark();
        showNotice('Композиция снята с публикации');
        showBackgroundNotice('сохранено', pass);
        expect(notice.value).toBe('Композиция снята с публикации');
        vi.advanceTimersByTime(NOTICE_MS);
        showBackgroundNotice('сохранено', pass);
        expect(notice.value).toBe('сохранено');
        // With nothing newer, the pass's text replaces what was there when it started.
        const next = noticeMark();
        showBackgroundNotice('сохранено снова', next);
        expect(notice.value).toBe('сохранено снова');
    });

    it('does not extend its time when the same text is shown again', () => {
        showNotice('same');
        vi.advanceTimersByTime(3000);
        showNotice('same');
        vi.advanceTimersByTime(1000);
        expect(notice.value).toBe('');
    });

    it('clears at once with the empty text, and a stale timer does not clear a later text', () => {
        showNotice('a');
        showNotice('');
        expect(notice.value).toBe('');
        vi.advanceTimersByTime(2000);
        showNotice('b');
        vi.advanceTimersByTime(2500);
        expect(notice.value).toBe('b');
    });

    it.each([
        ['a host error text stands as it came', 'Unknown track', 'Unknown track'],
        ['a page error reads kind and message', new Error('Каталог не найден'), 'Error: Каталог не найден'],
        ['a webview error keeps its kind', new TypeError('Failed to fetch'), 'TypeError: Failed to fetch'],
    ])('%s', (_, error, text) => {
        expect(failureText(error)).toBe(text);
    });
});
