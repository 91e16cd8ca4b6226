// The sidebar: the views to choose from, the playlists, the account and PIN buttons and the connection line.
import { tarvineOwner } from '../../service/account';
import { cloudCatalog, serverConnected } from '../../service/cloudCatalog';
import { openCabinet } from '../features/cabinet';
import { deleteModeOpen, toggleDeleteMode } from '../features/deletion';
import { createPlaylist } from '../features/playlists';
import { HOUSE_VIEW, LIBRARY_VIEW } from '../model/library';
import { houseTrackCount, playlists } from '../state/derived';
import { chooseView, currentView, newPlaylistName } from '../state/screenState';

function NavButton({ view, icon, label, extra }: { view: string; icon: string; label: string; extra?: string }) {
    const active = currentView.value === view;
    return (
        <button
            type="button"
            class={active ? 'nav active' : 'nav'}
            aria-current={active ? 'true' : undefined}
            onClick={() => chooseView(view)}
        >
            {`${icon} `}
            <span>{label}</span>
            {extra !== undefined && <small>{extra}</small>}
        </button>
    );
}

export function Sidebar() {
    const collections = cloudCatalog.value.collections.filter((collection) => collection.id !== 'tarvine');
    const unlocked = deleteModeOpen.value;
    return (
        <aside class="side" aria-label="Медиатека">
            <div class="brand">
                <span class="brand-icon" aria-hidden="true">
                    ♫
                </span>
                KELVO<span>PLAY</span>
                <small>TARVINE MUSIC</small>
            </div>
            <nav class="side-nav" aria-label="Разделы">
                <div class="section">МУЗЫКА</div>
                <NavButton view={HOUSE_VIEW} icon="◈" label="Сборник Tarvine" extra={String(houseTrackCount.value)} />
                <NavButton view={LIBRARY_VIEW} icon="♫" label="Вся музыка" />
                <div class="section">ПУБЛИЧНЫЕ СБОРНИКИ</div>
                {collections.map((collection) => (
                    <NavButton key={collection.id} view={collection.id} icon="◈" label={collection.name ?? ''} />
                ))}
                <button type="button" class="nav" onClick={openCabinet}>
                    {'★ '}
                    <span>{tarvineOwner.value ? 'Мой аккаунт Tarvine' : 'Мои подписки'}</span>
                </button>
                <div class="section">ПЛЕЙЛИСТЫ</div>
                {playlists.value.map((list) => (
                    <NavButton key={list.id} view={list.id} icon="▤" label={list.name} />
                ))}
            </nav>
            <form
                class="create"
                onSubmit={(event) => {
                    event.preventDefault();
                    createPlaylist(newPlaylistName.value);
                }}
            >
                <input
                    type="text"
                    placeholder="Новый плейлист"
                    aria-label="Новый плейлист"
                    maxLength={50}
                    value={newPlaylistName.value}
                    onInput={(event) => {
                        newPlaylistName.value = event.currentTarget.value;
                    }}
                />
                <button type="submit" title="Создать" aria-label="Создать плейлист">
                    +
                </button>
            </form>
            <button
                type="button"
                class="nav"
                title="PIN для управления собственными треками"
                onClick={() => void toggleDeleteMode()}
            >
                {unlocked ? '🔓 Удаление разрешено' : '🔒 PIN: ••••'}
            </button>
            <div class="local">
                <i />
                {serverConnected.value ? 'Сервер подключён' : 'Локальная библиотека'}
                <br />
                <small>Музыка остаётся на вашем ПК</small>
            </div>
        </aside>
    );
}
