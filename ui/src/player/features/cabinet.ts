// The account cabinet: opened and closed from the main screen, and while open one session of state and actions that
// starts afresh at every opening — sign-in and registration, the account's figures, plans and test orders, the
// partner code, collections, publishing with progress and withdrawing, and (in the administrator application, for
// the owner) the hand-over of the owner session to the player.
import { batch, effect, type Signal, signal, untracked } from '@preact/signals';
import {
    accountToken,
    effectiveToken,
    loadMine,
    ownCollectionIds,
    ownerToken,
    setAccountToken,
    tarvineOwner,
} from '../../service/account';
import {
    type CabinetData,
    cancelOrder,
    createCollection,
    obtainToken,
    placeOrder,
    readCabinet,
    readPlans,
    uploadTrack,
    withdrawTrack,
} from '../../service/cabinetApi';
import { publicTrackLink, SERVICE_BASE_URL, type ServiceTarget } from '../../service/client';
import { syncCatalog } from '../../service/cloudCatalog';
import type { PinVersion } from '../../service/pinLock';
import { isAdministratorBuild } from '../../shell/ownerSession';
import {
    EMPTY_MINE,
    initialCollection,
    isMp3Name,
    type Mine,
    type Order,
    type Partner,
    type Period,
    type Plan,
    type Profile,
    type Provider,
    selectedAfterRefresh,
    uploadArtist,
    uploadTitle,
} from '../model/cabinet';
import { failureText } from '../state/noticeState';
import { currentView } from '../state/screenState';
import { pinLock } from './deletion';
import { CLOSED_FOR_PLAYER, closeOwnerSessionForPlayer, openedUntil, openOwnerSessionForPlayer } from './ownerHandOver';

export const CABINET_REFRESH_MS = 15_000;
export const ACCOUNT_CREATED = 'Аккаунт создан';
export const SIGNED_IN = 'Вход выполнен';
export const PUBLISH_RIGHTS = 'Подтвердите, что у вас есть права на публикацию и распространение этих записей.';
export const WITHDRAW_QUESTION = 'Удалить облачную публикацию? Локальный оригинал не затрагивается.';
export const LINK_COPIED = 'Ссылка скопирована (работает локально)';
export const CODE_COPIED = 'Код скопирован';

export function orderCreated(id: string): string {
    return `Тестовый счёт ${id.slice(0, 8)} создан. Подтвердите в Admin; реальные деньги не списываются.`;
}

export function notMp3(name: string): string {
    return `Можно публиковать только файлы MP3: ${name}`;
}

/** The upload under way: which file of how many, and its bytes sent. */
export interface UploadState {
    readonly index: number;
    readonly count: number;
    readonly name: string;
    readonly sent: number;
    readonly total: number;
}

/** What the main screen hands the cabinet. */
export interface CabinetInputs {
    /** The effective token, read whenever needed. */
    readonly token: () => string;
    readonly setToken: (token: string) => void;
    /** The catalogue sync. */
    readonly refresh: () => Promise<void>;
    readonly authorizeDelete: () => Promise<PinVersion | false>;
    readonly initialCollection: string;
    /** While an owner token is in force. */
    readonly ownerSession: () => boolean;
    readonly confirm: (text: string) => boolean;
    readonly copy: (text: string) => Promise<void>;
    /** The owner's hand-over of the owner session is offered (the administrator application). */
    readonly administrator: boolean;
    readonly target?: ServiceTarget & { readonly makeRequest?: () => XMLHttpRequest };
}

export class CabinetSession {
    readonly profile = signal<Profile | null>(null);
    readonly name = signal('');
    readonly login = signal('');
    readonly password = signal('');
    readonly partnerCode = signal('');
    readonly newCollectionName = signal('');
    readonly selectedCollection: Signal<string>;
    readonly chosenFiles = signal<readonly File[]>([]);
    readonly allowDownload = signal(true);
    readonly status = signal('');
    readonly busy = signal(false);
    readonly plans = signal<readonly Plan[]>([]);
    readonly testMode = signal(true);
    readonly period = signal<Period>('month');
    readonly provider = signal<Provider>('yookassa');
    readonly orders = signal<readonly Order[]>([]);
    readonly mine = signal<Mine>(EMPTY_MINE);
    readonly partner = signal<Partner | null>(null);
    readonly upload = signal<UploadState | null>(null);

