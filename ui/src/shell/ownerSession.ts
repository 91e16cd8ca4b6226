// The host's owner session vault and which build the page runs in: the player reads the owner session, the
// administrator application saves and clears it.
import { hasHost, invokeCommand } from './bridge';

/** The owner session as the host keeps it. */
export interface OwnerBridge {
    readonly token: string;
    readonly endpoint: string;
    /** End of validity, in ms since 1970. */
    readonly expires: number;
}

export const ADMIN_IDENTIFIER = 'com.tarvine.kelvoplay.admin';

/** The owner session the host keeps, or null when there is none (or it expired). */
export function loadOwnerSession(): Promise<OwnerBridge | null> {
    return invokeCommand<OwnerBridge | null>('load_owner_session');
}

/** Hands the owner session to the player on this user account (administrator application only). */
export async function saveOwnerSession(session: OwnerBridge): Promise<void> {
    await invokeCommand('save_owner_session', { session });
}

/** Ends the owner session handed to the player (administrator application only). */
export async function clearOwnerSession(): Promise<void> {
    await invokeCommand('clear_owner_session');
}

let administrator: Promise<boolean> | undefined;

/** Whether the page runs in the administrator application; asked of the host once. Without a host: no. */
export function isAdministratorBuild(): Promise<boolean> {
    if (administrator === undefined) {
        administrator = hasHost()
            ? invokeCommand<string>('plugin:app|identifier').then(
                  (identifier) => identifier === ADMIN_IDENTIFIER,
                  () => false,
              )
            : Promise.resolve(false);
    }
    return administrator;
}
