// The account cabinet against the real music service: registering, signing out and in, a collection, publishing three
// files of which the service refuses the second, a test order the operator confirms, and a vote once signed in.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { dismissPinCreation, openCabinet, row, rowTitles, useHarness } from './harness';
import { type MusicService, mp3Excerpt, startMusicService } from './musicService';

const ARTIST = { name: 'Новая Певица', login: 'newsinger', password: 'a good long password' };

const suite = useHarness();
let service: MusicService;
let mp3: Buffer;

function status(page: Page): Promise<string | null> {
    return page.locator('section.artist-panel .panel-status').textContent();
}

beforeAll(async () => {
    service = await startMusicService(suite.harness.pageOrigin);
    mp3 = await mp3Excerpt();
});

afterAll(async () => {
    await service?.stop();
});

describe('the account cabinet', () => {
    it('registers, signs out and in, publishes with progress, and orders a plan the operator confirms', {
        timeout: 90_000,
    }, async () => {
        const { page } = await suite.open({ tracks: [], service: () => service.url });
        page.on('dialog', (dialog) => void dialog.accept());
        await dismissPinCreation(page);

        // Register: the new account's PIN scope asks for a PIN of its own, which can wait.
        const panel = await openCabinet(page);
        // The service simulates payments, so the test-mode note stays.
        await expect.poll(() => panel.textContent()).toContain('Локальный тестовый режим');
        await panel.getByPlaceholder('Имя автора (регистрация)').fill(ARTIST.name);
        await panel.getByPlaceholder('Логин латиницей').fill(ARTIST.login);
        await panel.getByPlaceholder('Пароль (от 10 символов)').fill('short');
        await panel.getByRole('button', { name: 'Зарегистрироваться' }).click();
        // A password the service refuses: the form keeps what was typed.
        await expect.poll(() => status(page)).toMatch(/^Error: /);
        expect(await panel.getByPlaceholder('Логин латиницей').inputValue()).toBe(ARTIST.login);
        await panel.getByPlaceholder('Пароль (от 10 символов)').fill(ARTIST.password);
        await panel.getByRole('button', { name: 'Зарегистрироваться' }).click();
        await expect.poll(() => status(page), { timeout: 15_000 }).toBe('Аккаунт создан');
        await dismissPinCreation(page);
        await expect.poll(() => panel.locator('.profile b').textContent()).toBe(`${ARTIST.name} · Free`);

        // Signed out, the page is back in the anonymous scope, which still has no PIN.
        await panel.getByRole('button', { name: 'Выйти' }).click();
        await dismissPinCreation(page);
        await panel.getByPlaceholder('Логин латиницей').fill(ARTIST.login);
        await panel.getByPlaceholder('Пароль (от 10 символов)').fill(ARTIST.password);
        await panel.getByRole('button', { name: 'Войти' }).click();
        await expect.poll(() => status(page), { timeout: 15_000 }).toBe('Вход выполнен');
        await dismissPinCreation(page);

        // A collection, then three files into it; the service refuses the second, which is no MP3 inside.
        await panel.getByPlaceholder('Название нового сборника').fill('  Дебют  ');
        await panel.getByRole('button', { name: 'Создать сборник' }).click();
        await expect.poll(() => panel.getByLabel('Сборник').locator('option').allTextContents()).toEqual(['Дебют']);
        await panel.getByLabel('Файлы MP3').setInputFiles([
            { name: 'Первая 320.mp3', mimeType: 'audio/mpeg', buffer: mp3 },
            { name: 'Вторая.mp3', mimeType: 'audio/mpeg', buffer: Buffer.from('not an mp3 at all') },
            { name: 'Третья.mp3', mimeType: 'audio/mpeg', buffer: mp3 },
        ]);
        // The progress shows only while a file is sent, which on loopback can be shorter than a poll's interval:
        // the page itself notes whether it ever appeared.
        const sawProgress = page.evaluate(
            () =>
                new Promise<boolean>((resolve) => {
                    const observer = new MutationObserver(() => {
                        if (document.querySelector('.upload-progress progress') !== null) {
                            observer.disconnect();
                            resolve(true);
                        }
                    });
                    observer.observe(document.body, { childList: true, subtree: true });
                    setTimeout(() => {
                        observer.disconnect();
                        resolve(false);
                    }, 20_000);
                }),
        );
        await panel.getByRole('button', { name: 'Опубликовать' }).click();
        expect(await sawProgress).toBe(true);
        await expect.poll(() => status(page), { timeout: 20_000 }).toMatch(/^Error: /);
        await page.screenshot({ path: `${process.env.KELVO_E2E_ARTIFACTS ?? '/tmp'}/cabinet.png` });
        expect(await panel.locator('.artist-track', { hasText: 'Первая' }).count()).toBe(1);
        expect(await panel.locator('.artist-track', { hasText: 'Третья' }).count()).toBe(0);
        const catalogue = await service.call<{ tracks: { title: string }[] }>('/catalog');
        expect(catalogue.tracks.map((entry) => entry.title)).toEqual(['Первая']);

        // A test order; once the operator confirms it, the 15 s refresh shows the plan.
        await panel.getByRole('button', { name: 'Тестовый счёт' }).first().click();
        await expect.poll(() => status(page)).toMatch(/^Тестовый счёт \S{8} создан/);
        const orders = await service.call<{ id: string }[]>('/orders', {
            token: (await service.call<{ token: string }>('/login', { json: ARTIST })).token,
        });
        await service.admin(['confirm-order', orders[0]?.id as string]);
        await expect
            .poll(() => panel.locator('.profile b').textContent(), { timeout: 20_000 })
            .toBe(`${ARTIST.name} · Artist`);

        // Closing the cabinet syncs the library: the published track is there, and a vote reaches the service.
        await panel.locator('.modal-close').click();
        await page.locator('aside.side .nav', { hasText: 'Дебют' }).click();
        await expect.poll(() => rowTitles(page)).toEqual(['Первая']);
        await row(page, 'Первая').locator('button.vote').click();
        await expect.poll(() => row(page, 'Первая').locator('button.vote span').textContent()).toBe('1');

        const again = await openCabinet(page);
        await again.getByRole('button', { name: 'Выйти' }).click();
        await again.getByPlaceholder('Логин латиницей').waitFor();
    });
});
