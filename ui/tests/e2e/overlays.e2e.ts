// The overlays of the main screen: the track card and the notice line.
import { describe, expect, it } from 'vitest';
import { footerTitle, playButton, row, selectedTitles, showLibrary, useHarness } from './harness';

const suite = useHarness();

describe('the track card', () => {
    it('opens from a row, stays open for clicks inside and closes by Escape (also in the search field) or the backdrop', async () => {
        const session = await suite.open({ tracks: suite.harness.tracks });
        const { page } = session;
        await showLibrary(page, suite.harness.tracks.length);
        const card = page.getByRole('dialog', { name: 'Карточка композиции' });
        const backdrop = page.locator('.modal-backdrop');
        const openCard = async () => {
            await row(page, 'Бриз').locator('.info').click();
            await card.waitFor();
            expect(await card.locator('h2').textContent()).toBe('Бриз');
        };

        await openCard();
        expect(await card.evaluate((element) => element.classList.contains('track-card'))).toBe(true);
        await page.keyboard.press('Escape');
        await expect.poll(() => backdrop.count()).toBe(0);

        await openCard();
        const search = page.getByPlaceholder('Найти композицию или исполнителя');
        await search.focus();
        await page.keyboard.press('Escape');
        await expect.poll(() => backdrop.count()).toBe(0);

        await openCard();
        await card.locator('h2').click();
        await card.locator('.card-cover').click();
        // Starting the card's track keeps the card open.
        await card.getByRole('button', { name: '▶ Слушать' }).click();
        await expect.poll(() => footerTitle(page).textContent()).toBe('Бриз');
        expect(await card.count()).toBe(1);

        await backdrop.click({ position: { x: 8, y: 8 } });
        await expect.poll(() => backdrop.count()).toBe(0);
    });
});

describe('the notice', () => {
    it('reports an unavailable file, goes 4 s after its latest text, and "×" clears it at once', async () => {
        const lost = suite.harness.missingTrack('Пропавший трек');
        const gone = suite.harness.missingTrack('Пропавшая запись');
        const session = await suite.open({ tracks: [...suite.harness.tracks, lost, gone], fakeClock: true });
        const { page } = session;
        await showLibrary(page, suite.harness.tracks.length + 2);
        // From here on the page's timers run only when the test advances the clock.
        await page.clock.pauseAt(Date.now() + 60_000);
        const toast = page.locator('.toast');
        const toastText = () => toast.locator('span').textContent();

        await row(page, lost.title).locator('.track-title').click();
        await expect.poll(toastText).toBe(`Файл недоступен: ${lost.title}`);
        expect(await toast.getAttribute('role')).toBe('status');
        // The failed track stays current, stopped.
        await expect.poll(() => playButton(page).textContent()).toBe('▶');
        expect(await selectedTitles(page)).toEqual([lost.title]);
        await page.clock.runFor(3_900);
        expect(await toastText()).toBe(`Файл недоступен: ${lost.title}`);
        await page.clock.runFor(200);
        await expect.poll(() => toast.count()).toBe(0);

        // A second notice replaces the first and lives 4 s from its own start.
        await row(page, gone.title).locator('.track-title').click();
        await expect.poll(toastText).toBe(`Файл недоступен: ${gone.title}`);
        await page.clock.runFor(2_000);
        await row(page, lost.title).locator('.track-title').click();
        await expect.poll(toastText).toBe(`Файл недоступен: ${lost.title}`);
        await page.clock.runFor(3_000);
        expect(await toastText()).toBe(`Файл недоступен: ${lost.title}`);
        await page.clock.runFor(1_100);
        await expect.poll(() => toast.count()).toBe(0);

        await row(page, gone.title).locator('.track-title').click();
        await expect.poll(toastText).toBe(`Файл недоступен: ${gone.title}`);
        await toast.getByRole('button', { name: '×' }).click();
        await expect.poll(() => toast.count()).toBe(0);
    });
});
