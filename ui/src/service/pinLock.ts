// The deletion PIN lock. The PIN never leaves the machine: only its PBKDF2 check value is kept, in local storage, under
// a scope the service names. The service voids every PIN of a scope by changing the scope's version; a correct PIN
// opens delete mode for 5 minutes. A generation counter (raised when the endpoint or token changes) and the version
// noted when a dialog opens stand in for locks: an answer or a dialog that outlives them changes nothing.
import { isPlainObject, parseStoredJson } from '../player/model/jsonValues';
import { failureText } from '../player/state/noticeState';
import { ServiceRefusal, type ServiceTarget, serviceRequest } from './client';
import { newSalt, pinHash } from './pinHash';

export const PIN_RECORD_PREFIX = 'kelvo-pin-v1:';
export const DELETE_MODE_MS = 300_000;
export const BLOCK_MS = 300_000;
export const MAX_ATTEMPTS = 5;
export const PIN_STATE_TIMEOUT_MS = 8000;

export const PIN_STATE_FAILED = 'Не удалось проверить состояние PIN';
/** No answer at all (no connection, or none within 8 s). */
export const PIN_STATE_UNREACHABLE = 'Не удалось проверить состояние PIN: сервер недоступен';
export const CREATE_PIN = 'Создайте четырёхзначный PIN-код.';
export const PIN_RESET = 'PIN-код сброшен администратором. Создайте новый код.';
export const SET_NEW_PIN = 'Установите новый PIN.';
export const CREATE_TITLE = 'Создание PIN-кода';
export const UNLOCK_TITLE = 'Разрешить удаление';
export const CREATE_TEXT =
    'Запомните или запишите код в надёжном месте. Код хранится только на этом ПК в виде защищённой проверки.';
export const UNLOCK_TEXT = 'Введите ваш четырёхзначный PIN. Режим удаления блокируется через 5 минут.';
export const NEED_FOUR_DIGITS = 'Введите 4 цифры и совпадающее подтверждение.';
export const WRONG_PIN = 'Неверный PIN.';
export const BLOCKED_NOW = 'Ввод заблокирован на 5 минут.';
export const CHECKING = 'Проверка PIN…';

/** "Слишком много попыток. Повторите через N мин." with the remaining whole minutes rounded up. */
export function blockedText(remainingMs: number): string {
    return `Слишком много попыток. Повторите через ${Math.ceil(remainingMs / 60_000)} мин.`;
}

/** The scope's version as the service gave it; compared by identity and sent back as it came. */
export type PinVersion = string | number;

export interface PinState {
    readonly scope: string;
    readonly version: PinVersion;
}

export interface PinRecord {
    readonly version: PinVersion;
    readonly salt: string;
    readonly hash: string;
    readonly attempts: number;
    readonly blocked: number;
}

const isVersion = (value: unknown): value is PinVersion =>
    (typeof value === 'string' && value !== '') || (typeof value === 'number' && Number.isFinite(value));

/** A /pin/state answer, or null when it is not one. */
export function readPinState(value: unknown): PinState | null {
    if (typeof value !== 'object' || value === null) return null;
    const { scope, version } = value as Record<string, unknown>;
    return typeof scope === 'string' && scope !== '' && isVersion(version) ? { scope, version } : null;
}

/** A stored PIN record, or null when the text is missing or is not one (which counts as no PIN, never as open). */
export function readPinRecord(text: string | null): PinRecord | null {
    const value = parseStoredJson(text);
    if (!isPlainObject(value)) return null;
    const { version, salt, hash, attempts, blocked } = value;
    const wholeCount = (n: unknown): n is number => Number.isSafeInteger(n) && (n as number) >= 0;
    if (
        !isVersion(version) ||
        typeof salt !== 'string' ||
        !/^[0-9a-f]{32}$/.test(salt) ||
        typeof hash !== 'string' ||
        !/^[0-9a-f]{64}$/.test(hash) ||
        !wholeCount(attempts) ||
        !wholeCount(blocked)
    ) {
        return null;
    }
    return { version, salt, hash, attempts, blocked };
}

/** What the PIN dialog shows and the lock's way to update it. */
export interface PinDialogContent {
    readonly creating: boolean;
    readonly title: string;
    readonly text: string;
    /** The fields' values, as typed (digits only, at most 4). */
    readonly submit: (pin: string, confirmation: string) => void;
    readonly cancel: () => void;
}

