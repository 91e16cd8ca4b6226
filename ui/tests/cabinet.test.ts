// The account cabinet: its arithmetic and rules as tables, and one session against a fake service — the refresh that
// fails as one, the busy flag, publishing one file after another with progress, and the 15 s refresh.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
    type CabinetInputs,
    CabinetSession,
    notMp3,
    orderCreated,
    PUBLISH_RIGHTS,
    SIGNED_IN,
} from '../src/player/features/cabinet';
import {
    canCreateCollection,
    canPublish,
    formatMegabytes,
    initialCollection,
    type Mine,
    type Profile,
    partnerSums,
    planLabel,
    priceLabel,
    selectedAfterRefresh,
    uploadTitle,
} from '../src/player/model/cabinet';

const BASE = 'http://service.test';

describe('the cabinet’s arithmetic', () => {
    it.each([
        ['Песня 320.mp3', 'Песня'],
        ['Песня-320.mp3', 'Песня'],
        ['Песня_320.MP3', 'Песня'],
        ['Песня (320).mp3', 'Песня'],
        ['Песня(320).mp3', 'Песня'],
        ['Song - _320.mp3', 'Song'],
        ['Песня320.mp3', 'Песня320'],
        ['Песня 320 320.mp3', 'Песня 320'],
        ['Песня 320.mp3.mp3', 'Песня 320.mp3'],
        ['Песня 320.wav', 'Песня 320.wav'],
        ['320.mp3', '320'],
    ])('the file %s is published as “%s”', (file, title) => {
        expect(uploadTitle(file)).toBe(title);
    });

    it('writes sizes in megabytes of a million with one decimal, and names plans', () => {
        expect(formatMegabytes(12_345_678)).toBe('12.3 МБ');
        expect(formatMegabytes(undefined)).toBe('0.0 МБ');
        expect(['free', 'artist', 'artist_pro', 'extra', 'owner', 'gold'].map(planLabel)).toEqual([
            'Free',
            'Artist',
            'Artist Pro',
            '+500 МБ',
            'Владелец',
            'gold',
        ]);
    });

    it.each([
        ['free', 'month', 'yookassa', '0 ₽ · 10 треков / 7 дней'],
        ['artist', 'month', 'yookassa', '199 ₽'],
        ['artist', 'year', 'yookassa', '1990 ₽'],
        ['artist', 'month', 'stars', '100 ⭐'],
        ['artist', 'year', 'stars', '1000 ⭐'],
    ] as const)('prices %s for %s through %s as %s', (id, period, provider, label) => {
        const plan = { id, bytes: 1, month: 199, year: 1990, monthXTR: 100, yearXTR: 1000 };
        expect(priceLabel(plan, period, provider)).toBe(label);
    });

    it('sums what a partner earned without reversed rewards, and what is available', () => {
        const rewards = [
            { amount: 50, status: 'available' },
            { amount: 20, status: 'pending' },
            { amount: 99, status: 'reversed' },
            { amount: 5, status: 'available' },
        ];
        expect(partnerSums(rewards)).toEqual({ earned: 75, available: 55 });
        expect(partnerSums()).toEqual({ earned: 0, available: 0 });
    });
});

describe('what the cabinet allows', () => {
    const mine = (...ids: string[]): Mine => ({ collections: ids.map((id) => ({ id, name: id })), tracks: [] });
    const artist: Profile = { role: 'artist', collections: 2 };

    it.each<[string, string, Mine, Profile | null, boolean, boolean]>([
        ['a new name within the limit', 'Альбом', mine('a'), artist, false, true],
        ['blanks only', '   ', mine(), artist, false, false],
        ['the limit reached', 'Альбом', mine('a', 'b'), artist, false, false],
        ['the house collection, which never counts', 'Альбом', mine('tarvine', 'a'), artist, false, true],
        ['a grace period', 'Альбом', mine(), { ...artist, grace: '2026-12-20T00:00:00Z' }, false, false],
        ['an action running', 'Альбом', mine(), artist, true, false],
        ['no profile', 'Альбом', mine(), null, false, false],
    ])('creating a collection with %s', (_, name, own, profile, busy, allowed) => {
        expect(canCreateCollection(name, own, profile, busy)).toBe(allowed);
    });

    it.each<[string, number, string, Profile | null, boolean]>([
        ['files into a collection', 2, 'c1', artist, true],
        ['no files', 0, 'c1', artist, false],
        ['no collection', 1, '', artist, false],
        ['a grace period', 1, 'c1', { ...artist, grace: '2026-12-20T00:00:00Z' }, false],
        ['a grace period, into the house collection', 1, 'tarvine', { ...artist, grace: '2026-12-20' }, true],
    ])('publishing %s', (_, files, collection, profile, allowed) => {
        expect(canPublish(files, collection, profile, false)).toBe(allowed);
    });

    it('keeps the selection while it exists, else takes the first collection, else none', () => {
        expect(selectedAfterRefresh('b', mine('a', 'b'))).toBe('b');
        expect(selectedAfterRefresh('gone', mine('a', 'b'))).toBe('a');
        expect(selectedAfterRefresh('gone', mine())).toBe('');
        expect(initialCollection('b', new Set(['b']), true)).toBe('b');
        expect(initialCollection('library', new Set(['b']), true)).toBe('tarvine');
        expect(initialCollection('library', new Set(['b']), false)).toBe('');
    });
});

