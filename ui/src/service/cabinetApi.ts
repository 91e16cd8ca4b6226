// The account cabinet's calls of the service: registration and sign-in, the account's four answers read as one,
// plans, test orders, collections, uploads and withdrawals.
import type { Mine, Order, Partner, Period, Plan, Profile, Provider } from '../player/model/cabinet';
import { type ServiceTarget, serviceRequest, serviceUpload, type UploadProgress } from './client';

export interface CabinetData {
    readonly profile: Profile;
    readonly orders: readonly Order[];
    readonly mine: Mine;
    readonly partner: Partner | null;
}

export interface SignInFields {
    readonly name: string;
    readonly login: string;
    readonly password: string;
    readonly ref: string;
}

const listOf = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

/** Registers (`/register`) or signs in (`/login`) with all four fields as typed; the token. */
export async function obtainToken(
    route: '/register' | '/login',
    fields: SignInFields,
    target: ServiceTarget = {},
): Promise<string> {
    const answer = await serviceRequest<{ token?: unknown }>(route, { ...target, method: 'POST', body: fields });
    if (typeof answer.token !== 'string' || answer.token === '') throw new Error('Сервер не выдал токен');
    return answer.token;
}

/** GET /me, /orders, /mine and /partner at once; one failure fails the whole read. */
export async function readCabinet(token: string, target: ServiceTarget = {}): Promise<CabinetData> {
    const call = { ...target, token };
    const [profile, orders, mine, partner] = await Promise.all([
        serviceRequest<Profile>('/me', call),
        serviceRequest<unknown>('/orders', call),
        serviceRequest<{ collections?: unknown; tracks?: unknown }>('/mine', call),
        serviceRequest<Partner | null>('/partner', call),
    ]);
    return {
        profile,
        orders: listOf<Order>(orders),
        mine: { collections: listOf(mine.collections), tracks: listOf(mine.tracks) },
        partner: typeof partner === 'object' && partner !== null ? partner : null,
    };
}

export async function readPlans(target: ServiceTarget = {}): Promise<{ plans: Plan[]; testMode: boolean }> {
    const answer = await serviceRequest<{ plans?: unknown; testMode?: unknown }>('/plans', target);
    return { plans: listOf<Plan>(answer.plans), testMode: answer.testMode !== false };
}

/** A test order; the new order's id. */
export async function placeOrder(
    token: string,
    order: { readonly product: string; readonly period: Period; readonly provider: Provider },
    target: ServiceTarget = {},
): Promise<string> {
    const answer = await serviceRequest<{ id?: unknown }>('/orders', { ...target, method: 'POST', token, body: order });
    return String(answer.id ?? '');
}

export async function cancelOrder(token: string, id: string, target: ServiceTarget = {}): Promise<void> {
    await serviceRequest('/orders/cancel', { ...target, method: 'POST', token, body: { id } });
}

/** A new collection named as typed; its id. */
export async function createCollection(token: string, name: string, target: ServiceTarget = {}): Promise<string> {
    const answer = await serviceRequest<{ id?: unknown }>('/collection', {
        ...target,
        method: 'POST',
        token,
        body: { name },
    });
    return String(answer.id ?? '');
}

export interface UploadFields {
    readonly collection: string;
    readonly title: string;
    readonly artist: string;
    readonly file: File;
    readonly allowDownload: boolean;
}

/** Publishes one file, reporting the bytes sent. */
export async function uploadTrack(
    token: string,
    fields: UploadFields,
    onProgress: UploadProgress,
    target: ServiceTarget & { readonly makeRequest?: () => XMLHttpRequest } = {},
): Promise<void> {
    const form = new FormData();
    form.set('collection', fields.collection);
    form.set('title', fields.title);
    form.set('artist', fields.artist);
    form.set('audio', fields.file, fields.file.name);
    form.set('allow_download', fields.allowDownload ? '1' : '0');
    await serviceUpload('/upload', form, { ...target, token, onProgress });
}

export async function withdrawTrack(
    token: string,
    id: string,
    pinVersion: string | number,
    target: ServiceTarget = {},
): Promise<void> {
    await serviceRequest('/track', { ...target, method: 'DELETE', token, body: { id, pinVersion } });
}
