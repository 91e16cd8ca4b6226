// @vitest-environment happy-dom
// The deletion PIN lock with its dialog on a real DOM, a fake clock and a fake /pin/state.
import { createHash, pbkdf2Sync } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { openPinDialog, pinDigits } from '../src/player/screen/dialogs/pinDialog';
import { pinHash } from '../src/service/pinHash';
import {
    BLOCKED_NOW,
    CREATE_PIN,
    CREATE_TITLE,
    createPinLock,
    NEED_FOUR_DIGITS,
    PIN_RECORD_PREFIX,
    PIN_RESET,
    PIN_STATE_FAILED,
    PIN_STATE_UNREACHABLE,
    type PinLock,
    readPinRecord,
    SET_NEW_PIN,
    UNLOCK_TITLE,
    WRONG_PIN,
} from '../src/service/pinLock';
import { memoryStorage } from './fakes';

const BASE = 'http://service.test';

/** The service's side: the scope and version it names for each token, or a failure of the chosen kind. */
class FakePinService {
    scopes = new Map<string, string>([['', 'anon']]);
    version: number | string = 1;
    failure: 'none' | 'down' | 'refusal' | 'shape' | 'hang' | 'held' = 'none';
    /** Sends the answer of a call made while `failure` was 'held'. */
    release: () => void = () => {};
    readonly fetchImpl = vi.fn<typeof fetch>(async (input, init) => {
        const token = String((init?.headers as Record<string, string> | undefined)?.Authorization ?? '').replace(
            'Bearer ',
            '',
        );
        expect(String(input)).toBe(`${BASE}/pin/state`);
        expect(init?.cache).toBe('no-store');
        switch (this.failure) {
            case 'down':
                throw new TypeError('Failed to fetch');
            case 'refusal':
                return new Response('{"error":"busy"}', { status: 503 });
            case 'shape':
                return new Response('{"scope":7}', { status: 200 });
            case 'hang':
                return new Promise<Response>((_resolve, reject) =>
                    init?.signal?.addEventListener('abort', () => reject(init.signal?.reason)),
                );
            case 'held': {
                const answer = this.answerFor(token);
                return new Promise<Response>((resolve) => {
                    this.release = () => resolve(answer);
                });
            }
        }
        return this.answerFor(token);
    });

    answerFor(token: string): Response {
        return new Response(JSON.stringify({ scope: this.scopes.get(token) ?? 'anon', version: this.version }), {
            status: 200,
        });
    }
}

/** A quick stand-in for PBKDF2 (the real one is checked on its own below). */
const quickHash = async (pin: string, salt: string) =>
    createHash('sha256')
        .update(salt + pin)
        .digest('hex');

