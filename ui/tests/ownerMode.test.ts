// Owner mode: the owner session the host keeps counts only for this service, before it expires, and once the service
// confirms it.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { accountToken, effectiveToken, ownerCheckDone, ownerToken } from '../src/service/account';
import { checkOwnerSession } from '../src/service/ownerMode';
import type { OwnerBridge } from '../src/shell/ownerSession';
import { answering } from './fakes';

const BASE = 'http://service.test';
const NOW = Date.UTC(2026, 11, 14, 12);
const TOKEN = 'a'.repeat(64);
const session = (changes: Partial<OwnerBridge> = {}): OwnerBridge => ({
    token: TOKEN,
    endpoint: BASE,
    expires: NOW + 1,
    ...changes,
});

afterEach(() => {
    ownerToken.value = '';
    accountToken.value = '';
    ownerCheckDone.value = false;
});

describe('the owner session check', () => {
    it.each<[string, () => Promise<OwnerBridge | null>, ReturnType<typeof answering>, string, number]>([
        ['a session the service confirms', async () => session(), answering(200, { ownerService: true }), TOKEN, 1],
        ['one the service does not confirm', async () => session(), answering(200, { ownerService: false }), '', 1],
        ['one whose token the service refuses', async () => session(), answering(401, { error: 'Войдите' }), '', 1],
        ['none', async () => null, answering(200, { ownerService: true }), '', 0],
        ['one for another service', async () => session({ endpoint: `${BASE}/` }), answering(200, {}), '', 0],
        ['one that expires this millisecond', async () => session({ expires: NOW }), answering(200, {}), '', 0],
        [
            'a host that cannot read it',
            () => Promise.reject('Не удалось защитить сеанс Windows'),
            answering(200, {}),
            '',
            0,
        ],
    ])('with %s', async (_, load, fetchImpl, expected, meCalls) => {
        ownerToken.value = 'stale';
        accountToken.value = 'listener';
        await checkOwnerSession({ baseUrl: BASE, fetchImpl, load, now: () => NOW });
        expect(ownerToken.value).toBe(expected);
        expect(effectiveToken.value).toBe(expected === '' ? 'listener' : TOKEN);
        expect(ownerCheckDone.value).toBe(true);
        expect(fetchImpl).toHaveBeenCalledTimes(meCalls);
        if (meCalls > 0) {
            expect(fetchImpl.mock.calls[0]?.[0]).toBe(`${BASE}/me`);
            expect(fetchImpl.mock.calls[0]?.[1]).toMatchObject({ headers: { Authorization: `Bearer ${TOKEN}` } });
        }
    });

    it('lets the check that ends last decide when checks overlap', async () => {
        let slowAnswer: (response: Response) => void = () => {};
        const slow = vi.fn<typeof fetch>(() => new Promise((resolve) => (slowAnswer = resolve)));
        const first = checkOwnerSession({
            baseUrl: BASE,
            fetchImpl: slow,
            load: async () => session(),
            now: () => NOW,
        });
        await checkOwnerSession({ baseUrl: BASE, load: async () => null, now: () => NOW });
        expect(ownerToken.value).toBe('');
        await vi.waitFor(() => expect(slow).toHaveBeenCalled());
        slowAnswer(new Response('{"ownerService":true}', { status: 200 }));
        await first;
        expect(ownerToken.value).toBe(TOKEN);
    });
});
