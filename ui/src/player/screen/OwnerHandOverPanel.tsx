// The administrator application's cabinet: the owner signs in and opens (or closes) the owner session for the player
// on this user account.
import { useSignal } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import { accountToken, readProfile, setAccountToken, signIn } from '../../service/account';
import { closeCabinet } from '../features/cabinet';
import {
    CLOSE_FOR_PLAYER,
    CLOSED_FOR_PLAYER,
    closeOwnerSessionForPlayer,
    HAND_OVER_NOTE,
    OPEN_FOR_PLAYER,
    OWNER_ROLE,
    OWNERS_ONLY,
    openedUntil,
    openOwnerSessionForPlayer,
} from '../features/ownerHandOver';
import { failureText } from '../state/noticeState';

export const SIGNED_IN = 'Вход выполнен';
const ROLE_LABELS: Readonly<Record<string, string>> = {
    free: 'Free',
    artist: 'Artist',
    artist_pro: 'Artist Pro',
    extra: '+500 МБ',
    owner: 'Владелец',
};

export function OwnerHandOverPanel() {
    const login = useSignal('');
    const password = useSignal('');
    const status = useSignal('');
    const busy = useSignal(false);
    const profile = useSignal<{ name: string; role: string } | null>(null);

    /** Runs one button's action with the buttons disabled, its failure in the status line. */
    const run = (action: () => Promise<void>) => {
        if (busy.value) return;
        busy.value = true;
        action()
            .catch((error: unknown) => {
                status.value = failureText(error);
            })
            .finally(() => {
                busy.value = false;
            });
    };

    // The profile follows the account token: read at opening and after each sign-in.
    const token = accountToken.value;
    useEffect(() => {
        profile.value = null;
        if (token === '') return;
        readProfile(token).then(
            (read) => {
                if (accountToken.value === token) profile.value = read;
            },
            (error: unknown) => {
                status.value = failureText(error);
            },
        );
    }, [token]);

    const signedIn = profile.value;
    return (
        // biome-ignore lint/a11y/noStaticElementInteractions lint/a11y/useKeyWithClickEvents: Escape closes the panel from anywhere (one window key handler)
        <div class="modal-backdrop" onClick={closeCabinet}>
            {/* biome-ignore lint/a11y/useKeyWithClickEvents: only keeps clicks inside the panel from reaching the backdrop */}
            <section
                class="track-card artist-panel"
                role="dialog"
                aria-modal="true"
                aria-label="Моя музыка и подписка"
                onClick={(event) => event.stopPropagation()}
            >
                <button type="button" class="modal-close" title="Закрыть" onClick={closeCabinet}>
                    ×
                </button>
                <small>KELVO PLAY • ПОДПИСКИ И СБОРНИКИ</small>
                <h2>Моя музыка и подписка</h2>
                {signedIn === null ? (
                    <form
                        class="sign-in"
                        onSubmit={(event) => {
                            event.preventDefault();
                            run(async () => {
                                setAccountToken(await signIn(login.value, password.value));
                                password.value = '';
                                status.value = SIGNED_IN;
                            });
                        }}
                    >
                        <input
                            type="text"
                            placeholder="Логин латиницей"
                            autocomplete="username"
                            value={login.value}
                            onInput={(event) => {
                                login.value = event.currentTarget.value;
                            }}
                        />
                        <input
                            type="password"
                            placeholder="Пароль (от 10 символов)"
                            autocomplete="current-password"
                            value={password.value}
                            onInput={(event) => {
                                password.value = event.currentTarget.value;
                            }}
                        />
                        <button type="submit" class="primary" disabled={busy.value}>
                            Войти
                        </button>
                    </form>
                ) : (
                    <>
                        <p>
                            <b>{`${signedIn.name} · ${ROLE_LABELS[signedIn.role] ?? signedIn.role}`}</b>
                        </p>
                        {signedIn.role === OWNER_ROLE ? (
                            <div class="owner-hand-over">
                                <p>{HAND_OVER_NOTE}</p>
                                <button
                                    type="button"
                                    class="primary"
                                    disabled={busy.value}
                                    onClick={() =>
                                        run(async () => {
                                            status.value = openedUntil(await openOwnerSessionForPlayer(token));
                                        })
                                    }
                                >
                                    {OPEN_FOR_PLAYER}
                                </button>
                                <button
                                    type="button"
                                    class="ghost"
                                    disabled={busy.value}
                                    onClick={() =>
                                        run(async () => {
                                            await closeOwnerSessionForPlayer();
                                            status.value = CLOSED_FOR_PLAYER;
                                        })
                                    }
                                >
                                    {CLOSE_FOR_PLAYER}
                                </button>
                            </div>
                        ) : (
                            <p>{OWNERS_ONLY}</p>
                        )}
                        <button type="button" class="ghost" disabled={busy.value} onClick={() => setAccountToken('')}>
                            Выйти
                        </button>
                    </>
                )}
                <p class="panel-status" role="status">
                    {status.value}
                </p>
            </section>
        </div>
    );
}
