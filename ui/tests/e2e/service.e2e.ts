// The page's origin talking to the real music service in a real browser: what the browser itself decides
// (preflights, reading error answers, playing cross-origin audio into Web Audio) holds for every kind of call the
// player makes.
import { readFile } from 'node:fs/promises';
import { resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type PlayerSession, useHarness } from './harness';
import { type MusicService, startMusicService } from './musicService';

const REPOSITORY = resolve(decodeURIComponent(new URL('.', import.meta.url).pathname), '../../..');

interface ManifestEntry {
    readonly file: string;
}

interface Answer {
    readonly status: number;
    readonly body: unknown;
}

const suite = useHarness();
let session: PlayerSession;
let service: MusicService;
let manifest: ManifestEntry[];

/** A fetch from the page, as the player's service client sends it. */
function call(
    page: Page,
    path: string,
    init: { method?: string; token?: string; json?: unknown } = {},
): Promise<Answer> {
    return page.evaluate(
        async ({ url, method, token, json }) => {
            const headers: Record<string, string> = {};
            if (token !== undefined) {
                headers.Authorization = `Bearer ${token}`;
            }
            if (json !== undefined) {
                headers['Content-Type'] = 'application/json';
            }
            const response = await fetch(url, {
                method: method ?? 'GET',
                headers,
                body: json === undefined ? null : JSON.stringify(json),
                cache: 'no-store',
            });
            return { status: response.status, body: await response.json() };
        },
        { url: service.url + path, method: init.method, token: init.token, json: init.json },
    );
}

beforeAll(async () => {
    session = await suite.harness.open({ tracks: [] });
    const origin = await session.page.evaluate(() => location.origin);
    service = await startMusicService(origin);
    await service.admin(['create-owner', '--login', 'tarvine', '--password-stdin'], 'a long enough password\n');
    const manifestPath = resolve(REPOSITORY, 'ui/public/music/manifest.json');
    manifest = JSON.parse(await readFile(manifestPath, 'utf8')) as ManifestEntry[];
    await service.admin(['publish-house', '--manifest', manifestPath, '--music', resolve(REPOSITORY, 'music')]);
});

afterAll(async () => {
    await session?.close();
    await service?.stop();
});

describe('the music service seen from the page', () => {
    it('answers the catalogue with every demo house track under its built-in file name', async () => {
        const answer = await call(session.page, '/catalog');
        expect(answer.status).toBe(200);
        const catalogue = answer.body as { tracks: { filename: string; protected: number; collection_id: string }[] };
        expect(catalogue.tracks.map((track) => track.filename)).toEqual(manifest.map((entry) => entry.file));
        expect(catalogue.tracks.every((track) => track.protected === 1 && track.collection_id === 'tarvine')).toBe(
            true,
        );
    });

    it('lets the page register, sign in and read its account through preflighted calls', async () => {
        const account = { name: 'Певица', login: 'singer', password: 'correct horse', ref: '' };
        const registered = await call(session.page, '/register', { method: 'POST', json: account });
        expect(registered.status).toBe(200);
        const token = (registered.body as { token: string }).token;
        const me = await call(session.page, '/me', { token });
        expect(me).toMatchObject({ status: 200, body: { name: 'Певица', role: 'free' } });
        const pin = await call(session.page, '/pin/state', { token });
        expect(pin.body).toMatchObject({ scope: expect.stringMatching(/^acct:/), version: 1 });
        const collection = await call(session.page, '/collection', { method: 'POST', token, json: { name: 'Альбом' } });
        expect(collection.status).toBe(200);
    });

    it('lets the page read the text of every refusal', async () => {
        const wrong = await call(session.page, '/login', {
            method: 'POST',
            json: { name: '', login: 'singer', password: 'wrong horse!', ref: '' },
        });
        expect(wrong).toEqual({ status: 401, body: { error: 'Неверный логин или пароль' } });
        const unsigned = await call(session.page, '/vote', { method: 'POST', json: { id: 'x' } });
        expect(unsigned.status).toBe(401);
        expect((unsigned.body as { error: string }).error).not.toBe('');
        const withdrawal = await call(session.page, '/track', {
            method: 'DELETE',
            token: 'f'.repeat(64),
            json: { id: 'x', pinVersion: 1 },
        });
        expect(withdrawal.status).toBe(401);
    });

    it('plays a house track through Web Audio with sound, not the silence of a refused cross-origin source', async () => {
        const answer = await call(session.page, '/catalog');
        const id = (answer.body as { tracks: { id: string }[] }).tracks[0]?.id;
        const loudest = await session.page.evaluate(async (url) => {
            const audio = new Audio();
            audio.crossOrigin = 'anonymous';
            audio.src = url;
            const context = new AudioContext();
            const analyser = context.createAnalyser();
            context.createMediaElementSource(audio).connect(analyser);
            analyser.connect(context.destination);
            await audio.play();
            const samples = new Float32Array(analyser.fftSize);
            let peak = 0;
            for (let round = 0; round < 40 && peak < 0.01; round++) {
                await new Promise((done) => setTimeout(done, 50));
                analyser.getFloatTimeDomainData(samples);
                for (const sample of samples) {
                    peak = Math.max(peak, Math.abs(sample));
                }
            }
            audio.pause();
            await context.close();
            return peak;
        }, `${service.url}/audio/${id}`);
        expect(loudest).toBeGreaterThan(0.01);
    });
});
