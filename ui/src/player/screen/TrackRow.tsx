// One row of the track list and the actions it offers.
import type { ComponentChildren } from 'preact';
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
    /** The row's number as shown, from 1. */
    readonly number: number;
    /** The row's place in the grid, counting the column head. */
    readonly rowIndex: number;
    /** Set on the grid's active row only: its element id. */
    readonly activeId: string | undefined;
    readonly selected: boolean;
    readonly leader: boolean;
    readonly playingHere: boolean;
    readonly votes: number;
    readonly lists: readonly Playlist[];
    readonly deletable: boolean;
    readonly unlocked: boolean;
    readonly actions: RowActions;
}

function rowClass(selected: boolean, leader: boolean, active: boolean): string {
    return `track${selected ? ' selected' : ''}${leader ? ' leader' : ''}${active ? ' active' : ''}`;
}

/** A cell of the virtualised grid; the buttons in it take the focus. */
function Cell({ class: name, children }: { class: string; children: ComponentChildren }) {
    return (
        // biome-ignore lint/a11y/useSemanticElements lint/a11y/useFocusableInteractive: the grid's rows and cells are laid out by CSS grid, and the grid holds the focus
        <div class={name} role="gridcell">
            {children}
        </div>
    );
}

/** One row of the track list; re-rendered only when something it shows changes. */
export const TrackRow = memo(function TrackRow(props: TrackRowProps) {
    const { track, actions } = props;
    const title = track.title ?? '';
    return (
        // biome-ignore lint/a11y/useSemanticElements lint/a11y/useFocusableInteractive: a row of the virtualised grid, laid out by CSS; the grid holds the focus and names its active row
        <div
            class={rowClass(props.selected, props.leader, props.activeId !== undefined)}
            role="row"
            id={props.activeId}
            aria-rowindex={props.rowIndex}
            aria-current={props.selected ? 'true' : undefined}
        >
            <Cell class="num-cell">
                <button type="button" class="num" title="Воспроизвести" onClick={() => actions.play(track)}>
                    {props.playingHere ? '♫' : props.number}
                </button>
            </Cell>
            <Cell class="trackname">
                <button
                    type="button"
                    class="miniart"
                    title="Двойной щелчок: карточка трека"
                    aria-label="Карточка трека"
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
            </Cell>
            <Cell class="artist">{track.artist ?? ''}</Cell>
            <Cell class="actions">
                <button
                    type="button"
                    class="vote"
                    title="Голосовать за трек"
                    aria-label={`Голосовать за трек, голосов: ${props.votes}`}
                    onClick={() => actions.vote(track)}
                >
                    {'♥ '}
                    <span>{props.votes}</span>
                </button>
                <button
                    type="button"
                    class="info"
                    title="Карточка трека"
                    aria-label="Карточка трека"
                    onClick={() => actions.openCard(track)}
                >
                    ⋯
                </button>
                {props.lists.length > 0 && (
                    <select
                        title="Добавить в плейлист"
                        aria-label="Добавить в плейлист"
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
            </Cell>
        </div>
    );
});
