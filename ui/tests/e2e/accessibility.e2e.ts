// The page for screen readers and the keyboard: axe-core over the main screen, the track card and every dialog; the
// track list walked with the keys in a long library; the polite announcement of a new track.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import type { AxeResults, RunOptions } from 'axe-core';
import type { Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
    createPin,
    footerTitle,
    type LocalTrack,
    openCabinet,
    PIN_TITLES,
    playButton,
    row,
    showLibrary,
    titledDialog,
    transport,
    unlockWithPin,
    useHarness,
} from './harness';
import { type MusicService, startMusicService } from './musicService';

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
/** Impacts that fail the test; moderate and minor findings are printed only. */
const BLOCKING = new Set(['critical', 'serious']);

const suite = useHarness();
let service: MusicService;

beforeAll(async () => {
    service = await startMusicService(suite.harness.pageOrigin);
});

afterAll(async () => {
    await service?.stop();
});

interface Finding {
    readonly screen: string;
    readonly id: string;
    readonly impact: string;
    readonly targets: readonly string[];
}

/** Runs axe-core over the whole page, or over `part` of it; every violation with its rule id and targets. */
async function axeFindings(page: Page, screen: string, part?: Locator): Promise<Finding[]> {
    if (!(await page.evaluate(() => 'axe' in window))) {
        await page.addScriptTag({ content: AXE_SOURCE });
    }
    const element = part === undefined ? null : await part.elementHandle();
    const options: RunOptions = { resultTypes: ['violations'] };
    const violations = await page.evaluate(
        async ([context, options]) => {
            const axe = (window as unknown as { axe: { run(c: Node, o: RunOptions): Promise<AxeResults> } }).axe;
            const results = await axe.run(context ?? document, options);
            return results.violations.map((violation) => ({
                id: violation.id,
                impact: violation.impact ?? 'unknown',
                targets: violation.nodes.map((node) => node.target.join(' ')),
            }));
        },
        [element, options] as const,
    );
    return violations.map((violation) => ({ screen, ...violation }));
}

/** Prints every finding, for the record; the blocking ones fail the test. */
function blocking(findings: readonly Finding[]): Finding[] {
    for (const finding of findings) {
        console.info(`axe ${finding.screen}: ${finding.impact} ${finding.id} at ${finding.targets.join(', ')}`);
    }
    return findings.filter((finding) => BLOCKING.has(finding.impact));
}

/** The local tracks of a long library: the four tones first by title, then `fillers` records without files. */
function longLibrary(fillers: number): LocalTrack[] {
    const extra = Array.from({ length: fillers }, (_, i) =>
        suite.harness.missingTrack(`Трек ${String(i + 1).padStart(5, '0')}`),
    );
    return [...suite.harness.tracks, ...extra];
}

interface ActiveRow {
    /** Whether the grid itself has the focus. */
    readonly focused: boolean;
    /** The active row's place in the grid, from 1; 0 when none is drawn. */
    readonly rowIndex: number;
    readonly title: string;
    /** Whether the active row lies wholly inside the scrolling main area. */
    readonly inView: boolean;
}

function activeRow(page: Page): Promise<ActiveRow> {
    return page.evaluate(() => {
        const grid = document.querySelector('[role="grid"]');
        const id = grid?.getAttribute('aria-activedescendant') ?? '';
        const active = id === '' ? null : document.getElementById(id);
        const view = document.querySelector('main')?.getBoundingClientRect();
        const box = active?.getBoundingClientRect();
        return {
            focused: grid !== null && document.activeElement === grid,
            rowIndex: Number(active?.getAttribute('aria-rowindex') ?? 0),
            title: active?.querySelector('.track-title')?.firstChild?.textContent ?? '',
            // Within a pixel: layout positions have fractions.
            inView: box !== undefined && view !== undefined && box.top >= view.top - 1 && box.bottom <= view.bottom + 1,
        };
    });
}

function announcement(page: Page): Promise<string | null> {
    return page.locator('[aria-live="polite"].visually-hidden').textContent();
}

