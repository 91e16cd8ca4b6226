// Playing local tracks on the main screen: starting a row, stepping, the repeat modes at the end of a
// track, the position kept across a reload, and the Space key.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import {
    audioStatus,
    countEnded,
    elapsed,
    endedCount,
    footerTitle,
    type LocalTrack,
    playButton,
    REPEAT_TITLES,
    repeatButton,
    row,
    rows,
    rowTitles,
    type StoredSettings,
    seekWithSlider,
    selectedTitles,
    showLibrary,
    storedRecord,
    transport,
    useHarness,
} from './harness';

// Imported as Волна, Аврора, Гроза, Бриз; with no votes the view lists them by title.
const VIEW_ORDER = ['Аврора', 'Бриз', 'Волна', 'Гроза'];

const suite = useHarness();

function track(title: string): LocalTrack {
    const found = suite.harness.tracks.find((candidate) => candidate.title === title);
    if (found === undefined) {
        throw new Error(`no generated track "${title}"`);
    }
    return found;
}

/** A fresh profile holding the generated tracks, showing "Вся музыка". */
async function openLibrary(settings: StoredSettings = {}): Promise<Page> {
    const session = await suite.open({ tracks: suite.harness.tracks, settings });
    await showLibrary(session.page, suite.harness.tracks.length);
    return session.page;
}

/** Waits until `title` is the current track, its source loaded, and the element playing it (or paused). */
async function expectCurrent(page: Page, title: string, playing: boolean): Promise<void> {
    await expect.poll(() => selectedTitles(page)).toEqual([title]);
    await expect.poll(() => footerTitle(page).textContent()).toBe(title);
    await expect.poll(() => playButton(page).textContent()).toBe(playing ? 'Ⅱ' : '▶');
    await expect.poll(async () => (await audioStatus(page)).src).toBe(suite.harness.assetUrl(track(title).path));
    await expect.poll(async () => (await audioStatus(page)).paused).toBe(!playing);
}

describe('starting and stepping', () => {
    it('a row title starts its track: the time runs, the row is marked and the button offers pause', async () => {
        const page = await openLibrary();
        expect(await rowTitles(page)).toEqual(VIEW_ORDER);
        expect(await footerTitle(page).textContent()).toBe('Выберите композицию');

        await row(page, 'Бриз').locator('.track-title').click();

        await expectCurrent(page, 'Бриз', true);
        await expect.poll(async () => (await audioStatus(page)).currentTime, { timeout: 10_000 }).toBeGreaterThan(1);
        expect(await playButton(page).getAttribute('title')).toBe('Пауза');
        expect(await row(page, 'Бриз').locator('.num').textContent()).toBe('♫');
        expect(await row(page, 'Аврора').locator('.num').textContent()).toBe('1');
        expect((await storedRecord(page)).current).toBe(track('Бриз').id);
    });

    it('next and previous follow the view order and wrap at both ends with no repeat', async () => {
        const page = await openLibrary();
        expect(await repeatButton(page).getAttribute('title')).toBe('Без повтора');
        await row(page, 'Аврора').locator('.track-title').click();
        await expectCurrent(page, 'Аврора', true);

        for (const title of [...VIEW_ORDER.slice(1), VIEW_ORDER[0] as string]) {
            await transport(page, 'Следующий').click();
            await expect.poll(() => selectedTitles(page)).toEqual([title]);
            expect(await footerTitle(page).textContent()).toBe(title);
        }
        await transport(page, 'Предыдущий').click();
        await expectCurrent(page, 'Гроза', true);
        await transport(page, 'Предыдущий').click();
        await expectCurrent(page, 'Волна', true);
    });

    it('the repeat button cycles through its three modes and stores each', async () => {
        const page = await openLibrary();
        const button = repeatButton(page);
        const cycle = [
            { title: 'Повтор трека', on: true, text: '↻¹', stored: 1 },
            { title: 'Повтор списка', on: true, text: '↻', stored: 2 },
            { title: 'Без повтора', on: false, text: '↻', stored: 0 },
        ];
        expect(await button.getAttribute('title')).toBe('Без повтора');
        for (const step of cycle) {
            await button.click();
            await expect.poll(() => button.getAttribute('title')).toBe(step.title);
            expect(await button.evaluate((element) => element.classList.contains('on'))).toBe(step.on);
            expect(await button.textContent()).toBe(step.text);
            expect((await storedRecord(page)).repeat).toBe(step.stored);
        }
    });
});

describe('the end of a track', () => {
    it.each([
        { mode: 'Повтор трека', from: 'Гроза', next: 'Гроза', playing: true },
        { mode: 'Повтор списка', from: 'Гроза', next: 'Аврора', playing: true },
        { mode: 'Без повтора', from: 'Бриз', next: 'Волна', playing: true },
        { mode: 'Без повтора', from: 'Гроза', next: 'Гроза', playing: false },
    ] as const)('$mode: the end of $from gives $next, playing $playing', async (c) => {
        const page = await openLibrary({ repeat: REPEAT_TITLES.indexOf(c.mode) as 0 | 1 | 2 });
        expect(await repeatButton(page).getAttribute('title')).toBe(c.mode);
        await countEnded(page);
        await row(page, c.from).locator('.track-title').click();
        await expectCurrent(page, c.from, true);

        await seekWithSlider(page, suite.harness.toneSeconds - 0.5);
        await expect.poll(() => endedCount(page), { timeout: 10_000 }).toBeGreaterThan(0);

        await expectCurrent(page, c.next, c.playing);
        if (c.playing) {
            // Playing again from the start, not stuck at the end.
            await expect
                .poll(async () => (await audioStatus(page)).currentTime, { timeout: 10_000 })
                .toBeGreaterThan(0.2);
            expect((await audioStatus(page)).currentTime).toBeLessThan(suite.harness.toneSeconds / 2);
        } else {
            expect(await endedCount(page)).toBe(1);
            expect((await storedRecord(page)).current).toBe(track(c.from).id);
        }
    });
});

