// One row of the track list and the actions it offers.
import { memo } from 'preact/compat';
import type { Playlist } from '../model/playerState';
import { albumLine, type TrackRecord } from '../model/trackRecord';

export interface RowActions {
    readonly play: (track: TrackRecord) => void;
    readonly openCard: (track: TrackRecord) => void;
    readonly vote: (track: TrackRecord) => void;
    readonly addTo: (playlistId: string, track: TrackRecord) => void;
    readonly remove: (track: TrackRecord) => void;
}

export interface TrackRowProps {
    readonly track: TrackRecord;
    readonly number: number;
    readonly selected: boolean;
    readonly leader: boolean;
    readonly playingHere: boolean;
    readonly votes: number;
    readonly lists: readonly Playlist[];
    readonly deletable: boolean;
    readonly unlocked: boolean;
    readonly actions: RowActions;
}

function rowClass(selected: boolean, leader: boolean): string {
    return `track${selected ? ' selected' : ''}${leader ? ' leader' : ''}`;
}

/** One row of the track list; re-rendered only when something it shows changes. */
export const TrackRow = memo(function TrackRow(props: TrackRowProps) {
    const { track, actions } = props;
    const title = track.title ?? '';
    return (
        <div class={rowClass(props.selected, props.leader)}>
            <button type="button" class="num" title="Воспроизвести" onClick={() => actions.play(track)}>
                {props.playingHere ? '♫' : props.number}
            </button>
            <div class="trackname">
                <button
                    type="button"
                    class="miniart"
                    title="Двойной щелчок: карточка трека"
                    onDblClick={() => actions.openCard(track)}
                    onKeyDown={(event) => {
                        if (event.key === 'Enter') {
                            event.preventDefault();
                            actions.openCard(track);
                        }
                    }}
                >
                    ♫
                </button>
                <button type="button" class="track-title" title={title} onClick={() => actions.play(track)}>
                    {title}
                    <small>{albumLine(track)}</small>
                </button>
            </div>
            <span class="artist">{track.artist ?? ''}</span>
            <div class="actions">
                <button type="button" class="vote" title="Голосовать за трек" onClick={() => actions.vote(track)}>
                    {'♥ '}
                    <span>{props.votes}</span>
                </button>
                <button type="button" class="info" title="Карточка трека" onClick={() => actions.openCard(track)}>
                    ⋯
                </button>
                {props.lists.length > 0 && (
                    <select
                        title="Добавить в плейлист"
                        value=""
                        onChange={(event) => {
                            const select = event.currentTarget;
                            const id = select.value;
                            select.value = '';
                            if (id !== '') actions.addTo(id, track);
                        }}
                    >
                        <option value="">＋</option>
                        {props.lists.map((list) => (
                            <option key={list.id} value={list.id}>
                                {list.name}
                            </option>
                        ))}
                    </select>
                )}
                {props.deletable && (
                    <button
                        type="button"
                        class="remove-track"
                        title={props.unlocked ? 'Удалить трек' : 'Удалить трек (ввод PIN)'}
                        aria-label="Удалить трек"
                        onClick={() => actions.remove(track)}
                    >
                        ×
                    </button>
                )}
            </div>
        </div>
    );
});
