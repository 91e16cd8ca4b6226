// Runs the built page (dist/) in Debian's Chromium with a stand-in for the desktop host: one loopback
// server for the page, one for the host's asset protocol (the audio files, streamed with byte ranges),
// and a bridge global installed before any page script.
import { execFile } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { createReadStream, existsSync } from 'node:fs';
import { mkdtemp, realpath, rm, stat } from 'node:fs/promises';
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, isAbsolute, join, resolve, sep } from 'node:path';
import { promisify } from 'node:util';
import { type BrowserContext, chromium, type Locator, type Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, expect } from 'vitest';
import { SERVICE_BASE_URL } from '../../src/generated/buildInfo';

const run = promisify(execFile);

// The built page; KELVO_E2E_DIST points the tests at another build of it.
const DIST = resolve(
    process.env.KELVO_E2E_DIST ?? resolve(decodeURIComponent(new URL('.', import.meta.url).pathname), '../../../dist'),
);
const STATE_KEY = 'tarvine-player-v2';

const CONTENT_TYPES: Record<string, string> = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.css': 'text/css; charset=utf-8',
    '.json': 'application/json; charset=utf-8',
    '.svg': 'image/svg+xml',
    '.png': 'image/png',
    '.ico': 'image/x-icon',
    '.woff2': 'font/woff2',
    '.mp3': 'audio/mpeg',
    '.wav': 'audio/wav',
};

/** A local track record as the import would have stored it. */
export interface LocalTrack {
    readonly id: string;
    readonly file: string;
    readonly title: string;
    readonly artist: string;
    readonly album: string;
    readonly path: string;
}

/** Stored fields of the player record other than `tracks`. */
export interface StoredSettings {
    readonly lists?: readonly unknown[];
    readonly volume?: number;
    readonly boost?: number;
    readonly votes?: Record<string, number>;
    readonly repeat?: 0 | 1 | 2;
    readonly shuffle?: boolean;
    readonly current?: string;
    readonly position?: number;
}

export interface OpenOptions {
    readonly tracks: readonly LocalTrack[];
    /**
     * Where the page's calls to its music service go: the build names a fixed address, the tests' service listens on
     * a free port. The browser's requests to the built-in address are sent here instead; without it they are refused.
     */
    readonly service?: () => string;
    readonly settings?: StoredSettings;
    /** Installs Playwright's fake clock before the page loads (time still flows until paused). */
    readonly fakeClock?: boolean;
    /**
     * Host commands the stand-in answers, by name (every other command is refused); the calls are kept in the page
     * as `window.__kelvoHostCalls`.
     */
    readonly hostAnswers?: Readonly<Record<string, unknown>>;
}

export interface PlayerSession {
    readonly context: BrowserContext;
    readonly page: Page;
    /** Uncaught exceptions thrown by the page. */
    readonly pageErrors: Error[];
    close(): Promise<void>;
}

export interface AudioStatus {
    readonly src: string;
    readonly currentTime: number;
    readonly duration: number;
    readonly paused: boolean;
    readonly ended: boolean;
    readonly readyState: number;
}

export interface Harness {
    /** The origin the page is served from, e.g. http://127.0.0.1:40123. */
    readonly pageOrigin: string;
    readonly audioDir: string;
    /** Seconds of every generated tone. */
    readonly toneSeconds: number;
    /** Records of the generated files, in import order. */
    readonly tracks: readonly LocalTrack[];
    /** The URL under which the stand-in host streams the file at `path`. */
    assetUrl(path: string): string;
    /** A record whose file is not in the audio folder. */
    missingTrack(title: string): LocalTrack;
    open(options: OpenOptions): Promise<PlayerSession>;
    close(): Promise<void>;
}

function localId(seed: string): string {
    return `local-${createHash('sha256').update(seed).digest('hex').slice(0, 16)}`;
}

function listen(server: Server): Promise<string> {
    return new Promise((done, fail) => {
        server.once('error', fail);
        server.listen(0, '127.0.0.1', () => {
            const { port } = server.address() as AddressInfo;
            done(`http://127.0.0.1:${port}`);
        });
    });
}

function closeServer(server: Server): Promise<void> {
    return new Promise((done) => {
        server.close(() => done());
        server.closeAllConnections();
    });
}

/** The byte range a `Range` header asks for; null to send the whole file, 'unsatisfiable' for a 416. */
function requestedRange(
    header: string | undefined,
    size: number,
): { start: number; end: number } | null | 'unsatisfiable' {
    const match = header === undefined ? null : /^bytes=(\d*)-(\d*)$/.exec(header.trim());
    if (match === null) {
        return null; // absent, or several ranges: the whole file is a valid answer
    }
    const [, first = '', last = ''] = match;
    if (first === '' && last === '') {
        return null;
    }
    if (first === '') {
        const length = Number(last);
        return length === 0 ? 'unsatisfiable' : { start: Math.max(0, size - length), end: size - 1 };
    }
    const start = Number(first);
    const end = last === '' ? size - 1 : Math.min(Number(last), size - 1);
    return start >= size || end < start ? 'unsatisfiable' : { start, end };
}