export interface PinDialogView {
    status(text: string): void;
    busy(running: boolean): void;
    /** Empties the PIN field, or both fields. */
    clear(which: 'pin' | 'all'): void;
    remove(): void;
}

export interface PinLockDeps extends ServiceTarget {
    readonly storage: Storage;
    /** Puts the PIN dialog on screen. */
    readonly openDialog: (content: PinDialogContent) => PinDialogView;
    readonly now?: () => number;
    readonly hash?: (pin: string, salt: string) => Promise<string>;
    readonly salt?: () => string;
}

export interface PinLock {
    /** The /pin/state answer, or undefined when the endpoint or token changed meanwhile; fails when none came. */
    sync(endpoint: string, token?: string, promptAllowed?: boolean): Promise<PinState | undefined>;
    /** The version while delete mode is open (asking for the PIN when needed), else false. */
    ensure(endpoint: string, token?: string, offlineAllowed?: boolean): Promise<PinVersion | false>;
    lock(): void;
    isUnlocked(): boolean;
    hasPin(): boolean;
    getState(): PinState | null;
    prompt(): Promise<boolean>;
    dispose(): void;
}

/** Fetches /pin/state, bypassing every cache, given up after 8 s. */
async function fetchPinState(endpoint: string, token: string, target: ServiceTarget): Promise<PinState> {
    let answer: unknown;
    try {
        answer = await serviceRequest('/pin/state', {
            ...target,
            baseUrl: endpoint,
            token,
            cache: 'no-store',
            timeoutMs: PIN_STATE_TIMEOUT_MS,
        });
    } catch (error) {
        // An answer that was a refusal or not JSON at all is the service's; anything else means none came.
        const answered = error instanceof ServiceRefusal || error instanceof SyntaxError;
        throw new Error(answered ? PIN_STATE_FAILED : PIN_STATE_UNREACHABLE);
    }
    const state = readPinState(answer);
    if (state === null) throw new Error(PIN_STATE_FAILED);
    return state;
}

