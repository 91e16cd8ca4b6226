// @vitest-environment happy-dom
// Deleting tracks from the screen: the PIN, the question, and what leaves which list; the PIN sync pass that follows
// the effective token. The service is a fake behind fetch; the dialogs are the real ones on a DOM.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
    deleteModeOpen,
    deleteTrack,
    LOCAL_REMOVAL_TEXT,
    pinLock,
    startPinSyncPass,
    WITHDRAWAL_TEXT,
    WITHDRAWN,
} from '../src/player/features/deletion';
import type { TrackRecord } from '../src/player/model/trackRecord';
import { engine } from '../src/player/playback/liveEngine';
import { notice, showNotice } from '../src/player/state/noticeState';
import { cardTrackId, currentView } from '../src/player/state/screenState';
import { playerState } from '../src/player/state/store';
import { accountToken, ownerCheckDone, ownerToken, ownTrackIds, tarvineOwner } from '../src/service/account';
import { SERVICE_BASE_URL } from '../src/service/client';
import { type CloudCatalog, cloudCatalog, cloudTrackRecords, EMPTY_CATALOG } from '../src/service/cloudCatalog';
import { pinHash } from '../src/service/pinHash';
import { PIN_RECORD_PREFIX, UNLOCK_TITLE } from '../src/service/pinLock';

const PIN = '2580';
const SALT = '0123456789abcdef0123456789abcdef';

const published: TrackRecord = {
    id: 'tarvine-3',
    remoteId: 'r2',
    remoteUrl: `${SERVICE_BASE_URL}/audio/r2`,
    file: 'rain.mp3',
    title: 'Дождь',
    collectionId: 'tarvine',
};
const local: TrackRecord = { id: 'local-00aa', title: 'Своя', path: '/music/own.mp3' };
const CATALOG: CloudCatalog = {
    tracks: [
        { id: 'r2', filename: 'rain.mp3', title: 'Дождь', collection_id: 'tarvine', protected: 1 },
        { id: 'r5', filename: 'sun.mp3', title: 'Солнце', collection_id: 'tarvine' },
    ],
    collections: [],
    hiddenTarvine: [],
};

/** The service: /pin/state for every token, /mine per token, DELETE /track answered with `withdrawal`. */
class FakeService {
    withdrawal: { status: number; body: unknown } = { status: 200, body: { withdrawn: true } };
    mine = new Map<string, string[]>();
    catalog: CloudCatalog = CATALOG;
    readonly calls: { method: string; path: string; token: string; body: unknown }[] = [];
    readonly fetchImpl = vi.fn<typeof fetch>(async (input, init) => {
        const path = String(input).slice(SERVICE_BASE_URL.length);
        const method = init?.method ?? 'GET';
        const token = String((init?.headers as Record<string, string>)?.Authorization ?? '').replace('Bearer ', '');
        this.calls.push({
            method,
            path,
            token,
            body: init?.body === undefined ? undefined : JSON.parse(String(init.body)),
        });
        const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status });
        if (path === '/pin/state') return json(200, { scope: token === '' ? 'anon' : `acct:${token}`, version: 1 });
        if (path === '/mine') {
            return json(200, {
                tarvineOwner: token === 'owner',
                tracks: (this.mine.get(token) ?? []).map((id) => ({ id })),
            });
        }
        if (path === '/track' && method === 'DELETE') return json(this.withdrawal.status, this.withdrawal.body);
        if (path === '/catalog') return json(200, this.catalog);
        return json(404, { error: 'unknown' });
    });
    deletions() {
        return this.calls.filter((call) => call.method === 'DELETE');
    }
}

let service: FakeService;

/** A PIN made earlier under the scope `scope`, version 1. */
async function storedPin(scope: string): Promise<void> {
    const record = { version: 1, salt: SALT, hash: await pinHash(PIN, SALT), attempts: 0, blocked: 0 };
    window.localStorage.setItem(PIN_RECORD_PREFIX + scope, JSON.stringify(record));
}

