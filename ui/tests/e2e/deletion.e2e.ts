// Deleting behind the PIN against the real music service: an artist withdraws an own published track, the operator's
// PIN reset makes the next deletion ask for a new PIN, and the administrator application hands the owner session to
// the player, which then acts as the house owner.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { SERVICE_BASE_URL } from '../../src/generated/buildInfo';
import {
    createPin,
    dismissPinCreation,
    openCabinet,
    PIN_TITLES,
    row,
    rowTitles,
    titledDialog,
    unlockWithPin,
    useHarness,
} from './harness';
import { HOUSE_OWNER_PASSWORD, type MusicService, startMusicService } from './musicService';

const ADMIN_IDENTIFIER = 'com.tarvine.kelvoplay.admin';
const SINGER = { name: 'Певица', login: 'singer', password: 'correct horse', ref: '' };
const PIN_BUTTON = 'button[title="PIN для управления собственными треками"]';

const suite = useHarness();
let service: MusicService;
let houseCount: number;

async function catalogueTitles(): Promise<string[]> {
    const catalog = await service.call<{ tracks: { title: string }[] }>('/catalog');
    return catalog.tracks.map((entry) => entry.title);
}

/** Keeps every text the notice line shows from now on, as `window.__kelvoNotices`. */
async function keepNotices(page: Page): Promise<void> {
    await page.evaluate(() => {
        const seen: string[] = [];
        Object.assign(window, { __kelvoNotices: seen });
        new MutationObserver(() => {
            const text = document.querySelector('.toast span')?.textContent ?? '';
            if (text !== '' && seen.at(-1) !== text) seen.push(text);
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
}

function notices(page: Page): Promise<string[]> {
    return page.evaluate(() => (window as unknown as { __kelvoNotices: string[] }).__kelvoNotices);
}

/** Signs in through the administrator application's cabinet. */
async function signInThroughCabinet(page: Page, login: string, password: string): Promise<void> {
    const panel = await openCabinet(page);
    await panel.getByPlaceholder('Логин латиницей').fill(login);
    await panel.getByPlaceholder('Пароль (от 10 символов)').fill(password);
    await panel.getByRole('button', { name: 'Войти' }).click();
    await expect.poll(() => panel.locator('.panel-status').textContent()).toBe('Вход выполнен');
}

/** Clicks the row's delete control and answers the question with "Удалить". */
async function deleteRow(page: Page, title: string, pin: string): Promise<void> {
    await row(page, title).locator('button.remove-track').click();
    await unlockWithPin(page, pin);
    const question = titledDialog(page, 'Удалить композицию?');
    await question.getByRole('button', { name: 'Удалить' }).click();
    await question.waitFor({ state: 'detached' });
}

beforeAll(async () => {
    service = await startMusicService(suite.harness.pageOrigin);
    houseCount = (await service.publishHouse()).length;

    // An artist with two tracks of her own in a public collection.
    const { token } = await service.call<{ token: string }>('/register', { json: SINGER });
    const collection = await service.call<{ id: string }>('/collection', { token, json: { name: 'Альбом' } });
    for (const title of ['Моя песня', 'Вторая песня']) await service.publish(token, collection.id, title);
});

afterAll(async () => {
    await service?.stop();
});

describe('deleting behind the PIN', () => {
    it('withdraws an artist’s own track; after a PIN reset the next deletion asks for a new PIN', {
        timeout: 90_000,
    }, async () => {
        const { page } = await suite.open({
            tracks: [],
            service: () => service.url,
            hostAnswers: { 'plugin:app|identifier': ADMIN_IDENTIFIER, load_owner_session: null },
        });
        // First start: the creation dialog opens by itself for the anonymous scope.
        await expect
            .poll(() => titledDialog(page, PIN_TITLES.create).locator('p').first().textContent(), { timeout: 15_000 })
            .toBe('Создайте четырёхзначный PIN-код.');
        await dismissPinCreation(page);
        await keepNotices(page);

        // Signing in changes the scope: the account's own creation dialog opens; making the PIN keeps deletion closed.
        await signInThroughCabinet(page, SINGER.login, SINGER.password);
        await titledDialog(page, PIN_TITLES.create).waitFor({ timeout: 15_000 });
        await createPin(page, '1357');
        expect(await page.locator(PIN_BUTTON).textContent()).toBe('🔒 PIN: ••••');
        await page.locator('section.artist-panel .modal-close').click();

        await page.locator('aside.side .nav', { hasText: 'Альбом' }).click();
        await expect.poll(() => rowTitles(page)).toEqual(expect.arrayContaining(['Моя песня', 'Вторая песня']));
        await expect
            .poll(() => row(page, 'Моя песня').locator('button.remove-track').getAttribute('title'))
            .toBe('Удалить трек (ввод PIN)');
        await deleteRow(page, 'Моя песня', '1357');
        // The house prefetch after the sync may speak over it at once; the notice was shown all the same.
        await expect.poll(() => notices(page)).toContain('Композиция снята с публикации');
        expect(await rowTitles(page)).not.toContain('Моя песня');
        expect(await catalogueTitles()).not.toContain('Моя песня');
        expect(await page.locator(PIN_BUTTON).textContent()).toBe('🔓 Удаление разрешено');

        // The operator voids the account's PIN: the next deletion asks for a new one and deletes nothing yet.
        const { token } = await service.call<{ token: string }>('/login', { json: SINGER });
        const { scope } = await service.call<{ scope: string }>('/pin/state', { token });
        await service.admin(['reset-pin', scope]);
        await row(page, 'Вторая песня').locator('button.remove-track').click();
        const renewal = titledDialog(page, PIN_TITLES.create);
        await expect.poll(() => renewal.locator('p').first().textContent()).toBe('Установите новый PIN.');
        await createPin(page, '8642');
        expect(await rowTitles(page)).toContain('Вторая песня');
        await deleteRow(page, 'Вторая песня', '8642');
        await expect.poll(() => catalogueTitles()).not.toContain('Вторая песня');
    });

    it('the administrator application hands the owner session to the player, which then acts as the owner', {
        timeout: 90_000,
    }, async () => {
        const admin = await suite.harness.open({
            tracks: [],
            service: () => service.url,
            hostAnswers: {
                'plugin:app|identifier': ADMIN_IDENTIFIER,
                load_owner_session: null,
                save_owner_session: null,
            },
        });
        let handedOver: { token: string; endpoint: string; expires: number };
        try {
            await dismissPinCreation(admin.page);
            await signInThroughCabinet(admin.page, 'tarvine', HOUSE_OWNER_PASSWORD);
            // The owner's scope asks for a PIN of its own; that can wait.
            await dismissPinCreation(admin.page);
            const panel = admin.page.locator('section.artist-panel');
            await expect.poll(() => panel.locator('b').textContent()).toMatch(/ · Владелец$/);
            const before = Date.now();
            await panel.getByRole('button', { name: 'Открыть сеанс владельца для плеера' }).click();
            await expect
                .poll(() => panel.locator('.panel-status').textContent())
                .toMatch(/^Сеанс владельца открыт до /);
            const calls = (await admin.page.evaluate('window.__kelvoHostCalls')) as {
                name: string;
                args: { session: typeof handedOver };
            }[];
            const saved = calls.find((entry) => entry.name === 'save_owner_session');
            handedOver = saved?.args.session as typeof handedOver;
            expect(handedOver.token).toMatch(/^[0-9a-f]{64}$/);
            expect(handedOver.endpoint).toBe(SERVICE_BASE_URL);
            const twelveHours = 12 * 3600 * 1000;
            expect(handedOver.expires).toBeGreaterThanOrEqual(before + twelveHours);
            expect(handedOver.expires).toBeLessThanOrEqual(Date.now() + twelveHours);
        } finally {
            await admin.close();
        }

        // The player on the same account reads that session from its host and, once the service confirms it, acts as
        // the owner: the house tracks are its own and may be withdrawn.
        const { page } = await suite.open({
            tracks: [],
            service: () => service.url,
            hostAnswers: { load_owner_session: handedOver },
        });
        await expect
            .poll(() => page.locator('aside.side .nav', { hasText: 'Мой аккаунт Tarvine' }).count(), {
                timeout: 15_000,
            })
            .toBe(1);
        await expect.poll(() => page.locator('.tracks .track button.remove-track').count()).toBe(houseCount);
    });
});