function serveDist(request: IncomingMessage, response: ServerResponse): void {
    const pathname = decodeURIComponent(new URL(request.url ?? '/', 'http://page').pathname);
    const file = resolve(DIST, `.${pathname === '/' ? '/index.html' : pathname}`);
    if (!file.startsWith(DIST + sep) || !existsSync(file)) {
        response.writeHead(404).end();
        return;
    }
    response.writeHead(200, {
        'Content-Type': CONTENT_TYPES[extname(file)] ?? 'application/octet-stream',
        'Cache-Control': 'no-store',
    });
    createReadStream(file).pipe(response);
}

/** The host's asset protocol: `/<secret>/<URI-encoded absolute path>`, only for files in `folder`. */
function assetHandler(folder: string, secret: string, pageOrigin: () => string) {
    return async (request: IncomingMessage, response: ServerResponse): Promise<void> => {
        response.setHeader('Access-Control-Allow-Origin', pageOrigin());
        response.setHeader('Vary', 'Origin');
        const [, prefix, encoded = ''] = (request.url ?? '').split('/');
        let path = '';
        try {
            path = decodeURIComponent(encoded);
        } catch {
            // an undecodable name is simply not found
        }
        if (prefix !== secret || !isAbsolute(path)) {
            response.writeHead(404).end();
            return;
        }
        let file: string;
        let size: number;
        try {
            file = await realpath(path);
            const info = await stat(file);
            if (!file.startsWith(folder + sep) || !info.isFile()) {
                throw new Error('outside the audio folder');
            }
            size = info.size;
        } catch {
            response.writeHead(404).end();
            return;
        }
        const headers = {
            'Content-Type': CONTENT_TYPES[extname(file)] ?? 'application/octet-stream',
            'Accept-Ranges': 'bytes',
            'Cache-Control': 'no-store',
        };
        const range = requestedRange(request.headers.range, size);
        if (range === 'unsatisfiable') {
            response.writeHead(416, { ...headers, 'Content-Range': `bytes */${size}` }).end();
            return;
        }
        if (range === null) {
            response.writeHead(200, { ...headers, 'Content-Length': String(size) });
            if (request.method === 'HEAD') response.end();
            else createReadStream(file).pipe(response);
            return;
        }
        response.writeHead(206, {
            ...headers,
            'Content-Length': String(range.end - range.start + 1),
            'Content-Range': `bytes ${range.start}-${range.end}/${size}`,
        });
        if (request.method === 'HEAD') response.end();
        else createReadStream(file, { start: range.start, end: range.end }).pipe(response);
    };
}

const TONES = [
    { title: 'Волна', hz: 440 },
    { title: 'Аврора', hz: 330 },
    { title: 'Гроза', hz: 550 },
    { title: 'Бриз', hz: 660 },
];

/** Writes one short tone per entry of TONES into `folder` with sox. */
async function generateTones(folder: string, seconds: number): Promise<LocalTrack[]> {
    return Promise.all(
        TONES.map(async ({ title, hz }, i) => {
            const file = `tone-${hz}.wav`;
            const path = join(folder, file);
            await run('sox', ['-n', '-r', '22050', '-c', '2', path, 'synth', String(seconds), 'sine', String(hz)]);
            return { id: localId(file), file, title, artist: 'Локальная музыка', album: `Тоны ${i + 1}`, path };
        }),
    );
}

function installStandInBridge(arg: {
    assetBase: string;
    key: string;
    seed: string;
    answers: Record<string, unknown>;
}): void {
    const calls: { name: string; args: unknown }[] = [];
    Object.assign(window, { __kelvoHostCalls: calls });
    window.__KELVO__ = {
        invoke: (name, args) => {
            if (!Object.hasOwn(arg.answers, name)) return Promise.reject(`no host command "${name}" in this test`);
            calls.push({ name, args });
            return Promise.resolve(arg.answers[name]);
        },
        convertFileSrc: (path) => arg.assetBase + encodeURIComponent(path),
        listen: () => () => {},
    };
    // The stored record is laid down once; reloads read whatever the page has written since.
    try {
        if (window.localStorage.getItem(arg.key) === null) {
            window.localStorage.setItem(arg.key, arg.seed);
        }
    } catch {
        // documents without storage (about:blank) have nothing to seed
    }
}