function shownDialog(): HTMLElement | null {
    const all = document.querySelectorAll<HTMLElement>('[role="dialog"]');
    return all[all.length - 1] ?? null;
}

/** Enters the PIN in the unlock dialog, then answers the question with `answer`; returns the question's text. */
async function unlockAndAnswer(answer: 'Удалить' | 'Отмена'): Promise<string> {
    await vi.waitFor(() => expect(shownDialog()?.querySelector('h2')?.textContent).toBe(UNLOCK_TITLE));
    const field = shownDialog()?.querySelector('input') as HTMLInputElement;
    field.value = PIN;
    field.dispatchEvent(new Event('input', { bubbles: true }));
    shownDialog()?.querySelector('form')?.requestSubmit();
    await vi.waitFor(() => expect(shownDialog()?.querySelector('h2')?.textContent).toBe('Удалить композицию?'), {
        timeout: 3000,
    });
    const question = shownDialog() as HTMLElement;
    // The question stands above the PIN dialog's layer and starts on "Отмена".
    expect(document.activeElement?.textContent).toBe('Отмена');
    const text = question.querySelector('p')?.textContent ?? '';
    [...question.querySelectorAll('button')].find((button) => button.textContent === answer)?.click();
    return text;
}

beforeEach(async () => {
    service = new FakeService();
    vi.stubGlobal('fetch', service.fetchImpl);
    window.localStorage.clear();
    await storedPin('anon');
    playerState.value = {
        ...playerState.value,
        tracks: [local],
        lists: [
            { id: 'p1', name: 'Один', ids: ['tarvine-3', 'local-00aa'] },
            { id: 'p2', name: 'Два', ids: ['tarvine-3', 'local-00aa'] },
        ],
        current: '',
        position: 0,
    };
    cloudCatalog.value = CATALOG;
    cloudTrackRecords.value = [published];
    ownTrackIds.value = new Set(['r2']);
    currentView.value = 'tarvine';
});

afterEach(() => {
    pinLock().lock();
    document.body.replaceChildren();
    accountToken.value = '';
    ownerToken.value = '';
    ownTrackIds.value = new Set();
    cloudCatalog.value = EMPTY_CATALOG;
    cloudTrackRecords.value = [];
    showNotice('');
    vi.unstubAllGlobals();
});

