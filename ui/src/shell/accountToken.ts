// The signed-in account's token, kept by the host sealed for this user, so a sign-in outlasts a restart without the
// token ever lying in the page's storage in the clear.
import { hasHost, invokeCommand } from './bridge';

/** The token kept from the last sign-in; empty without one, without a host, or when the host cannot read it. */
export async function loadAccountToken(): Promise<string> {
    if (!hasHost()) return '';
    try {
        const token = await invokeCommand<unknown>('load_account_token');
        return typeof token === 'string' ? token : '';
    } catch {
        return '';
    }
}

/** Keeps the token for the next start; the empty token forgets it. Without a host nothing is kept. */
export async function saveAccountToken(token: string): Promise<void> {
    if (!hasHost()) return;
    await invokeCommand('save_account_token', { token });
}
