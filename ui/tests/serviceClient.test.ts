// The service client: the one request operation, the catalogue's sync and storage, and votes.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cabinet, closeCabinet } from '../src/player/features/cabinet';
import { SIGN_UP_TO_VOTE, voteFor } from '../src/player/features/votes';
import { votes } from '../src/player/state/derived';
import { notice, showNotice } from '../src/player/state/noticeState';
import { sortKey } from '../src/player/state/screenState';
import { accountToken } from '../src/service/account';
import { NOT_CONFIGURED, SERVICE_BASE_URL, ServiceRefusal, serviceRequest, serviceUpload } from '../src/service/client';
import {
    CATALOG_KEY,
    type CloudCatalog,
    cloudCatalog,
    cloudTrackRecords,
    EMPTY_CATALOG,
    loadStoredCatalog,
    readCatalog,
    serverConnected,
    syncCatalog,
    voteOnService,
} from '../src/service/cloudCatalog';

import { answering, memoryStorage } from './fakes';

const BASE = 'http://service.test';

const CATALOG: CloudCatalog = {
    tracks: [
        { id: 's1', filename: 'a.mp3', collection_id: 'tarvine', protected: 1, bytes: 3, sha256: 'aa', votes: 2 },
        { id: 's2', filename: 'b.mp3', collection_id: 'pub', bytes: 4, sha256: 'bb', votes: 0 },
    ],
    collections: [{ id: 'pub', name: 'Публичный' }],
    hiddenTarvine: [],
};

afterEach(() => {
    cloudCatalog.value = EMPTY_CATALOG;
    serverConnected.value = false;
});

describe('serviceRequest', () => {
    it('sends the token and a JSON body only when there is one, and answers the parsed body', async () => {
        const fetchImpl = answering(200, { ok: true });
        await expect(
            serviceRequest('/vote', { baseUrl: BASE, fetchImpl, method: 'POST', token: 't0k', body: { id: 'x' } }),
        ).resolves.toEqual({ ok: true });
        await serviceRequest('/catalog', { baseUrl: BASE, fetchImpl, token: '' });
        const form = new FormData();
        form.set('title', 'T');
        await serviceRequest('/upload', { baseUrl: BASE, fetchImpl, method: 'POST', token: 't', body: form });

        const [voteUrl, vote] = fetchImpl.mock.calls[0] ?? [];
        expect(voteUrl).toBe(`${BASE}/vote`);
        expect(vote).toMatchObject({
            method: 'POST',
            headers: { Authorization: 'Bearer t0k', 'Content-Type': 'application/json' },
            body: '{"id":"x"}',
        });
        expect(fetchImpl.mock.calls[1]?.[1]).toMatchObject({ method: 'GET', headers: {} });
        expect(fetchImpl.mock.calls[1]?.[1]).not.toHaveProperty('body');
        expect(fetchImpl.mock.calls[2]?.[1]).toMatchObject({ headers: { Authorization: 'Bearer t' }, body: form });
        for (const [, init] of fetchImpl.mock.calls) expect(init?.signal).toBeInstanceOf(AbortSignal);
    });

    it.each([
        ['the answer’s error text', 403, { error: 'Это не ваш сборник' }, 'Это не ваш сборник'],
        ['the status when the answer has no text', 500, { error: '' }, '500'],
        ['the status when the answer has no error', 404, {}, '404'],
    ])('fails with %s', async (_, status, body, message) => {
        const call = serviceRequest('/me', { baseUrl: BASE, fetchImpl: answering(status, body) });
        await expect(call).rejects.toThrow(new ServiceRefusal(message, status));
        await expect(call).rejects.toMatchObject({ status });
    });

    it('gives up a call that takes longer than its time, on the page’s clock', async () => {
        vi.useFakeTimers();
        try {
            const hanging = vi.fn<typeof fetch>(
                (_, init) =>
                    new Promise((_resolve, reject) =>
                        init?.signal?.addEventListener('abort', () => reject(init.signal?.reason)),
                    ),
            );
            const call = serviceRequest('/pin/state', { baseUrl: BASE, fetchImpl: hanging, timeoutMs: 8000 });
            const settled = expect(call).rejects.toMatchObject({ name: 'TimeoutError' });
            await vi.advanceTimersByTimeAsync(7999);
            expect(hanging.mock.calls[0]?.[1]?.signal?.aborted).toBe(false);
            await vi.advanceTimersByTimeAsync(1);
            await settled;
        } finally {
            vi.useRealTimers();
        }
    });

    it('gives up an upload after 30 s without progress, each step of progress starting the time again', async () => {
        vi.useFakeTimers();
        try {
            const progress: ((event: Partial<ProgressEvent>) => void)[] = [];
            const aborted = vi.fn();
            const request = {
                open: vi.fn(),
                setRequestHeader: vi.fn(),
                addEventListener: vi.fn(),
                abort: aborted,
                send: vi.fn(),
                upload: {
                    addEventListener: (_: string, listener: (event: Partial<ProgressEvent>) => void) =>
                        progress.push(listener),
                },
            };
            const seen: number[] = [];
            const upload = serviceUpload('/upload', new FormData(), {
                baseUrl: BASE,
                token: 't',
                onProgress: (sent) => seen.push(sent),
                makeRequest: () => request as unknown as XMLHttpRequest,
            });
            const settled = expect(upload).rejects.toMatchObject({ name: 'TimeoutError' });
            await vi.advanceTimersByTimeAsync(29_000);
            for (const listener of progress) listener({ loaded: 10, total: 20, lengthComputable: true });
            await vi.advanceTimersByTimeAsync(29_000);
            expect(aborted).not.toHaveBeenCalled();
            await vi.advanceTimersByTimeAsync(1000);
            await settled;
            expect(aborted).toHaveBeenCalled();
            expect(seen).toEqual([10]);
            expect(request.setRequestHeader).toHaveBeenCalledWith('Authorization', 'Bearer t');
        } finally {
            vi.useRealTimers();
        }
    });

    it('fails on an answer that is no JSON, and without an address before sending anything', async () => {
        await expect(serviceRequest('/me', { baseUrl: BASE, fetchImpl: answering(200, '<html>') })).rejects.toThrow(
            SyntaxError,
        );
        const fetchImpl = answering(200, {});
        await expect(serviceRequest('/me', { baseUrl: '', fetchImpl })).rejects.toThrow(new Error(NOT_CONFIGURED));
        expect(fetchImpl).not.toHaveBeenCalled();
    });
});

