// Playlists in the built page: made from the sidebar, filled from the rows, deleted after the user agrees.
import { describe, expect, it } from 'vitest';
import { row, rowTitles, showLibrary, useHarness } from './harness';

const suite = useHarness();

describe('playlists', () => {
    it('are made, filled, viewed and deleted only after the user agrees', async () => {
        const { page } = await suite.open({ tracks: suite.harness.tracks });
        await showLibrary(page, suite.harness.tracks.length);

        await page.getByPlaceholder('Новый плейлист').fill('  В дорогу  ');
        await page.keyboard.press('Enter');
        const heading = page.locator('.hero h1');
        await expect.poll(() => heading.textContent()).toBe('В дорогу');
        expect(await page.locator('.tracks .empty').textContent()).toBe('Нет композиций');
        expect(await page.getByPlaceholder('Новый плейлист').inputValue()).toBe('');

        await page.locator('.side .nav', { hasText: 'Вся музыка' }).click();
        for (const title of ['Волна', 'Бриз', 'Волна']) {
            const select = row(page, title).getByTitle('Добавить в плейлист');
            await select.selectOption({ label: 'В дорогу' });
            // The selection shows "＋" again after every choice.
            expect(await select.inputValue()).toBe('');
        }
        await page.locator('.side .nav', { hasText: 'В дорогу' }).click();
        await expect.poll(() => rowTitles(page)).toEqual(['Бриз', 'Волна']);
        // Every row of a playlist view offers removal.
        expect(await page.locator('.tracks .remove-track').count()).toBe(2);

        const asked: string[] = [];
        page.once('dialog', (dialog) => {
            asked.push(dialog.message());
            void dialog.dismiss();
        });
        await page.getByRole('button', { name: 'Удалить плейлист' }).click();
        await expect.poll(() => asked).toEqual(['Удалить плейлист? Музыка останется в библиотеке.']);
        expect(await heading.textContent()).toBe('В дорогу');

        page.once('dialog', (dialog) => void dialog.accept());
        await page.getByRole('button', { name: 'Удалить плейлист' }).click();
        await expect.poll(() => heading.textContent()).toBe('Вся музыка');
        expect(await page.locator('.side .nav', { hasText: 'В дорогу' }).count()).toBe(0);
        expect(await rowTitles(page)).toHaveLength(suite.harness.tracks.length);
    });
});
