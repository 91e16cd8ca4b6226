// What the account cabinet shows and allows, worked out from the service's answers: plan names and prices, sizes and
// dates, partner sums, the title of an upload, and which buttons may act.

export type Period = 'month' | 'year';
export type Provider = 'yookassa' | 'stars';

export interface Profile {
    readonly name?: string;
    readonly role?: string;
    readonly until?: string;
    readonly used?: number;
    readonly quota?: number;
    readonly count?: number;
    readonly ownerTest?: boolean;
    readonly grace?: string;
    readonly collections?: number;
    readonly tarvineOwner?: boolean;
}

export interface Order {
    readonly id: string;
    readonly product?: string;
    readonly amount?: number;
    readonly currency?: string;
    readonly status?: string;
}

export interface OwnCollection {
    readonly id: string;
    readonly name?: string;
}

export interface OwnTrack {
    readonly id: string;
    readonly title?: string;
    readonly bytes?: number;
    readonly expires?: string;
    readonly collection_id?: string;
}

export interface Mine {
    readonly collections: readonly OwnCollection[];
    readonly tracks: readonly OwnTrack[];
}

export interface Reward {
    readonly amount?: number;
    readonly status?: string;
}

export interface Partner {
    readonly enabled?: boolean;
    readonly mode?: string;
    readonly invited?: number;
    readonly code?: string;
    readonly rewards?: readonly Reward[];
}

export interface Plan {
    readonly id: string;
    readonly bytes?: number;
    readonly month?: number;
    readonly year?: number;
    readonly monthXTR?: number;
    readonly yearXTR?: number;
}

export const EMPTY_MINE: Mine = { collections: [], tracks: [] };
export const OWNER_ROLE = 'owner';
export const FREE_PLAN = 'free';
export const EXTRA_PLAN = 'extra';
const HOUSE = 'tarvine';

const PLAN_LABELS: Readonly<Record<string, string>> = {
    free: 'Free',
    artist: 'Artist',
    artist_pro: 'Artist Pro',
    extra: '+500 МБ',
    owner: 'Владелец',
};

/** A plan's name for people; an id without one shows as it is. */
export function planLabel(id: string | undefined): string {
    return id === undefined ? '' : (PLAN_LABELS[id] ?? id);
}

/** Bytes as megabytes of 1,000,000 with one decimal: 12345678 → "12.3 МБ". */
export function formatMegabytes(bytes: number | undefined): string {
    return `${((Number(bytes) || 0) / 1_000_000).toFixed(1)} МБ`;
}

/** A time of the service's as the ru-RU date and time (day.month.year, hours:minutes:seconds). */
export function formatDateTime(value: string | number): string {
    return new Date(value).toLocaleString('ru-RU');
}

/** A plan card's price for the chosen period and provider. */
export function priceLabel(plan: Plan, period: Period, provider: Provider): string {
    if (plan.id === FREE_PLAN) return '0 ₽ · 10 треков / 7 дней';
    if (provider === 'stars') return `${period === 'year' ? plan.yearXTR : plan.monthXTR} ⭐`;
    return `${period === 'year' ? plan.year : plan.month} ₽`;
}

/** "Начислено": every reward not reversed; "Доступно": the available ones only. */
export function partnerSums(rewards: readonly Reward[] = []): { readonly earned: number; readonly available: number } {
    const sum = (list: readonly Reward[]) => list.reduce((total, reward) => total + (Number(reward.amount) || 0), 0);
    return {
        earned: sum(rewards.filter((reward) => reward.status !== 'reversed')),
        available: sum(rewards.filter((reward) => reward.status === 'available')),
    };
}

/** The title an uploaded file gets: its name less ".mp3" (any case), then less one final 320 marker. */
export function uploadTitle(fileName: string): string {
    return fileName.replace(/\.mp3$/i, '').replace(/(?:[ _-]+320|\s*\(320\))$/, '');
}

/** Whether a chosen file is an MP3 by its name. */
export function isMp3Name(fileName: string): boolean {
    return /\.mp3$/i.test(fileName);
}

/** The account's collections that count against its plan: every one but the house collection. */
export function countedCollections(mine: Mine): number {
    return mine.collections.filter((collection) => collection.id !== HOUSE).length;
}

export function canCreateCollection(name: string, mine: Mine, profile: Profile | null, busy: boolean): boolean {
    return (
        !busy &&
        name.trim() !== '' &&
        profile !== null &&
        countedCollections(mine) < (Number(profile.collections) || 0) &&
        profile.grace === undefined
    );
}

export function canPublish(fileCount: number, collection: string, profile: Profile | null, busy: boolean): boolean {
    return !busy && fileCount > 0 && collection !== '' && !(profile?.grace !== undefined && collection !== HOUSE);
}

/** The selection after a refresh: kept while the account still has it, else its first collection, else none. */
export function selectedAfterRefresh(selected: string, mine: Mine): string {
    if (mine.collections.some((collection) => collection.id === selected)) return selected;
    return mine.collections[0]?.id ?? '';
}

/** The collection the cabinet opens on: the one being viewed when it is the account's, else the house for its owner. */
export function initialCollection(view: string, own: ReadonlySet<string>, tarvineOwner: boolean): string {
    if (own.has(view)) return view;
    return tarvineOwner ? HOUSE : '';
}

/** The artist an upload names: the house artist in the house collection, else the account's name. */
export function uploadArtist(collection: string, profile: Profile | null): string {
    return collection === HOUSE ? 'Tarvine' : (profile?.name ?? '');
}