/** An XMLHttpRequest that sends in two steps and answers as its test says. */
class FakeUpload {
    static answers: { status: number; body: unknown }[] = [];
    static sent: FormData[] = [];
    status = 0;
    responseText = '';
    readonly headers: Record<string, string> = {};
    readonly #listeners = new Map<string, ((event: ProgressEvent) => void)[]>();
    readonly upload = {
        addEventListener: (name: string, listener: (event: ProgressEvent) => void) =>
            this.#on(`upload:${name}`, listener),
    };
    open(): void {}
    setRequestHeader(name: string, value: string): void {
        this.headers[name] = value;
    }
    addEventListener(name: string, listener: (event: ProgressEvent) => void): void {
        this.#on(name, listener);
    }
    abort(): void {}
    send(form: FormData): void {
        FakeUpload.sent.push(form);
        const answer = FakeUpload.answers.shift() ?? { status: 200, body: {} };
        const size = (form.get('audio') as File).size;
        queueMicrotask(() => {
            this.#emit('upload:progress', { loaded: size / 2, total: size, lengthComputable: true });
            this.#emit('upload:progress', { loaded: size, total: size, lengthComputable: true });
            this.status = answer.status;
            this.responseText = JSON.stringify(answer.body);
            this.#emit('load', {});
        });
    }
    #on(name: string, listener: (event: ProgressEvent) => void): void {
        this.#listeners.set(name, [...(this.#listeners.get(name) ?? []), listener]);
    }
    #emit(name: string, event: Partial<ProgressEvent>): void {
        for (const listener of this.#listeners.get(name) ?? []) listener(event as ProgressEvent);
    }
}

/** The account's side of the service, with a switch to fail one route. */
class FakeAccountService {
    failing = '';
    mine: Mine = { collections: [{ id: 'c1', name: 'Альбом' }], tracks: [] };
    meCalls = 0;
    readonly fetchImpl = vi.fn<typeof fetch>(async (input, init) => {
        const path = String(input).slice(BASE.length);
        const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status });
        if (path === this.failing) return json(500, { error: `сбой ${path}` });
        if (path === '/orders' && init?.method === 'POST') return json(200, { id: '1234567890' });
        switch (path) {
            case '/me':
                this.meCalls += 1;
                return json(200, { name: 'Певица', role: 'artist', used: 1, quota: 10, count: 1, collections: 3 });
            case '/orders':
                return json(200, [{ id: 'o1', product: 'artist', amount: 199, currency: 'RUB', status: 'pending' }]);
            case '/mine':
                return json(200, this.mine);
            case '/partner':
                return json(200, { enabled: true, mode: 'тест', invited: 0, code: 'ABC', rewards: [] });
            case '/plans':
                return json(200, { plans: [{ id: 'free' }, { id: 'artist' }], testMode: false });
            case '/login':
                return json(200, { token: 'fresh', body: init?.body });
            default:
                return json(404, { error: 'нет' });
        }
    });
}

