// The track card: one track's details and actions, over the screen until closed.
import { deleteModeOpen, deleteTrack, isDeletable } from '../features/deletion';
import { downloadTrack, shareTrack } from '../features/fileActions';
import { voteFor } from '../features/votes';
import { votesOf } from '../model/library';
import { albumLine } from '../model/trackRecord';
import { engine } from '../playback/liveEngine';
import { cardTrack, currentPlaylist, library, localVoteMap, serviceVotes } from '../state/derived';
import { cardTrackId, fileActionBusy } from '../state/screenState';

function close(): void {
    cardTrackId.value = null;
}

export function TrackCard() {
    const track = cardTrack.value;
    if (track === undefined) {
        return null;
    }
    const count = votesOf(library.value, track.id, serviceVotes.value, localVoteMap.value);
    const busy = fileActionBusy.value;
    const inPlaylist = currentPlaylist.value !== undefined;
    const unlocked = deleteModeOpen.value;
    return (
        // biome-ignore lint/a11y/noStaticElementInteractions lint/a11y/useKeyWithClickEvents: Escape closes the card from anywhere (one window key handler)
        <div class="modal-backdrop" onClick={close}>
            {/* biome-ignore lint/a11y/useKeyWithClickEvents: only keeps clicks inside the card from reaching the backdrop */}
            <section
                class="track-card"
                role="dialog"
                aria-modal="true"
                aria-label="Карточка композиции"
                onClick={(event) => event.stopPropagation()}
            >
                <button type="button" class="modal-close" title="Закрыть" aria-label="Закрыть" onClick={close}>
                    ×
                </button>
                <div class="card-cover" aria-hidden="true">
                    ♫
                </div>
                <small>КОМПОЗИЦИЯ · {track.artist ?? ''}</small>
                <h2>{track.title ?? ''}</h2>
                <p>
                    {albumLine(track)} · Голосов: {count}
                </p>
                <div class="card-actions">
                    <button type="button" class="primary" onClick={() => engine.startFromList(track)}>
                        ▶ Слушать
                    </button>
                    <button type="button" class="ghost vote" onClick={() => voteFor(track.id)}>
                        ♥ Голосовать · {count}
                    </button>
                    <button
                        type="button"
                        class="ghost"
                        disabled={busy || track.allowDownload === false}
                        onClick={() => downloadTrack(track)}
                    >
                        ↓ Скачать
                    </button>
                    <button type="button" class="ghost" disabled={busy} onClick={() => shareTrack(track)}>
                        ↗ Поделиться
                    </button>
                    {isDeletable(track, inPlaylist) && (
                        <button
                            type="button"
                            class="ghost remove-track-card"
                            disabled={busy}
                            onClick={() => void deleteTrack(track)}
                        >
                            {`× ${inPlaylist ? 'Убрать из плейлиста' : 'Удалить трек'}${unlocked ? '' : ' · PIN'}`}
                        </button>
                    )}
                </div>
                <small>
                    Для публичных треков голоса синхронизируются с сервером. Для публикации в соцсетях может
                    потребоваться прикрепить скачанный файл вручную.
                </small>
            </section>
        </div>
    );
}
