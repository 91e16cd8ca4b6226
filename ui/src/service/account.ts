// Who the page acts as on the service: the account token, the owner token of a confirmed owner session, the
// effective token that service calls carry, and what GET /mine says the account owns.
import { computed, signal } from '@preact/signals';
import { loadAccountToken, saveAccountToken } from '../shell/accountToken';
import { SERVICE_BASE_URL, type ServiceTarget, serviceRequest } from './client';

/** The signed-in account's token; empty when signed out. Never in the page's storage: the host keeps it sealed. */
export const accountToken = signal('');
/** The owner session's token once the service confirmed it; empty otherwise. */
export const ownerToken = signal('');
/** Set once the first owner session check has ended, whatever it found. */
export const ownerCheckDone = signal(false);
/** The owner token when there is one, else the account token; empty when neither. */
export const effectiveToken = computed(() => (ownerToken.value !== '' ? ownerToken.value : accountToken.value));

/** The account publishes for the house collection. */
export const tarvineOwner = signal(false);
/** Service ids of the account's own tracks. */
export const ownTrackIds = signal<ReadonlySet<string>>(new Set());
/** Ids of the account's own collections. */
export const ownCollectionIds = signal<ReadonlySet<string>>(new Set());

/** Signs in or out: the token is kept, sealed by the host, for the next start. */
export function setAccountToken(token: string): void {
    accountToken.value = token;
    // A token the host could not keep still serves this run.
    saveAccountToken(token).catch(() => {});
}

/** The token kept from the last run; a sign-in made meanwhile is not replaced. */
export async function restoreAccountToken(): Promise<void> {
    const kept = await loadAccountToken();
    if (accountToken.value === '' && kept !== '') accountToken.value = kept;
}

/** Forgets what the account owns (a new token, a failed read). */
export function forgetMine(): void {
    tarvineOwner.value = false;
    ownTrackIds.value = new Set();
    ownCollectionIds.value = new Set();
}

const idsOf = (list: unknown): Set<string> =>
    new Set(
        (Array.isArray(list) ? list : [])
            .map((item: unknown) => (item as { id?: unknown } | null)?.id)
            .filter((id): id is string => typeof id === 'string'),
    );

/**
 * Reads what the account with the effective token owns: its own tracks (deletable), its own collections and whether
 * it publishes for the house collection. Without a token, or when the read fails, it owns nothing.
 */
export async function loadMine(target: ServiceTarget = {}): Promise<void> {
    const token = effectiveToken.value;
    if (token === '' || (target.baseUrl ?? SERVICE_BASE_URL) === '') {
        forgetMine();
        return;
    }
    try {
        const mine = await serviceRequest<{ tarvineOwner?: unknown; tracks?: unknown; collections?: unknown }>(
            '/mine',
            { ...target, token },
        );
        // An answer for a token that is no longer in force is not this account's.
        if (token !== effectiveToken.value) return;
        tarvineOwner.value = mine.tarvineOwner === true;
        ownTrackIds.value = idsOf(mine.tracks);
        ownCollectionIds.value = idsOf(mine.collections);
    } catch {
        if (token === effectiveToken.value) forgetMine();
    }
}