describe('axe-core', () => {
    it('finds nothing critical or serious on the main screen, the track card and every dialog', {
        timeout: 60_000,
    }, async () => {
        // An account with a collection, signed in from the start: the cabinet shows all it has.
        const { token } = await service.call<{ token: string }>('/register', {
            json: { name: 'Слушатель', login: 'listener', password: 'a long enough password', ref: '' },
        });
        await service.call('/collection', { token, json: { name: 'Первый' } });
        const { page } = await suite.open({
            tracks: suite.harness.tracks,
            settings: { lists: [{ id: 'pl-road', name: 'В дорогу', ids: [] }] },
            service: () => service.url,
            hostAnswers: { load_account_token: token, save_account_token: null },
        });
        const findings: Finding[] = [];

        // The account's first start with a service asks for a PIN.
        const creation = titledDialog(page, PIN_TITLES.create);
        await creation.waitFor({ timeout: 15_000 });
        findings.push(...(await axeFindings(page, 'PIN creation', creation)));
        await createPin(page, '2468');

        await showLibrary(page, suite.harness.tracks.length);
        findings.push(...(await axeFindings(page, 'main screen')));

        await row(page, 'Бриз').locator('.info').click();
        const card = page.getByRole('dialog', { name: 'Карточка композиции' });
        await card.waitFor();
        findings.push(...(await axeFindings(page, 'track card', card)));
        await page.keyboard.press('Escape');
        await card.waitFor({ state: 'detached' });

        // Removing a local track asks for the PIN, then asks the question.
        await row(page, 'Бриз').locator('button.remove-track').click();
        const unlock = titledDialog(page, PIN_TITLES.unlock);
        await unlock.waitFor();
        findings.push(...(await axeFindings(page, 'PIN unlock', unlock)));
        await unlockWithPin(page, '2468');
        const question = titledDialog(page, 'Удалить композицию?');
        await question.waitFor();
        findings.push(...(await axeFindings(page, 'delete question', question)));
        await question.getByRole('button', { name: 'Отмена' }).click();
        await question.waitFor({ state: 'detached' });

        // The cabinet with the account's profile, plans, collection and partner programme, then signed out.
        const cabinet = await openCabinet(page);
        await cabinet.getByLabel('Файлы MP3').waitFor();
        findings.push(...(await axeFindings(page, 'cabinet profile', cabinet)));
        await cabinet.getByRole('button', { name: 'Выйти' }).click();
        await cabinet.getByPlaceholder('Логин латиницей').waitFor();
        findings.push(...(await axeFindings(page, 'cabinet sign-in', cabinet)));

        expect(blocking(findings)).toEqual([]);
    });
});

describe('the track list from the keyboard', () => {
    it('moves the active row with the arrows, Home, End and the page keys, keeps it in view, and plays it with Enter', {
        timeout: 30_000,
    }, async () => {
        const tracks = longLibrary(596);
        const { page } = await suite.open({ tracks, settings: { current: tracks[0]?.id as string } });
        await page.locator('aside.side .nav', { hasText: 'Вся музыка' }).click();
        const grid = page.getByRole('grid', { name: 'Композиции' });
        await expect.poll(() => grid.getAttribute('aria-rowcount')).toBe(String(tracks.length));
        // The track restored at start-up is no change: nothing is announced.
        expect(await announcement(page)).toBe('');

        // Tabbing in from the sort choice lands on the grid, its first row active.
        await page.getByRole('combobox', { name: 'Сортировка' }).focus();
        await page.keyboard.press('Tab');
        await expect.poll(() => activeRow(page)).toMatchObject({ focused: true, rowIndex: 1, title: 'Аврора' });
        // Taking the focus leaves the view where it was.
        await expect.poll(() => page.locator('main').evaluate((main) => main.scrollTop)).toBe(0);
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('ArrowUp');
        await expect.poll(() => activeRow(page)).toMatchObject({ rowIndex: 2, title: 'Бриз', inView: true });

        await page.keyboard.press('PageDown');
        const paged = await activeRow(page);
        expect(paged.rowIndex).toBeGreaterThan(3);
        expect(paged.inView).toBe(true);
        await page.keyboard.press('PageDown');
        await expect.poll(async () => (await activeRow(page)).rowIndex).toBe(2 * paged.rowIndex - 2);
        expect((await activeRow(page)).inView).toBe(true);

        await page.keyboard.press('End');
        await expect
            .poll(() => activeRow(page))
            .toEqual({ focused: true, rowIndex: tracks.length, title: 'Трек 00596', inView: true });
        await page.keyboard.press('PageUp');
        expect((await activeRow(page)).inView).toBe(true);
        await page.keyboard.press('Home');
        await expect.poll(() => activeRow(page)).toMatchObject({ rowIndex: 1, title: 'Аврора', inView: true });

        // Enter plays the active row and announces it; the position's ticks announce nothing more.
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('Enter');
        await expect.poll(() => footerTitle(page).textContent()).toBe('Бриз');
        await expect.poll(() => playButton(page).textContent()).toBe('Ⅱ');
        await expect.poll(() => announcement(page)).toBe('Играет: Бриз — Локальная музыка');
        expect((await activeRow(page)).focused).toBe(true);
        const changes = await page.locator('[aria-live="polite"].visually-hidden').evaluate(
            (region) =>
                new Promise<number>((done) => {
                    let count = 0;
                    const observer = new MutationObserver((records) => {
                        count += records.length;
                    });
                    observer.observe(region, { childList: true, characterData: true, subtree: true });
                    setTimeout(() => {
                        observer.disconnect();
                        done(count);
                    }, 1200);
                }),
        );
        expect(changes).toBe(0);

        // Space still pauses from the list; the next track is announced.
        await page.keyboard.press('Space');
        await expect.poll(() => playButton(page).textContent()).toBe('▶');
        await transport(page, 'Следующий').click();
        await expect.poll(() => announcement(page)).toBe('Играет: Волна — Локальная музыка');
    });
});