export interface Suite {
    readonly harness: Harness;
    /** Opens the page in a fresh context; the suite closes it after the test. */
    open(options: OpenOptions): Promise<PlayerSession>;
}

/** One harness per test file and a fresh session per test; a test fails when its page threw. */
export function useHarness(): Suite {
    let harness: Harness | undefined;
    let session: PlayerSession | undefined;
    beforeAll(async () => {
        harness = await startHarness();
    });
    afterAll(async () => {
        await harness?.close();
    });
    afterEach(async () => {
        const errors = session?.pageErrors.map(String) ?? [];
        await session?.close();
        session = undefined;
        expect(errors).toEqual([]);
    });
    const suite: Suite = {
        get harness() {
            if (harness === undefined) throw new Error('the harness is not started');
            return harness;
        },
        async open(options) {
            session = await suite.harness.open(options);
            return session;
        },
    };
    return suite;
}

export async function startHarness(): Promise<Harness> {
    if (!existsSync(join(DIST, 'index.html'))) {
        throw new Error(`${DIST}/index.html is missing: build the page first (cd ui && npm run build)`);
    }
    const toneSeconds = 10;
    const audioDir = await realpath(await mkdtemp(join(tmpdir(), 'kelvo-e2e-audio-')));
    const secret = randomBytes(8).toString('hex');
    let pageOrigin = '';
    const pageServer = createServer(serveDist);
    const assetServer = createServer((request, response) => {
        assetHandler(audioDir, secret, () => pageOrigin)(request, response).catch(() => response.destroy());
    });
    const [tracks, pageUrl, assetOrigin, browser] = await Promise.all([
        generateTones(audioDir, toneSeconds),
        listen(pageServer),
        listen(assetServer),
        chromium.launch({
            executablePath: '/usr/bin/chromium',
            headless: true,
            args: [
                '--no-sandbox',
                '--disable-gpu',
                '--disable-background-networking',
                '--disable-component-update',
                '--no-first-run',
                '--autoplay-policy=no-user-gesture-required',
            ],
        }),
    ]);
    pageOrigin = pageUrl;
    const assetBase = `${assetOrigin}/${secret}/`;
    const sessions = new Set<PlayerSession>();

    async function open(options: OpenOptions): Promise<PlayerSession> {
        const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
        const page = await context.newPage();
        const pageErrors: Error[] = [];
        page.on('pageerror', (error) => pageErrors.push(error));
        const seed = JSON.stringify({ ...options.settings, tracks: options.tracks });
        await context.addInitScript(installStandInBridge, {
            assetBase,
            key: STATE_KEY,
            seed,
            answers: { ...options.hostAnswers },
        });
        // Without a service of the test's own, the page finds none, whatever else listens on this machine.
        const service = options.service;
        await context.route(`${SERVICE_BASE_URL}/**`, (route) =>
            service === undefined
                ? route.abort('connectionrefused')
                : route.continue({ url: service() + route.request().url().slice(SERVICE_BASE_URL.length) }),
        );
        if (options.fakeClock === true) {
            await page.clock.install();
        }
        await page.goto(pageUrl);
        await page.locator('.shell').waitFor();
        const session: PlayerSession = {
            context,
            page,
            pageErrors,
            close: async () => {
                sessions.delete(session);
                await context.close();
            },
        };
        sessions.add(session);
        return session;
    }

    return {
        pageOrigin,
        audioDir,
        toneSeconds,
        tracks,
        assetUrl: (path) => assetBase + encodeURIComponent(path),
        missingTrack: (title) => ({
            id: localId(title),
            file: 'missing.wav',
            title,
            artist: 'Локальная музыка',
            album: '',
            path: join(audioDir, `missing-${localId(title)}.wav`),
        }),
        open,
        close: async () => {
            await Promise.all([...sessions].map((session) => session.close()));
            await browser.close();
            await Promise.all([closeServer(pageServer), closeServer(assetServer)]);
            await rm(audioDir, { recursive: true, force: true });
        },
    };
}

// What the user sees and touches on the main screen.

export function rows(page: Page): Locator {
    return page.locator('.tracks .track');
}

export function row(page: Page, title: string): Locator {
    return rows(page).filter({ has: page.locator('.track-title', { hasText: title }) });
}

export function rowTitles(page: Page): Promise<string[]> {
    return page
        .locator('.tracks .track .track-title')
        .evaluateAll((buttons) => buttons.map((button) => button.firstChild?.textContent ?? ''));
}

/** Titles of the rows marked as the current track. */
export function selectedTitles(page: Page): Promise<string[]> {
    return page
        .locator('.tracks .track.selected .track-title')
        .evaluateAll((buttons) => buttons.map((button) => button.firstChild?.textContent ?? ''));
}

