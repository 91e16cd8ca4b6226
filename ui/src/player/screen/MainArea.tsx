// The main area: search and import buttons, the view's heading, the sort choice and the track list.
import type { RefObject } from 'preact';
import { effectiveToken } from '../../service/account';
import { cloudCatalog } from '../../service/cloudCatalog';
import { openCabinet } from '../features/cabinet';
import { importFromDisk, importsRunning } from '../features/importFlow';
import { deletePlaylist } from '../features/playlists';
import { HOUSE_VIEW, LIBRARY_VIEW, recordAt, type SortKey } from '../model/library';
import { engine } from '../playback/liveEngine';
import { currentPlaylist, library, viewList } from '../state/derived';
import { shownCount, shownPreview, withLoadedTrack } from '../state/libraryPreview';
import { currentView, searchText, sortKey } from '../state/screenState';
import { TRACK_LIST_TITLE_ID, TrackList } from './TrackList';

/** The house artist whose initial sits on the disc. */
const HOUSE_ARTIST = 'Tarvine';

function viewTitle(view: string): string {
    if (view === HOUSE_VIEW) return 'Сборник от Tarvine';
    if (view === LIBRARY_VIEW) return 'Вся музыка';
    const playlist = currentPlaylist.value;
    if (playlist !== undefined) return playlist.name;
    return cloudCatalog.value.collections.find((collection) => collection.id === view)?.name ?? '';
}

/** Files copied of all imports under way, beside the import buttons while any runs. */
function ImportProgress() {
    const running = [...importsRunning.value.values()];
    if (running.length === 0) {
        return null;
    }
    const known = running.filter((progress) => progress !== null);
    const done = known.reduce((sum, progress) => sum + progress.done, 0);
    const total = known.reduce((sum, progress) => sum + progress.total, 0);
    return (
        <span class="import-progress" role="status" title="Импорт файлов">
            {known.length === 0 ? '…' : `${done} / ${total}`}
        </span>
    );
}

function Header() {
    return (
        <header>
            <label class="search">
                <span aria-hidden="true">⌕</span>
                <input
                    type="text"
                    placeholder="Найти композицию или исполнителя"
                    aria-label="Поиск"
                    value={searchText.value}
                    onInput={(event) => {
                        searchText.value = event.currentTarget.value;
                    }}
                />
            </label>
            {effectiveToken.value !== '' && (
                <button
                    type="button"
                    class="primary"
                    title="Опубликовать MP3 в своём сборнике для всех слушателей"
                    onClick={openCabinet}
                >
                    ＋ Опубликовать
                </button>
            )}
            <button
                type="button"
                class="ghost"
                title="Добавить только в локальную библиотеку"
                onClick={() => importFromDisk('files')}
            >
                ＋ Файлы
            </button>
            <button type="button" class="ghost" onClick={() => importFromDisk('folder')}>
                ＋ Папка
            </button>
            <ImportProgress />
        </header>
    );
}

function Hero() {
    const view = currentView.value;
    const playlist = currentPlaylist.value;
    const count = shownCount.value;
    return (
        <section class="hero">
            <div class="record" aria-hidden="true">
                <div>{HOUSE_ARTIST.charAt(0).toUpperCase()}</div>
            </div>
            <small>{view === HOUSE_VIEW ? 'ФИРМЕННАЯ КОЛЛЕКЦИЯ' : 'ВАША БИБЛИОТЕКА'}</small>
            <h1>{viewTitle(view)}</h1>
            <p>{count} композиций · Музыка без границ</p>
            <button
                type="button"
                class="primary"
                disabled={count === 0}
                onClick={() => {
                    const first = viewList.value[0];
                    const kept = shownPreview.value?.rows[0];
                    if (kept !== undefined) withLoadedTrack(kept.track.id, (track) => engine.startFromList(track));
                    else if (first !== undefined) engine.startFromList(recordAt(library.value, first));
                }}
            >
                ▶ Слушать
            </button>
            {playlist !== undefined && (
                <button type="button" class="ghost" onClick={() => deletePlaylist(playlist.id)}>
                    Удалить плейлист
                </button>
            )}
        </section>
    );
}

function ListHead() {
    return (
        <div class="listhead">
            <h2 id={TRACK_LIST_TITLE_ID}>Композиции</h2>
            <select
                aria-label="Сортировка"
                value={sortKey.value}
                onChange={(event) => {
                    sortKey.value = event.currentTarget.value as SortKey;
                }}
            >
                <option value="rating">По голосам</option>
                <option value="title">По названию</option>
                <option value="artist">По исполнителю</option>
            </select>
        </div>
    );
}

export function MainArea({ scroller }: { scroller: RefObject<HTMLElement | null> }) {
    return (
        <main ref={scroller}>
            <Header />
            <Hero />
            <ListHead />
            <TrackList scroller={scroller} />
        </main>
    );
}