describe('the catalogue', () => {
    it.each([
        ['no tracks', { collections: [] }],
        ['tracks that are no list', { tracks: {} }],
        ['an entry without an id', { tracks: [{ filename: 'a.mp3' }] }],
        ['an entry whose bytes are no number', { tracks: [{ id: 's1', bytes: '3' }] }],
        ['collections that are no list', { tracks: [], collections: 'pub' }],
        ['not an object', [1, 2]],
    ])('is not read from an answer with %s', (_, value) => {
        expect(readCatalog(value)).toBeNull();
    });

    it('keeps what the service sent and fills the lists it left out', () => {
        expect(readCatalog({ tracks: [{ id: 's1', extra: 1 }] })).toEqual({
            tracks: [{ id: 's1', extra: 1 }],
            collections: [],
            hiddenTarvine: [],
        });
    });

    it.each([
        ['nothing stored', {}],
        ['a text that is no JSON', { [CATALOG_KEY]: '{"tracks": [' }],
        ['JSON that is no catalogue', { [CATALOG_KEY]: '{"tracks": 3}' }],
    ])('starts empty with %s', (_, stored) => {
        expect(loadStoredCatalog(memoryStorage(stored))).toEqual(EMPTY_CATALOG);
    });

    it('takes a good answer, stores its text and marks the service reachable', async () => {
        const storage = memoryStorage();
        await syncCatalog({ baseUrl: BASE, storage, fetchImpl: answering(200, CATALOG) });
        expect(cloudCatalog.value).toEqual(CATALOG);
        expect(serverConnected.value).toBe(true);
        expect(loadStoredCatalog(storage)).toEqual(CATALOG);
    });

    it.each([
        ['an unreachable service', vi.fn<typeof fetch>(async () => Promise.reject(new TypeError('Failed to fetch')))],
        ['a refusal', answering(503, { error: 'busy' })],
        ['an answer of the wrong shape', answering(200, { tracks: [{ id: 's1', bytes: 'many' }] })],
    ])('keeps the catalogue it had after %s', async (_, fetchImpl) => {
        const storage = memoryStorage({ [CATALOG_KEY]: JSON.stringify(CATALOG) });
        cloudCatalog.value = CATALOG;
        serverConnected.value = true;
        await syncCatalog({ baseUrl: BASE, storage, fetchImpl });
        expect(cloudCatalog.value).toBe(CATALOG);
        expect(serverConnected.value).toBe(false);
        expect(storage.getItem(CATALOG_KEY)).toBe(JSON.stringify(CATALOG));
    });

    it('runs once more after a sync under way, whose answer may predate the change that asked', async () => {
        let answer: (response: Response) => void = () => {};
        const slow = vi.fn<typeof fetch>(() => new Promise((resolve) => (answer = resolve)));
        const storage = memoryStorage();
        const first = syncCatalog({ baseUrl: BASE, storage, fetchImpl: slow });
        const withdrawn: CloudCatalog = { ...CATALOG, tracks: CATALOG.tracks.slice(1) };
        const after = answering(200, withdrawn);
        // Both callers wait for the one run after the first.
        const second = syncCatalog({ baseUrl: BASE, storage, fetchImpl: after });
        const third = syncCatalog({ baseUrl: BASE, storage, fetchImpl: after });
        expect(after).not.toHaveBeenCalled();
        answer(new Response(JSON.stringify(CATALOG), { status: 200 }));
        await first;
        expect(cloudCatalog.value).toEqual(CATALOG);
        await Promise.all([second, third]);
        expect(after).toHaveBeenCalledTimes(1);
        expect(cloudCatalog.value).toEqual(withdrawn);
    });
});

