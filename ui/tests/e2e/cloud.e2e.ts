// The page with its music service: the house collection appears from the real service, is prefetched into the
// offline cache, plays with sound through the player's gain chain, and keeps playing once the service is gone, at
// once and after a restart.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { audioStatus, dismissPinCreation, row, rowTitles, showLibrary, useHarness } from './harness';
import { type MusicService, startMusicService } from './musicService';

const suite = useHarness();
let service: MusicService;
let houseTitles: string[];

/** Listens to what leaves the player's limiter, the last node before the speakers. */
function tapTheLimiter(): void {
    const connect = AudioNode.prototype.connect as (this: AudioNode, ...args: unknown[]) => AudioNode;
    AudioNode.prototype.connect = function (this: AudioNode, ...args: unknown[]) {
        if (this instanceof DynamicsCompressorNode && args[0] instanceof AudioDestinationNode) {
            const analyser = this.context.createAnalyser();
            connect.call(this, analyser);
            Object.assign(window, { __kelvoLimiterOutput: analyser });
        }
        return connect.apply(this, args);
    } as typeof AudioNode.prototype.connect;
}

/** The loudest sample leaving the limiter within two seconds. */
function loudestOutput(page: Page): Promise<number> {
    return page.evaluate(async () => {
        const analyser = (window as unknown as { __kelvoLimiterOutput?: AnalyserNode }).__kelvoLimiterOutput;
        if (analyser === undefined) return 0;
        const samples = new Float32Array(analyser.fftSize);
        let peak = 0;
        for (let round = 0; round < 40 && peak < 0.01; round++) {
            await new Promise((done) => setTimeout(done, 50));
            analyser.getFloatTimeDomainData(samples);
            for (const sample of samples) peak = Math.max(peak, Math.abs(sample));
        }
        return peak;
    });
}

/** Starts the row's track and checks that it plays with sound from a source that passes `source`. */
async function playsWithSound(page: Page, title: string, source: RegExp): Promise<void> {
    await row(page, title).locator('.track-title').click();
    await expect.poll(async () => (await audioStatus(page)).src).toMatch(source);
    await expect.poll(async () => (await audioStatus(page)).currentTime, { timeout: 10_000 }).toBeGreaterThan(0.3);
    expect(await loudestOutput(page)).toBeGreaterThan(0.01);
}

function statusLine(page: Page): Promise<string | null> {
    return page.locator('aside.side .local').evaluate((block) => block.firstChild?.nextSibling?.textContent ?? null);
}

beforeAll(async () => {
    service = await startMusicService(suite.harness.pageOrigin);
    houseTitles = (await service.publishHouse()).map((entry) => entry.title);

    // One track of another artist in a public collection, never prefetched: the first part of a house file, so its
    // bytes are its own.
    const account = { name: 'Певица', login: 'singer', password: 'correct horse', ref: '' };
    const { token } = await service.call<{ token: string }>('/register', { json: account });
    const collection = await service.call<{ id: string }>('/collection', { token, json: { name: 'Альбом' } });
    await service.publish(token, collection.id, 'Чужая песня');
});

afterAll(async () => {
    await service?.stop();
});

describe('the house collection from the service', () => {
    it('appears, is kept for offline listening, plays with sound, and still plays once the service is gone', async () => {
        const session = await suite.open({ tracks: [], service: () => service.url });
        const { page } = session;
        await page.addInitScript(tapTheLimiter);
        await page.reload();
        // With the service there and no PIN made yet, the PIN creation dialog opens first; it can wait.
        await dismissPinCreation(page);

        // Online: the house view fills with the published tracks, the public collection joins the sidebar.
        await expect.poll(() => rowTitles(page), { timeout: 15_000 }).toHaveLength(houseTitles.length);
        expect((await rowTitles(page)).sort()).toEqual([...houseTitles].sort());
        expect(await page.locator('aside.side .nav').filter({ hasText: 'Альбом' }).count()).toBe(1);
        expect(await statusLine(page)).toBe('Сервер подключён');
        await expect
            .poll(() => page.locator('.toast span').textContent(), { timeout: 20_000 })
            .toBe(`Tarvine: сохранено для офлайн ${houseTitles.length} треков`);
        await showLibrary(page, houseTitles.length + 1);
        expect(await rowTitles(page)).toContain('Чужая песня');
        await playsWithSound(page, houseTitles[0] as string, /^(blob:|http:\/\/127\.0\.0\.1:\d+\/audio\/)/);

        // The service goes away: the prefetched house tracks play from the cache at once, before any sync notices.
        await service.stop();
        await playsWithSound(page, houseTitles[2] as string, /^blob:/);

        // Offline: after a restart without the service every house track is listed and plays from the cache;
        // the other artist's track, never cached, is gone.
        await page.reload();
        await expect.poll(() => rowTitles(page), { timeout: 15_000 }).toHaveLength(houseTitles.length);
        expect(await statusLine(page)).toBe('Локальная библиотека');
        await showLibrary(page, houseTitles.length);
        expect(await rowTitles(page)).not.toContain('Чужая песня');
        await playsWithSound(page, houseTitles[1] as string, /^blob:/);
    });
});
