// The administrator application hands the owner's sign-in to the player on this user account: the host keeps it as
// the owner session, which the player confirms with the service and then acts with.
import { SERVICE_BASE_URL } from '../../service/client';
import { clearOwnerSession, saveOwnerSession } from '../../shell/ownerSession';

export const OWNER_SESSION_MS = 12 * 60 * 60 * 1000;

export const OPEN_FOR_PLAYER = 'Открыть сеанс владельца для плеера';
export const CLOSE_FOR_PLAYER = 'Закрыть сеанс владельца';
export const HAND_OVER_NOTE =
    'Плеер на этом ПК 12 часов работает от имени владельца: удаляет и снимает с публикации его треки.';
export const CLOSED_FOR_PLAYER = 'Сеанс владельца закрыт';

export function openedUntil(expires: number): string {
    return `Сеанс владельца открыт до ${new Date(expires).toLocaleString('ru-RU')}`;
}

/** Saves the owner session for the player: this account's token, this service, 12 hours from now. */
export async function openOwnerSessionForPlayer(token: string, now: number = Date.now()): Promise<number> {
    const expires = now + OWNER_SESSION_MS;
    await saveOwnerSession({ token, endpoint: SERVICE_BASE_URL, expires });
    return expires;
}

export function closeOwnerSessionForPlayer(): Promise<void> {
    return clearOwnerSession();
}