describe('a cabinet session', () => {
    let service: FakeAccountService;
    let token: string;
    let refreshes: number;
    let inputs: CabinetInputs;
    let session: CabinetSession;
    let stop: () => void;

    beforeEach(() => {
        vi.useFakeTimers();
        service = new FakeAccountService();
        token = 'tok';
        refreshes = 0;
        FakeUpload.answers = [];
        FakeUpload.sent = [];
        inputs = {
            token: () => token,
            setToken: (value) => {
                token = value;
            },
            refresh: async () => {
                refreshes += 1;
            },
            authorizeDelete: async () => 1,
            initialCollection: '',
            ownerSession: () => false,
            confirm: vi.fn(() => true),
            copy: vi.fn(async () => {}),
            administrator: false,
            target: {
                baseUrl: BASE,
                fetchImpl: service.fetchImpl,
                makeRequest: () => new FakeUpload() as unknown as XMLHttpRequest,
            },
        };
        session = new CabinetSession(inputs);
    });

    afterEach(() => {
        stop?.();
        vi.useRealTimers();
    });

    it('shows the account once all four answers came, and one failure fails the whole refresh', async () => {
        stop = session.start();
        await vi.advanceTimersByTimeAsync(0);
        expect(session.profile.value?.name).toBe('Певица');
        expect(session.selectedCollection.value).toBe('c1');
        expect(session.testMode.value).toBe(false);

        service.failing = '/partner';
        service.mine = { collections: [], tracks: [] };
        await session.refreshNow();
        expect(session.status.value).toBe('Error: сбой /partner');
        expect(session.mine.value.collections).toHaveLength(1);
        expect(session.busy.value).toBe(false);
    });

    it('refreshes every 15 s while open, keeping the figures when a refresh fails', async () => {
        stop = session.start();
        await vi.advanceTimersByTimeAsync(0);
        expect(service.meCalls).toBe(1);
        service.failing = '/orders';
        await vi.advanceTimersByTimeAsync(15_000);
        expect(service.meCalls).toBe(2);
        expect(session.profile.value?.name).toBe('Певица');
        expect(session.status.value).toBe('');
        stop();
        await vi.advanceTimersByTimeAsync(30_000);
        expect(service.meCalls).toBe(2);
    });

    it('without a token shows the sign-in form, and a first refresh that fails says why', async () => {
        token = '';
        stop = session.start();
        await vi.advanceTimersByTimeAsync(0);
        expect(session.profile.value).toBeNull();
        expect(service.meCalls).toBe(0);
        service.failing = '/mine';
        session.login.value = 'singer';
        session.password.value = 'correct horse';
        await session.signIn('/login');
        expect(token).toBe('fresh');
        expect(session.password.value).toBe('');
        expect(session.login.value).toBe('singer');
        expect(session.status.value).toBe(SIGNED_IN);
        stop();
        stop = session.start();
        await vi.advanceTimersByTimeAsync(0);
        expect(session.profile.value).toBeNull();
        expect(session.status.value).toBe('Error: сбой /mine');
    });

    it('holds the busy flag while an action runs and puts its failure in the status line', async () => {
        let release: () => void = () => {};
        const slow = session.runBusy(() => new Promise<void>((resolve) => (release = resolve)));
        expect(session.busy.value).toBe(true);
        await session.runBusy(async () => {
            throw new Error('отказ');
        });
        expect(session.status.value).toBe('Error: отказ');
        expect(session.busy.value).toBe(true);
        release();
        await slow;
        expect(session.busy.value).toBe(false);
    });

    it('orders a test plan and says which order to confirm', async () => {
        await session.order({ id: 'artist' });
        expect(session.status.value).toBe(orderCreated('1234567890'));
        expect(session.status.value).toContain('12345678 создан');
    });

    it('publishes files one after another; a refused one stops the rest, both refreshes still run', async () => {
        stop = session.start();
        await vi.advanceTimersByTimeAsync(0);
        const files = ['Первая 320.mp3', 'Вторая.mp3', 'Третья.mp3'].map(
            (name) => new File([new Uint8Array(1000)], name, { type: 'audio/mpeg' }),
        );
        session.chosenFiles.value = files;
        session.allowDownload.value = false;
        FakeUpload.answers = [
            { status: 200, body: { id: 't1' } },
            { status: 413, body: { error: 'Файл больше 64 МБ' } },
        ];
        const progress: string[] = [];
        const stopWatching = session.upload.subscribe((upload) => {
            if (upload !== null) progress.push(`${upload.index}/${upload.count} ${upload.sent}/${upload.total}`);
        });
        const meBefore = service.meCalls;
        await session.publish();
        stopWatching();
        expect(inputs.confirm).toHaveBeenCalledWith(PUBLISH_RIGHTS);
        expect(FakeUpload.sent).toHaveLength(2);
        const first = FakeUpload.sent[0] as FormData;
        expect([...first.keys()]).toEqual(['collection', 'title', 'artist', 'audio', 'allow_download']);
        expect(Object.fromEntries([...first.entries()].filter(([key]) => key !== 'audio'))).toEqual({
            collection: 'c1',
            title: 'Первая',
            artist: 'Певица',
            allow_download: '0',
        });
        expect((first.get('audio') as File).name).toBe('Первая 320.mp3');
        expect(progress).toEqual([
            '1/3 0/1000',
            '1/3 500/1000',
            '1/3 1000/1000',
            '2/3 0/1000',
            '2/3 500/1000',
            '2/3 1000/1000',
        ]);
        expect(session.status.value).toBe('Error: Файл больше 64 МБ');
        expect(session.upload.value).toBeNull();
        expect(service.meCalls).toBe(meBefore + 1);
        expect(refreshes).toBe(1);
        expect(session.chosenFiles.value).toBe(files);
    });

    it('sends nothing when a chosen file is no MP3 or the rights are not confirmed', async () => {
        stop = session.start();
        await vi.advanceTimersByTimeAsync(0);
        session.chosenFiles.value = [new File(['x'], 'a.mp3'), new File(['x'], 'notes.txt')];
        await session.publish();
        expect(session.status.value).toBe(`Error: ${notMp3('notes.txt')}`);
        session.chosenFiles.value = [new File(['x'], 'a.mp3')];
        vi.mocked(inputs.confirm).mockReturnValueOnce(false);
        await session.publish();
        expect(FakeUpload.sent).toHaveLength(0);
        expect(refreshes).toBe(0);
    });
});
