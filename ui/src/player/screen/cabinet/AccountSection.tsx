// The cabinet's account: the sign-in and registration form, or the profile with its plan and storage.
import type { Signal } from '@preact/signals';
import type { CabinetSession } from '../../features/cabinet';
import { formatDateTime, formatMegabytes, OWNER_ROLE, planLabel } from '../../model/cabinet';

function Field(props: { value: Signal<string>; placeholder: string; masked?: boolean; autocomplete?: string }) {
    const common = {
        placeholder: props.placeholder,
        'aria-label': props.placeholder,
        autocomplete: props.autocomplete,
        value: props.value.value,
        onInput: (event: { currentTarget: HTMLInputElement }) => {
            props.value.value = event.currentTarget.value;
        },
    };
    return props.masked === true ? <input type="password" {...common} /> : <input type="text" {...common} />;
}

function SignInForm({ session }: { session: CabinetSession }) {
    const busy = session.busy.value;
    return (
        <form
            class="sign-in"
            onSubmit={(event) => {
                event.preventDefault();
                void session.signIn('/login');
            }}
        >
            <Field value={session.name} placeholder="Имя автора (регистрация)" autocomplete="nickname" />
            <Field value={session.login} placeholder="Логин латиницей" autocomplete="username" />
            <Field
                value={session.password}
                placeholder="Пароль (от 10 символов)"
                masked
                autocomplete="current-password"
            />
            <Field value={session.partnerCode} placeholder="Код партнёра (необязательно)" />
            <div class="panel-buttons">
                <button type="button" class="ghost" disabled={busy} onClick={() => void session.signIn('/register')}>
                    Зарегистрироваться
                </button>
                <button type="submit" class="primary" disabled={busy}>
                    Войти
                </button>
            </div>
            <small>Регистрация бесплатная. Тариф Free назначается автоматически.</small>
        </form>
    );
}

export function AccountSection({ session }: { session: CabinetSession }) {
    const profile = session.profile.value;
    if (profile === null) return <SignInForm session={session} />;
    const owner = profile.role === OWNER_ROLE;
    return (
        <div class="profile">
            <p>
                <b>{`${profile.name ?? ''} · ${planLabel(profile.role)}`}</b>
                {profile.until !== undefined && ` до ${formatDateTime(profile.until)}`}
            </p>
            {owner ? (
                <p>Владелец Tarvine · общий лимит серверного хранилища, подписка не требуется.</p>
            ) : (
                <>
                    <p>
                        {`Хранилище: ${formatMegabytes(profile.used)} / ${formatMegabytes(profile.quota)} · ${profile.count ?? 0} треков`}
                    </p>
                    <progress
                        class="storage"
                        value={Number(profile.used) || 0}
                        max={Number(profile.quota) || 1}
                        aria-label="Занято в хранилище"
                    />
                </>
            )}
            {profile.ownerTest === true && <p>Тестирование подписки включено. Права Tarvine сохранены.</p>}
            {profile.grace !== undefined && (
                <p>{`Льготное хранение до ${formatDateTime(profile.grace)}. Загрузки остановлены.`}</p>
            )}
            <div class="panel-buttons">
                <button type="button" class="ghost" onClick={() => void session.refreshNow()}>
                    Обновить
                </button>
                {!session.inputs.ownerSession() && (
                    <button type="button" class="ghost" onClick={() => session.signOut()}>
                        Выйти
                    </button>
                )}
            </div>
        </div>
    );
}