/** One lock for the page's life; `changed` is called after every change the screen shows. */
export function createPinLock(changed: () => void, deps: PinLockDeps): PinLock {
    const now = deps.now ?? Date.now;
    const hash = deps.hash ?? pinHash;
    const salt = deps.salt ?? newSalt;
    const target: ServiceTarget = { fetchImpl: deps.fetchImpl };

    let scope = '';
    let version: PinVersion | undefined;
    let unlockedUntil = 0;
    let relockTimer: ReturnType<typeof setTimeout> | undefined;
    let openDialog: { close(result: boolean): void } | null = null;
    let generation = 0;
    let syncKey: string | null = null;
    let lastState: PinState | null = null;

    const recordKey = () => PIN_RECORD_PREFIX + scope;
    const readRecord = (): PinRecord | null => {
        if (scope === '') return null;
        try {
            return readPinRecord(deps.storage.getItem(recordKey()));
        } catch {
            return null;
        }
    };
    const writeRecord = (record: PinRecord) => deps.storage.setItem(recordKey(), JSON.stringify(record));

    function lock(): void {
        unlockedUntil = 0;
        clearTimeout(relockTimer);
        relockTimer = undefined;
        changed();
    }

    function openDeleteMode(): void {
        unlockedUntil = now() + DELETE_MODE_MS;
        clearTimeout(relockTimer);
        relockTimer = setTimeout(lock, DELETE_MODE_MS);
        changed();
    }

    function closeDialog(): void {
        openDialog?.close(false);
    }

    function isUnlocked(): boolean {
        if (now() >= unlockedUntil) return false;
        const record = readRecord();
        return record !== null && record.version === version;
    }

    function dialog(message?: string): Promise<boolean> {
        if (scope === '' || openDialog !== null) return Promise.resolve(false);
        const creating = readRecord() === null;
        const openedGeneration = generation;
        const openedVersion = version;
        const outdated = () => generation !== openedGeneration || version !== openedVersion;
        return new Promise<boolean>((settle) => {
            let running = false;
            const handle = {
                close(result: boolean) {
                    if (openDialog !== handle) return;
                    openDialog = null;
                    view.remove();
                    if (result) changed();
                    settle(result);
                },
            };
            const submit = async (pin: string, confirmation: string): Promise<void> => {
                if (!/^\d{4}$/.test(pin) || (creating && confirmation !== pin)) {
                    view.status(NEED_FOUR_DIGITS);
                    return;
                }
                if (outdated()) {
                    handle.close(false);
                    return;
                }
                if (creating) {
                    const newRecordSalt = salt();
                    const check = await hash(pin, newRecordSalt);
                    if (outdated()) return;
                    writeRecord({
                        version: version as PinVersion,
                        salt: newRecordSalt,
                        hash: check,
                        attempts: 0,
                        blocked: 0,
                    });
                    // Making a PIN does not open delete mode.
                    lock();
                } else {
                    const record = readRecord();
                    if (record === null || record.version !== version) {
                        handle.close(false);
                        return;
                    }
                    if (record.blocked > now()) {
                        view.status(blockedText(record.blocked - now()));
                        return;
                    }
                    const check = await hash(pin, record.salt);
                    if (outdated()) return;
                    if (check !== record.hash) {
                        const attempts = record.attempts + 1;
                        const blocked = attempts >= MAX_ATTEMPTS ? now() + BLOCK_MS : record.blocked;
                        writeRecord({ ...record, attempts: attempts >= MAX_ATTEMPTS ? 0 : attempts, blocked });
                        view.status(blocked > now() ? BLOCKED_NOW : WRONG_PIN);
                        view.clear('pin');
                        return;
                    }
                    writeRecord({ ...record, attempts: 0, blocked: 0 });
                    openDeleteMode();
                }
                view.clear('all');
                handle.close(true);
            };
            const view = deps.openDialog({
                creating,
                title: creating ? CREATE_TITLE : UNLOCK_TITLE,
                text: message ?? (creating ? CREATE_TEXT : UNLOCK_TEXT),
                submit: (pin, confirmation) => {
                    if (running) return;
                    running = true;
                    view.busy(true);
                    view.status(CHECKING);
                    submit(pin, confirmation)
                        .catch((error: unknown) => view.status(failureText(error)))
                        .finally(() => {
                            running = false;
                            view.busy(false);
                        });
                },
                cancel: () => handle.close(false),
            });
            openDialog = handle;
        });
    }

    async function sync(endpoint: string, token = '', promptAllowed = true): Promise<PinState | undefined> {
        const key = `${endpoint}|${token}`;
        if (key !== syncKey) {
            syncKey = key;
            generation += 1;
            closeDialog();
            lock();
            scope = '';
            version = undefined;
            lastState = null;
        }
        const syncGeneration = generation;
        const state = await fetchPinState(endpoint, token, target);
        if (syncGeneration !== generation) return undefined;
        if (state.scope === scope && state.version === version) {
            lastState = state;
            return state;
        }
        const reset = state.scope === scope && version !== undefined;
        closeDialog();
        lock();
        scope = state.scope;
        version = state.version;
        lastState = state;
        let staleRemoved = false;
        const record = readRecord();
        if (record !== null && record.version !== version) {
            deps.storage.removeItem(recordKey());
            staleRemoved = true;
        }
        changed();
        if (promptAllowed && readRecord() === null) {
            void dialog(reset || staleRemoved ? PIN_RESET : CREATE_PIN);
        }
        return state;
    }

    async function ensure(endpoint: string, token = '', offlineAllowed = false): Promise<PinVersion | false> {
        try {
            await sync(endpoint, token, false);
        } catch (error) {
            // Offline, local removals go on under the scope of the last good sync with the same endpoint and token.
            if (!(offlineAllowed && scope !== '' && syncKey === `${endpoint}|${token}`)) throw error;
        }
        if (readRecord() === null) {
            await dialog(SET_NEW_PIN);
            return false;
        }
        if (!isUnlocked() && (!(await dialog()) || !isUnlocked())) return false;
        // Each authorised deletion gives delete mode its full 5 minutes again.
        openDeleteMode();
        return version ?? false;
    }

    return {
        sync,
        ensure,
        lock,
        isUnlocked,
        hasPin: () => scope !== '' && readRecord() !== null,
        getState: () => lastState,
        prompt: () => dialog(),
        dispose() {
            generation += 1;
            closeDialog();
            lock();
        },
    };
}