describe('votes on the service', () => {
    beforeEach(() => {
        cloudCatalog.value = CATALOG;
    });

    it('writes the answer’s total into the catalogue that is current when it arrives', async () => {
        let answer: (response: Response) => void = () => {};
        const fetchImpl = vi.fn<typeof fetch>(() => new Promise((resolve) => (answer = resolve)));
        const vote = voteOnService('s2', 'token', { baseUrl: BASE, fetchImpl });
        // A sync replaces the catalogue while the vote is on its way.
        const synced: CloudCatalog = { ...CATALOG, tracks: [...CATALOG.tracks, { id: 's3' }] };
        cloudCatalog.value = synced;
        answer(new Response(JSON.stringify({ votes: 7 }), { status: 200 }));
        await vote;
        expect(cloudCatalog.value.tracks.map((entry) => [entry.id, entry.votes])).toEqual([
            ['s1', 2],
            ['s2', 7],
            ['s3', undefined],
        ]);
        expect(JSON.parse(String(fetchImpl.mock.calls[0]?.[1]?.body))).toEqual({ id: 's2' });
    });

    it('changes no count when the service refuses', async () => {
        await expect(
            voteOnService('s2', 'token', { baseUrl: BASE, fetchImpl: answering(401, { error: 'Войдите' }) }),
        ).rejects.toThrow('Войдите');
        expect(cloudCatalog.value).toBe(CATALOG);
    });
});

describe('voting for a service track from the screen', () => {
    const record = { id: 'tarvine-1', remoteId: 's2', title: 'B', collectionId: 'pub' };

    beforeEach(() => {
        cloudCatalog.value = CATALOG;
        cloudTrackRecords.value = [record];
        sortKey.value = 'title';
    });

    afterEach(() => {
        cloudTrackRecords.value = [];
        accountToken.value = '';
        vi.unstubAllGlobals();
        showNotice('');
    });

    it('opens the cabinet to sign up without a token, after sorting by votes, and sends no vote', async () => {
        const fetchImpl = answering(200, { plans: [], testMode: true });
        vi.stubGlobal('fetch', fetchImpl);
        voteFor('tarvine-1');
        expect(sortKey.value).toBe('rating');
        expect(notice.value).toBe(SIGN_UP_TO_VOTE);
        await expect.poll(() => cabinet.value).not.toBeNull();
        closeCabinet();
        expect(fetchImpl.mock.calls.map(([url]) => String(url))).not.toContain(`${SERVICE_BASE_URL}/vote`);
    });

    it('votes with the token and shows the service’s total at once', async () => {
        const fetchImpl = answering(200, { votes: 9 });
        vi.stubGlobal('fetch', fetchImpl);
        accountToken.value = 'abc';
        voteFor('tarvine-1');
        await expect.poll(() => votes.value[0]).toBe(9);
        expect(fetchImpl.mock.calls[0]?.[0]).toBe(`${SERVICE_BASE_URL}/vote`);
        expect(fetchImpl.mock.calls[0]?.[1]).toMatchObject({ headers: { Authorization: 'Bearer abc' } });
    });

    it('shows a refusal as a notice and keeps the count', async () => {
        vi.stubGlobal('fetch', answering(429, { error: 'Слишком часто' }));
        accountToken.value = 'abc';
        voteFor('tarvine-1');
        await expect.poll(() => notice.value).toBe('Error: Слишком часто');
        expect(votes.value[0]).toBe(0);
    });
});