/** The dialog on screen. */
function dialog() {
    const panel = document.querySelector<HTMLElement>('[role="dialog"]');
    if (panel === null) return null;
    const fields = [...panel.querySelectorAll('input')];
    const buttons = [...panel.querySelectorAll('button')];
    const button = (label: string) => buttons.find((candidate) => candidate.textContent === label);
    return {
        panel,
        title: panel.querySelector('h2')?.textContent,
        text: panel.querySelector('p')?.textContent,
        status: () => panel.querySelector('[role="status"]')?.textContent ?? '',
        fields,
        type(...values: string[]) {
            values.forEach((value, i) => {
                const field = fields[i] as HTMLInputElement;
                field.value = value;
                field.dispatchEvent(new Event('input', { bubbles: true }));
            });
        },
        submit() {
            panel.querySelector('form')?.requestSubmit();
        },
        cancel() {
            button('Отмена')?.click();
        },
    };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

let storage: Storage;
let service: FakePinService;
let changes: number;
let lock: PinLock;

function makeLock(): PinLock {
    return createPinLock(
        () => {
            changes += 1;
        },
        { storage, openDialog: openPinDialog, fetchImpl: service.fetchImpl, hash: quickHash },
    );
}

/** Answers the dialog on screen with `pin` (twice when it is the creation form) and waits for the check. */
async function enter(pin: string): Promise<void> {
    const shown = dialog();
    expect(shown).not.toBeNull();
    shown?.type(...shown.fields.map(() => pin));
    shown?.submit();
    await settle();
}

beforeEach(() => {
    vi.useFakeTimers({ now: Date.UTC(2026, 11, 14, 12) });
    storage = memoryStorage();
    service = new FakePinService();
    changes = 0;
    lock = makeLock();
});

afterEach(() => {
    lock.dispose();
    document.body.replaceChildren();
    vi.useRealTimers();
});

describe('the first start', () => {
    it('opens the creation dialog by itself; the new PIN is stored as a check value and leaves delete mode closed', async () => {
        await expect(lock.sync(BASE)).resolves.toEqual({ scope: 'anon', version: 1 });
        expect(dialog()?.title).toBe(CREATE_TITLE);
        expect(dialog()?.text).toBe(CREATE_PIN);
        await enter('4321');
        expect(dialog()).toBeNull();
        const record = readPinRecord(storage.getItem(`${PIN_RECORD_PREFIX}anon`));
        expect(record).toMatchObject({ version: 1, attempts: 0, blocked: 0 });
        expect(record?.salt).toMatch(/^[0-9a-f]{32}$/);
        expect(JSON.stringify(record)).not.toContain('4321');
        expect(lock.hasPin()).toBe(true);
        expect(lock.isUnlocked()).toBe(false);
    });

    it('refuses three digits or an unequal confirmation, and keeps letters out of the fields', async () => {
        await lock.sync(BASE);
        const shown = dialog();
        shown?.type('12a3', '1b2c3');
        expect(shown?.fields.map((field) => field.value)).toEqual(['123', '123']);
        shown?.submit();
        await settle();
        expect(shown?.status()).toBe(NEED_FOUR_DIGITS);
        shown?.type('1234', '1235');
        shown?.submit();
        await settle();
        expect(shown?.status()).toBe(NEED_FOUR_DIGITS);
        expect(lock.hasPin()).toBe(false);
        expect(pinDigits('٣12345x')).toBe('1234');
    });

    it('moves the focus into the field, gives it back on closing, and Escape cancels with false', async () => {
        const opener = document.createElement('button');
        document.body.append(opener);
        opener.focus();
        await lock.sync(BASE);
        const shown = dialog();
        expect(shown?.panel.getAttribute('aria-modal')).toBe('true');
        expect(document.getElementById(shown?.panel.getAttribute('aria-labelledby') ?? '')?.textContent).toBe(
            CREATE_TITLE,
        );
        expect(document.activeElement).toBe(shown?.fields[0]);
        const asked = lock.prompt(); // a second dialog never opens
        await expect(asked).resolves.toBe(false);
        shown?.fields[0]?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
        expect(dialog()).toBeNull();
        expect(document.activeElement).toBe(opener);
    });
});

describe('unlocking', () => {
    beforeEach(async () => {
        await lock.sync(BASE);
        await enter('2468');
    });

    it('opens delete mode for 5 minutes and gives the version to each deletion', async () => {
        const ensured = lock.ensure(BASE);
        await settle();
        expect(dialog()?.title).toBe(UNLOCK_TITLE);
        await enter('2468');
        await expect(ensured).resolves.toBe(1);
        expect(lock.isUnlocked()).toBe(true);
        await vi.advanceTimersByTimeAsync(299_000);
        // A deletion inside the 5 minutes asks nothing and gives the full 5 minutes again.
        await expect(lock.ensure(BASE)).resolves.toBe(1);
        await vi.advanceTimersByTimeAsync(299_000);
        expect(lock.isUnlocked()).toBe(true);
        const before = changes;
        await vi.advanceTimersByTimeAsync(1000);
        expect(lock.isUnlocked()).toBe(false);
        expect(changes).toBeGreaterThan(before);
    });

    it('blocks after five wrong PINs, says for how long in whole minutes, and keeps the block across a restart', async () => {
        void lock.prompt();
        for (let attempt = 1; attempt <= 4; attempt++) {
            await enter('0000');
            expect(dialog()?.status()).toBe(WRONG_PIN);
            expect(dialog()?.fields[0]?.value).toBe('');
        }
        await enter('0000');
        expect(dialog()?.status()).toBe(BLOCKED_NOW);
        await vi.advanceTimersByTimeAsync(61_000);
        // Even the right PIN waits out the block.
        await enter('2468');
        expect(dialog()?.status()).toBe('Слишком много попыток. Повторите через 4 мин.');
        dialog()?.cancel();

        lock.dispose();
        lock = makeLock();
        await lock.sync(BASE);
        void lock.prompt();
        await vi.advanceTimersByTimeAsync(179_500);
        await enter('2468');
        expect(dialog()?.status()).toBe('Слишком много попыток. Повторите через 1 мин.');
        await vi.advanceTimersByTimeAsync(60_000);
        await enter('2468');
        expect(dialog()).toBeNull();
        expect(lock.isUnlocked()).toBe(true);
    });

    it('ignores a second submit while the first is checked', async () => {
        let finish: (hash: string) => void = () => {};
        const slowHash = vi.fn(() => new Promise<string>((resolve) => (finish = resolve)));
        lock.dispose();
        lock = createPinLock(() => {}, {
            storage,
            openDialog: openPinDialog,
            fetchImpl: service.fetchImpl,
            hash: slowHash,
        });
        await lock.sync(BASE);
        void lock.prompt();
        const shown = dialog();
        shown?.type('1111');
        shown?.submit();
        shown?.submit();
        await settle();
        expect(slowHash).toHaveBeenCalledTimes(1);
        expect(shown?.panel.querySelector<HTMLButtonElement>('button[type="submit"]')?.disabled).toBe(true);
        finish('f'.repeat(64));
        await settle();
        expect(shown?.status()).toBe(WRONG_PIN);
    });
});

describe('the service’s side', () => {
    beforeEach(async () => {
        await lock.sync(BASE);
        await enter('1357');
        const ensured = lock.ensure(BASE);
        await settle();
        await enter('1357');
        await ensured;
        expect(lock.isUnlocked()).toBe(true);
    });

    it('a new version removes the PIN, closes delete mode and asks for a new PIN', async () => {
        service.version = 2;
        await lock.sync(BASE);
        expect(storage.getItem(`${PIN_RECORD_PREFIX}anon`)).toBeNull();
        expect(lock.isUnlocked()).toBe(false);
        expect(dialog()?.title).toBe(CREATE_TITLE);
        expect(dialog()?.text).toBe(PIN_RESET);
    });

    it('a record left from an older version is removed when the page starts', async () => {
        service.version = 3;
        lock.dispose();
        lock = makeLock();
        await lock.sync(BASE);
        expect(dialog()?.text).toBe(PIN_RESET);
        expect(lock.hasPin()).toBe(false);
    });

    it('signing in closes an open dialog with false and closes delete mode', async () => {
        service.scopes.set('t0k', 'acct:7');
        const asked = lock.prompt();
        await expect(lock.prompt()).resolves.toBe(false); // never a second dialog
        const synced = lock.sync(BASE, 't0k');
        await expect(asked).resolves.toBe(false);
        expect(lock.isUnlocked()).toBe(false);
        await expect(synced).resolves.toEqual({ scope: 'acct:7', version: 1 });
        // The account's scope has no PIN yet.
        expect(dialog()?.text).toBe(CREATE_PIN);
    });

    it('drops an answer that arrives after the endpoint or token changed', async () => {
        service.scopes.set('old', 'acct:1');
        service.failure = 'held';
        const stale = lock.sync(BASE, 'old');
        service.failure = 'none';
        service.scopes.set('new', 'acct:9');
        await lock.sync(BASE, 'new', false);
        service.release();
        await expect(stale).resolves.toBeUndefined();
        expect(lock.getState()).toEqual({ scope: 'acct:9', version: 1 });
    });

    it.each([
        ['an answer of the wrong shape', 'shape', PIN_STATE_FAILED],
        ['a refusal', 'refusal', PIN_STATE_FAILED],
        ['no connection', 'down', PIN_STATE_UNREACHABLE],
        ['no answer within 8 s', 'hang', PIN_STATE_UNREACHABLE],
    ] as const)(
        'after %s keeps the last accepted state, and local removals go on offline',
        async (_, failure, text) => {
            service.failure = failure;
            const synced = lock.sync(BASE);
            const failed = expect(synced).rejects.toThrow(text);
            await vi.advanceTimersByTimeAsync(8000);
            await failed;
            expect(lock.getState()).toEqual({ scope: 'anon', version: 1 });
            expect(lock.hasPin()).toBe(true);
            const offline = lock.ensure(BASE, '', true);
            await vi.advanceTimersByTimeAsync(8000);
            await expect(offline).resolves.toBe(1);
            const withdrawal = lock.ensure(BASE, '', false);
            const refused = expect(withdrawal).rejects.toThrow(text);
            await vi.advanceTimersByTimeAsync(8000);
            await refused;
        },
    );
});

describe('without a usable state or record', () => {
    it('fails with the unreachable text when no state was ever accepted, even offline', async () => {
        service.failure = 'down';
        await expect(lock.ensure(BASE, '', true)).rejects.toThrow(PIN_STATE_UNREACHABLE);
        expect(dialog()).toBeNull();
    });

    it.each([
        ['no JSON', '{"version":1,'],
        ['a short salt', JSON.stringify({ version: 1, salt: 'ab', hash: 'c'.repeat(64), attempts: 0, blocked: 0 })],
        ['no hash', JSON.stringify({ version: 1, salt: 'a'.repeat(32), attempts: 0, blocked: 0 })],
        ['a null', 'null'],
    ])('takes a stored record with %s for no PIN, never for an open lock', async (_, text) => {
        storage.setItem(`${PIN_RECORD_PREFIX}anon`, text);
        const ensured = lock.ensure(BASE);
        await settle();
        expect(lock.hasPin()).toBe(false);
        expect(dialog()?.title).toBe(CREATE_TITLE);
        expect(dialog()?.text).toBe(SET_NEW_PIN);
        dialog()?.cancel();
        await expect(ensured).resolves.toBe(false);
        expect(lock.isUnlocked()).toBe(false);
    });
});

describe('the check value', () => {
    it('is PBKDF2-SHA256 of the PIN, salted with the salt’s text, 150,000 rounds, as 64 hex digits', async () => {
        const salt = '00112233445566778899aabbccddeeff';
        const expected = pbkdf2Sync('0420', salt, 150_000, 32, 'sha256').toString('hex');
        vi.useRealTimers();
        await expect(pinHash('0420', salt)).resolves.toBe(expected);
    });
});