describe('deleting a track', () => {
    it('in a playlist view takes even a published track out of that playlist only', async () => {
        currentView.value = 'p1';
        const deleting = deleteTrack(published);
        expect(await unlockAndAnswer('Удалить')).toBe(LOCAL_REMOVAL_TEXT);
        await deleting;
        expect(playerState.value.lists.map((list) => list.ids)).toEqual([['local-00aa'], ['tarvine-3', 'local-00aa']]);
        expect(cloudCatalog.value).toBe(CATALOG);
        expect(service.deletions()).toEqual([]);
        expect(deleteModeOpen.value).toBe(true);
    });

    it('outside playlists takes a local track out of the library and every playlist, without the service', async () => {
        playerState.value = { ...playerState.value, current: local.id };
        engine.playing.value = true;
        const deleting = deleteTrack(local);
        expect(await unlockAndAnswer('Удалить')).toBe(LOCAL_REMOVAL_TEXT);
        await deleting;
        expect(playerState.value.tracks).toEqual([]);
        expect(playerState.value.lists.map((list) => list.ids)).toEqual([['tarvine-3'], ['tarvine-3']]);
        expect(playerState.value).toMatchObject({ current: '', position: 0 });
        expect(engine.playing.value).toBe(false);
        expect(service.deletions()).toEqual([]);
    });

    it('withdraws the account’s own published track with the PIN version and drops it everywhere but playlists', async () => {
        accountToken.value = 'artist';
        await storedPin('acct:artist');
        playerState.value = { ...playerState.value, current: published.id };
        cardTrackId.value = published.id;
        service.catalog = { ...CATALOG, tracks: CATALOG.tracks.slice(1), hiddenTarvine: [{ id: 'r2' }] };
        // What the page holds before the sync's answer comes.
        const seen: CloudCatalog[] = [];
        const stopWatching = cloudCatalog.subscribe((value) => seen.push(value));
        const deleting = deleteTrack(published);
        expect(await unlockAndAnswer('Удалить')).toBe(WITHDRAWAL_TEXT);
        await deleting;
        stopWatching();
        expect(seen[1]?.tracks.map((entry) => entry.id)).toEqual(['r5']);
        expect(seen[1]?.hiddenTarvine).toEqual([{ id: 'r2', filename: 'rain.mp3', protected: 1 }]);
        expect(cloudTrackRecords.value).toEqual([]);
        expect(service.deletions()).toEqual([
            { method: 'DELETE', path: '/track', token: 'artist', body: { id: 'r2', pinVersion: 1 } },
        ]);
        expect(service.calls.at(-1)?.path).toBe('/catalog');
        expect(cloudCatalog.value.tracks.map((entry) => entry.id)).toEqual(['r5']);
        expect(ownTrackIds.value.has('r2')).toBe(false);
        expect(playerState.value).toMatchObject({ current: '', position: 0 });
        expect(playerState.value.lists[0]?.ids).toContain('tarvine-3');
        expect(cardTrackId.value).toBeNull();
        expect(notice.value).toBe(WITHDRAWN);
    });

    it('keeps every list when the service refuses the withdrawal, says why and closes delete mode', async () => {
        service.withdrawal = {
            status: 409,
            body: { error: 'PIN-код был сброшен. Обновите состояние PIN и повторите' },
        };
        const deleting = deleteTrack(published);
        await unlockAndAnswer('Удалить');
        await deleting;
        expect(notice.value).toBe('Error: PIN-код был сброшен. Обновите состояние PIN и повторите');
        expect(cloudTrackRecords.value).toEqual([published]);
        expect(cloudCatalog.value).toBe(CATALOG);
        expect(ownTrackIds.value.has('r2')).toBe(true);
        expect(deleteModeOpen.value).toBe(false);
    });

    it('changes nothing when the question is declined, and nothing at all for a track that is not deletable', async () => {
        const deleting = deleteTrack(local);
        await unlockAndAnswer('Отмена');
        await deleting;
        expect(playerState.value.tracks).toEqual([local]);
        ownTrackIds.value = new Set();
        await deleteTrack(published);
        expect(shownDialog()).toBeNull();
        expect(service.calls.filter((call) => call.path === '/pin/state')).toHaveLength(1);
    });
});

describe('the PIN sync pass', () => {
    it('follows the effective token: each change locks, forgets the own tracks and reads them anew', async () => {
        service.mine.set('artist', ['r5']);
        service.mine.set('owner', ['r2', 'r5']);
        await storedPin('acct:artist');
        ownerCheckDone.value = true;
        accountToken.value = 'artist';
        const stop = startPinSyncPass();
        try {
            await vi.waitFor(() => expect([...ownTrackIds.value]).toEqual(['r5']));
            expect(tarvineOwner.value).toBe(false);
            const unlocking = pinLock().prompt();
            const field = (await vi.waitFor(() => shownDialog()?.querySelector('input'))) as HTMLInputElement;
            field.value = PIN;
            field.dispatchEvent(new Event('input', { bubbles: true }));
            shownDialog()?.querySelector('form')?.requestSubmit();
            await expect(unlocking).resolves.toBe(true);
            expect(deleteModeOpen.value).toBe(true);

            ownerToken.value = 'owner';
            expect(deleteModeOpen.value).toBe(false);
            await vi.waitFor(() => expect([...ownTrackIds.value]).toEqual(['r2', 'r5']));
            expect(tarvineOwner.value).toBe(true);
            expect(pinLock().getState()).toEqual({ scope: 'acct:owner', version: 1 });
        } finally {
            stop();
            ownerCheckDone.value = false;
        }
    });
});