export function playButton(page: Page): Locator {
    return page.locator('footer button.play');
}

export function footerTitle(page: Page): Locator {
    return page.locator('footer .now strong');
}

export function transport(page: Page, title: 'Следующий' | 'Предыдущий'): Locator {
    return page.locator(`footer .buttons button[title="${title}"]`);
}

export const REPEAT_TITLES = ['Без повтора', 'Повтор трека', 'Повтор списка'] as const;

export function repeatButton(page: Page): Locator {
    return page.locator(REPEAT_TITLES.map((title) => `footer .buttons button[title="${title}"]`).join(', '));
}

export function positionSlider(page: Page): Locator {
    return page.getByRole('slider', { name: 'Позиция' });
}

export function elapsed(page: Page): Locator {
    return page.locator('footer .progress > span').first();
}

/** Chooses "Вся музыка" and waits until the rows of `count` tracks are listed. */
export async function showLibrary(page: Page, count: number): Promise<void> {
    await page.locator('aside.side button.nav', { hasText: 'Вся музыка' }).click();
    await rows(page)
        .nth(count - 1)
        .waitFor();
}

/** The player record as the page last wrote it. */
export function storedRecord(page: Page): Promise<Record<string, unknown>> {
    return page.evaluate((key) => JSON.parse(window.localStorage.getItem(key) ?? 'null'), STATE_KEY);
}

export function audioStatus(page: Page): Promise<AudioStatus> {
    return page.locator('audio').evaluate((audio: HTMLAudioElement) => ({
        src: audio.src,
        currentTime: audio.currentTime,
        duration: audio.duration,
        paused: audio.paused,
        ended: audio.ended,
        readyState: audio.readyState,
    }));
}

/** Counts the media element's `ended` events from now on (read with `endedCount`). */
export async function countEnded(page: Page): Promise<void> {
    await page.locator('audio').evaluate((audio: HTMLAudioElement) => {
        const counter = { ended: 0 };
        Object.assign(window, { __kelvoEnded: counter });
        audio.addEventListener('ended', () => {
            counter.ended += 1;
        });
    });
}

export function endedCount(page: Page): Promise<number> {
    return page.evaluate(() => (window as unknown as { __kelvoEnded?: { ended: number } }).__kelvoEnded?.ended ?? 0);
}

/** Moves the position slider once the source's duration is known (the slider's maximum follows it). */
export async function seekWithSlider(page: Page, seconds: number): Promise<void> {
    const slider = positionSlider(page);
    await page.waitForFunction(
        (min) => Number(document.querySelector('input[aria-label="Позиция"]')?.getAttribute('max')) > min,
        seconds,
    );
    await slider.fill(String(seconds));
}

// The deletion dialogs, built by script above everything else.

export const PIN_TITLES = { create: 'Создание PIN-кода', unlock: 'Разрешить удаление' } as const;

/** The dialog on screen whose heading is `title`. */
export function titledDialog(page: Page, title: string): Locator {
    return page.locator('[role="dialog"][aria-modal="true"]', { has: page.locator('h2', { hasText: title }) });
}

/** Makes a PIN in the creation dialog on screen; resolves once the dialog is gone. */
export async function createPin(page: Page, pin: string): Promise<void> {
    const dialog = titledDialog(page, PIN_TITLES.create);
    for (const field of await dialog.locator('input').all()) await field.fill(pin);
    await dialog.getByRole('button', { name: 'Сохранить PIN' }).click();
    await dialog.waitFor({ state: 'detached', timeout: 10_000 });
}

/** Enters the PIN in the unlock dialog on screen. */
export async function unlockWithPin(page: Page, pin: string): Promise<void> {
    const dialog = titledDialog(page, PIN_TITLES.unlock);
    await dialog.locator('input').fill(pin);
    await dialog.getByRole('button', { name: 'Разблокировать' }).click();
    await dialog.waitFor({ state: 'detached', timeout: 10_000 });
}

/** The creation dialog that opens by itself at the first start with a service: waited for, then cancelled. */
export async function dismissPinCreation(page: Page): Promise<void> {
    const dialog = titledDialog(page, PIN_TITLES.create);
    await dialog.waitFor({ timeout: 15_000 });
    await dialog.getByRole('button', { name: 'Отмена' }).click();
    await dialog.waitFor({ state: 'detached' });
}

/** Opens the account cabinet from the sidebar; its panel. */
export async function openCabinet(page: Page): Promise<Locator> {
    await page.locator('aside.side .nav', { hasText: /Мои подписки|Мой аккаунт Tarvine/ }).click();
    const panel = page.locator('section.artist-panel');
    await panel.waitFor();
    return panel;
}