describe('across a reload', () => {
    it('the current track comes back paused at its last position', async () => {
        const page = await openLibrary();
        await row(page, 'Волна').locator('.track-title').click();
        await expectCurrent(page, 'Волна', true);
        await seekWithSlider(page, 6);
        await expect.poll(async () => (await audioStatus(page)).currentTime, { timeout: 10_000 }).toBeGreaterThan(6.5);
        const left = (await audioStatus(page)).currentTime;

        await page.reload();
        await page.locator('.shell').waitFor();

        await expect.poll(() => footerTitle(page).textContent()).toBe('Волна');
        await expect.poll(async () => (await audioStatus(page)).readyState, { timeout: 10_000 }).toBeGreaterThan(0);
        await expect.poll(async () => (await audioStatus(page)).currentTime).toBeGreaterThan(0);
        const restored = await audioStatus(page);
        expect(restored.src).toBe(suite.harness.assetUrl(track('Волна').path));
        expect(Math.abs(restored.currentTime - left)).toBeLessThanOrEqual(2);
        expect(restored.paused).toBe(true);
        expect(await playButton(page).textContent()).toBe('▶');
        expect(await elapsed(page).textContent()).toBe(
            `0:${String(Math.floor(restored.currentTime)).padStart(2, '0')}`,
        );

        await showLibrary(page, suite.harness.tracks.length);
        expect(await selectedTitles(page)).toEqual(['Волна']);
        expect(await row(page, 'Волна').locator('.num').textContent()).toBe('3');
    });
});

/** Holds every object database's opening from the next load on, until the page calls `window.__releaseRecords()`. */
function holdStoredRecords(): void {
    let release: () => void = () => {};
    const released = new Promise<void>((resolve) => {
        release = resolve;
    });
    Object.assign(window, { __releaseRecords: release });
    const open = IDBFactory.prototype.open;
    IDBFactory.prototype.open = function (this: IDBFactory, ...args: Parameters<IDBFactory['open']>) {
        const request = open.apply(this, args);
        let pageHandler: ((this: IDBRequest, event: Event) => unknown) | null = null;
        Object.defineProperty(request, 'onsuccess', {
            configurable: true,
            get: () => pageHandler,
            set: (handler: typeof pageHandler) => {
                pageHandler = handler;
            },
        });
        request.addEventListener('success', (event) => void released.then(() => pageHandler?.call(request, event)));
        return request;
    };
}

describe('after a restart, before the stored records are read', () => {
    it('"Вся музыка" shows its first rows as last shown, and a row clicked meanwhile plays once they are', async () => {
        const page = await openLibrary();
        // A vote puts "Волна" first, as the leader.
        await row(page, 'Волна').locator('.vote').click();
        const votedOrder = ['Волна', 'Аврора', 'Бриз', 'Гроза'];
        await expect.poll(() => rowTitles(page)).toEqual(votedOrder);
        await expect
            .poll(
                () =>
                    page.evaluate(() => {
                        const kept = window.localStorage.getItem('kelvo-play-library-preview');
                        return kept === null ? null : JSON.parse(kept).rows[0][0].title;
                    }),
                { timeout: 5_000 },
            )
            .toBe('Волна');

        await page.addInitScript(holdStoredRecords);
        await page.reload();
        await showLibrary(page, suite.harness.tracks.length);
        expect(await rowTitles(page)).toEqual(votedOrder);
        expect(await page.locator('.tracks').getAttribute('aria-busy')).toBe('true');
        expect(await page.locator('.hero p').textContent()).toContain('4 композиций');
        expect(await rows(page).first().getAttribute('class')).toContain('leader');
        expect(await row(page, 'Волна').locator('.vote span').textContent()).toBe('1');
        await row(page, 'Гроза').locator('.track-title').click();
        await page.waitForTimeout(300);
        expect(await footerTitle(page).textContent()).toBe('Выберите композицию');

        await page.evaluate(() => (window as unknown as { __releaseRecords: () => void }).__releaseRecords());
        await expectCurrent(page, 'Гроза', true);
        expect(await rowTitles(page)).toEqual(votedOrder);
        expect(await page.locator('.tracks').getAttribute('aria-busy')).toBeNull();
    });
});

describe('the Space key', () => {
    it('types a blank into the search field without playing, and toggles playback elsewhere', async () => {
        const page = await openLibrary();
        const search = page.getByPlaceholder('Найти композицию или исполнителя');
        await search.click();
        await page.keyboard.press('Space');
        expect(await search.inputValue()).toBe(' ');
        expect(await rowTitles(page)).toEqual(VIEW_ORDER);
        expect(await playButton(page).textContent()).toBe('▶');
        expect(await footerTitle(page).textContent()).toBe('Выберите композицию');
        expect((await audioStatus(page)).paused).toBe(true);

        await search.blur();
        expect(await page.evaluate(() => document.activeElement === document.body)).toBe(true);
        await page.keyboard.press('Space');
        await expectCurrent(page, 'Аврора', true);
        await expect.poll(async () => (await audioStatus(page)).currentTime, { timeout: 10_000 }).toBeGreaterThan(0.5);

        await page.keyboard.press('Space');
        await expectCurrent(page, 'Аврора', false);
        expect(await search.inputValue()).toBe(' ');
    });
});