    #running = 0;

    constructor(readonly inputs: CabinetInputs) {
        this.selectedCollection = signal(inputs.initialCollection);
    }

    /** The plans, then the account for as long as the token stays, refreshed every 15 s. Returns the stop. */
    start(): () => void {
        if (this.#base() !== '') {
            readPlans(this.inputs.target).then(
                ({ plans, testMode }) => {
                    batch(() => {
                        this.plans.value = plans;
                        this.testMode.value = testMode;
                    });
                },
                (error: unknown) => {
                    this.status.value = failureText(error);
                },
            );
        }
        return effect(() => {
            const token = this.inputs.token();
            return untracked(() => this.#follow(token));
        });
    }

    #base(): string {
        return this.inputs.target?.baseUrl ?? SERVICE_BASE_URL;
    }

    #follow(token: string): (() => void) | undefined {
        if (token === '') {
            this.profile.value = null;
            return undefined;
        }
        this.refreshCabinet().catch((error: unknown) => {
            if (this.inputs.token() !== token) return;
            this.profile.value = null;
            this.status.value = failureText(error);
        });
        // Later refreshes fail silently: the figures shown stay.
        const timer = setInterval(() => this.refreshCabinet().catch(() => {}), CABINET_REFRESH_MS);
        return () => clearInterval(timer);
    }

    /** Runs one button's action with the busy flag set; its failure goes to the status line. */
    async runBusy(action: () => Promise<void>): Promise<void> {
        this.#running += 1;
        this.busy.value = true;
        try {
            await action();
        } catch (error) {
            this.status.value = failureText(error);
        } finally {
            this.#running -= 1;
            this.busy.value = this.#running > 0;
        }
    }

    /** Reads the four answers of the account at once and puts them in place together, only when all four came. */
    async refreshCabinet(): Promise<void> {
        const token = this.inputs.token();
        if (token === '') return;
        const data: CabinetData = await readCabinet(token, this.inputs.target);
        if (this.inputs.token() !== token) return;
        batch(() => {
            this.profile.value = data.profile;
            this.orders.value = data.orders;
            this.mine.value = data.mine;
            this.partner.value = data.partner;
            this.selectedCollection.value = selectedAfterRefresh(this.selectedCollection.value, data.mine);
        });
    }

    signIn(route: '/register' | '/login'): Promise<void> {
        return this.runBusy(async () => {
            const token = await obtainToken(
                route,
                {
                    name: this.name.value,
                    login: this.login.value,
                    password: this.password.value,
                    ref: this.partnerCode.value,
                },
                this.inputs.target,
            );
            this.inputs.setToken(token);
            this.password.value = '';
            this.status.value = route === '/register' ? ACCOUNT_CREATED : SIGNED_IN;
        });
    }

    signOut(): void {
        this.inputs.setToken('');
        this.profile.value = null;
    }

    refreshNow(): Promise<void> {
        return this.runBusy(() => this.refreshCabinet());
    }

    order(plan: Plan): Promise<void> {
        return this.runBusy(async () => {
            const id = await placeOrder(
                this.inputs.token(),
                { product: plan.id, period: this.period.value, provider: this.provider.value },
                this.inputs.target,
            );
            this.status.value = orderCreated(id);
            await this.refreshCabinet();
        });
    }

    cancel(orderId: string): Promise<void> {
        return this.runBusy(async () => {
            await cancelOrder(this.inputs.token(), orderId, this.inputs.target);
            await this.refreshCabinet();
        });
    }

    copyPartnerCode(): Promise<void> {
        return this.runBusy(async () => {
            await this.inputs.copy(this.partner.value?.code ?? '');
            this.status.value = CODE_COPIED;
        });
    }

    createCollection(): Promise<void> {
        return this.runBusy(async () => {
            // The name goes as typed; the service trims it and checks its length.
            const id = await createCollection(this.inputs.token(), this.newCollectionName.value, this.inputs.target);
            this.newCollectionName.value = '';
            await this.refreshCabinet();
            this.selectedCollection.value = id;
            await this.inputs.refresh();
        });
    }

    /**
     * Publishes the chosen files one after another into the selected collection. A file that is no MP3 by its name
     * stops it before anything is sent; a refused file stops it there, and what was sent before stays published.
     */
    publish(): Promise<void> {
        return this.runBusy(async () => {
            const files = this.chosenFiles.value;
            const wrong = files.find((file) => !isMp3Name(file.name));
            if (wrong !== undefined) throw new Error(notMp3(wrong.name));
            if (!this.inputs.confirm(PUBLISH_RIGHTS)) return;
            const collection = this.selectedCollection.value;
            const artist = uploadArtist(collection, this.profile.value);
            let count = 0;
            try {
                for (const [index, file] of files.entries()) {
                    const base = { index: index + 1, count: files.length, name: file.name };
                    this.upload.value = { ...base, sent: 0, total: file.size };
                    await uploadTrack(
                        this.inputs.token(),
                        {
                            collection,
                            title: uploadTitle(file.name),
                            artist,
                            file,
                            allowDownload: this.allowDownload.value,
                        },
                        (sent, total) => {
                            // The request carries the form's framing too; the bar counts the file's own bytes.
                            const share = total > 0 ? Math.min(1, sent / total) : 0;
                            this.upload.value = { ...base, sent: Math.round(share * file.size), total: file.size };
                        },
                        this.inputs.target,
                    );
                    count += 1;
                }
                this.status.value = `Опубликовано: ${count}`;
            } finally {
                this.upload.value = null;
                // Whatever went through shows, in the cabinet and in the library.
                await this.refreshCabinet().catch(() => {});
                await this.inputs.refresh();
            }
        });
    }

    copyLink(trackId: string): Promise<void> {
        return this.runBusy(async () => {
            await this.inputs.copy(publicTrackLink(trackId, this.#base()));
            this.status.value = LINK_COPIED;
        });
    }

    withdraw(trackId: string): Promise<void> {
        return this.runBusy(async () => {
            const version = await this.inputs.authorizeDelete();
            if (version === false) return;
            if (!this.inputs.confirm(WITHDRAW_QUESTION)) return;
            await withdrawTrack(this.inputs.token(), trackId, version, this.inputs.target);
            await this.refreshCabinet();
            await this.inputs.refresh();
        });
    }

    /** The administrator application hands the signed-in owner's token to the player on this account. */
    openOwnerSession(): Promise<void> {
        return this.runBusy(async () => {
            this.status.value = openedUntil(await openOwnerSessionForPlayer(accountToken.value));
        });
    }

    closeOwnerSession(): Promise<void> {
        return this.runBusy(async () => {
            await closeOwnerSessionForPlayer();
            this.status.value = CLOSED_FOR_PLAYER;
        });
    }
}

/** The open cabinet's session; null while the cabinet is closed. */
export const cabinet = signal<CabinetSession | null>(null);

let stopSession: (() => void) | null = null;

export function openCabinet(): void {
    if (cabinet.value !== null) return;
    // The hand-over is offered in the administrator application only; the host says which build this is.
    void isAdministratorBuild().then((administrator) => {
        if (cabinet.value !== null) return;
        const session = new CabinetSession({
            token: () => effectiveToken.value,
            setToken: setAccountToken,
            refresh: () => syncCatalog(),
            authorizeDelete: () => pinLock().ensure(SERVICE_BASE_URL, effectiveToken.value, false),
            initialCollection: initialCollection(currentView.value, ownCollectionIds.value, tarvineOwner.value),
            ownerSession: () => ownerToken.value !== '',
            confirm: (text) => window.confirm(text),
            copy: (text) => navigator.clipboard.writeText(text),
            administrator,
        });
        stopSession = session.start();
        cabinet.value = session;
    });
}

export function closeCabinet(): void {
    if (cabinet.value === null) return;
    stopSession?.();
    stopSession = null;
    cabinet.value = null;
    void loadMine();
    void syncCatalog();
}
