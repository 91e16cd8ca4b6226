// The track list of the current view: only the rows in or near view are drawn. For the keyboard and screen readers it
// is one grid: a single tab stop whose active row (aria-activedescendant) the arrow, Home, End and page keys move and
// Enter plays, scrolled into view as it moves.
import type { RefObject } from 'preact';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { deleteModeOpen, deleteTrack, isDeletable } from '../features/deletion';
import { addToPlaylist } from '../features/playlists';
import { voteFor } from '../features/votes';
import { recordAt } from '../model/library';
import { rowAfterMove, rowMove } from '../model/rowKeys';
import type { TrackRecord } from '../model/trackRecord';
import {
    firstRowInView,
    type ListGeometry,
    type RowRange,
    rowsPerPage,
    scrollTopShowingRow,
    visibleRows,
} from '../model/visibleRange';
import { engine } from '../playback/liveEngine';
import { currentId, currentPlaylist, hasLeader, library, playlists, viewList, votes } from '../state/derived';
import { shownCount, shownPreview, withLoadedTrack } from '../state/libraryPreview';
import { cardTrackId, catalogueLoaded, currentView } from '../state/screenState';
import { type RowActions, TrackRow } from './TrackRow';

/** The id of the list's heading, which names the grid. */
export const TRACK_LIST_TITLE_ID = 'track-list-title';
/** Rows are numbered from 1 in the grid (aria-rowindex). WebKit finds a grid's rows only among its own children, so
 * the rows sit right in the grid, the column head above it. */
const FIRST_ROW_INDEX = 1;

const actions: RowActions = {
    play: (track) => engine.startFromList(track),
    openCard: (track) => {
        cardTrackId.value = track.id;
    },
    vote: (track) => voteFor(track.id),
    addTo: (playlistId, track) => addToPlaylist(playlistId, track.id),
    remove: (track) => void deleteTrack(track),
};

/** A kept preview's rows act on the real record once the stored records are read. */
const previewActions: RowActions = {
    play: (track) => withLoadedTrack(track.id, actions.play),
    openCard: (track) => withLoadedTrack(track.id, actions.openCard),
    vote: (track) => withLoadedTrack(track.id, actions.vote),
    addTo: (playlistId, track) => withLoadedTrack(track.id, (loaded) => actions.addTo(playlistId, loaded)),
    remove: (track) => withLoadedTrack(track.id, actions.remove),
};

/** What one drawn row shows. */
interface ShownRow {
    readonly key: string;
    readonly track: TrackRecord;
    readonly votes: number;
}

function sameRange(a: RowRange, b: RowRange): boolean {
    return a.start === b.start && a.end === b.end;
}

function rowId(index: number): string {
    return `track-row-${index}`;
}

/** The list's index of the row that holds `target`, or null outside every track row. */
function rowIndexOf(target: EventTarget | null): number | null {
    const row = target instanceof Element ? target.closest('.track[aria-rowindex]') : null;
    const index = Number(row?.getAttribute('aria-rowindex')) - FIRST_ROW_INDEX;
    return Number.isInteger(index) && index >= 0 ? index : null;
}

/** The list as it lies in its scrolling view right now. */
interface ListFrame {
    readonly view: HTMLElement;
    readonly geometry: ListGeometry;
    /** One row's height, without the gap after it. */
    readonly rowHeight: number;
}

/** Follows the scroll position of `scroller` and tells which rows of the list to draw. */
function useRowRange(scroller: RefObject<HTMLElement | null>, list: RefObject<HTMLElement | null>, count: number) {
    const [range, setRange] = useState<RowRange>(() => visibleRows(count, 0, 0, 0, 0));
    const pitch = useRef(0);
    const rowHeight = useRef(0);
    /** The scroll offset the last measure saw: where the view was before anything not yet measured moved it. */
    const measuredTop = useRef(0);
    const frame = useCallback((): ListFrame | null => {
        const view = scroller.current;
        const element = list.current;
        if (view === null || element === null) {
            return null;
        }
        const listTop = element.getBoundingClientRect().top - view.getBoundingClientRect().top + view.scrollTop;
        return {
            view,
            geometry: { pitch: pitch.current, listTop, viewTop: view.scrollTop, viewHeight: view.clientHeight },
            rowHeight: rowHeight.current,
        };
    }, [scroller, list]);
    const measure = useCallback(() => {
        const element = list.current;
        if (element === null) {
            return;
        }
        const rows = element.children;
        const first = rows[0] as HTMLElement | undefined;
        if (first !== undefined) {
            const second = rows[1] as HTMLElement | undefined;
            const gap = Number.parseFloat(getComputedStyle(element).rowGap) || 0;
            pitch.current = second !== undefined ? second.offsetTop - first.offsetTop : first.offsetHeight + gap;
            rowHeight.current = first.offsetHeight;
        }
        const now = frame();
        if (now === null) {
            return;
        }
        const { listTop, viewTop, viewHeight } = now.geometry;
        measuredTop.current = viewTop;
        const next = visibleRows(count, pitch.current, listTop, viewTop, viewHeight);
        setRange((old) => (sameRange(old, next) ? old : next));
    }, [list, frame, count]);

    useLayoutEffect(() => {
        // An empty list has nothing to measure; measuring would lay the page out before its first frame would.
        if (count > 0) measure();
        const view = scroller.current;
        if (view === null) {
            return;
        }
        view.addEventListener('scroll', measure, { passive: true });
        const resize = new ResizeObserver(measure);
        resize.observe(view);
        return () => {
            view.removeEventListener('scroll', measure);
            resize.disconnect();
        };
    }, [measure, scroller, count]);
    // The first rows drawn give the real pitch; measure again once they exist.
    useLayoutEffect(() => {
        if (pitch.current === 0 && count > 0) measure();
    });
    return { range, pitch: pitch.current, frame, measure, measuredTop };
}

/**
 * The grid's active row: where the keys move from, set by a click or focus in a row and, when the grid itself takes
 * the focus, the first row in view unless the active one is drawn. Every key costs the same whatever the list's length.
 */
function useActiveRow(count: number, rows: ReturnType<typeof useRowRange>, play: (index: number) => void) {
    const [active, setActive] = useState<number | null>(null);
    const view = currentView.value;
    // Another view is another list: its rows start afresh.
    useEffect(() => setActive(null), [view]);
    const index = active === null || count === 0 ? null : Math.min(active, count - 1);
    const { range, frame, measure, measuredTop } = rows;

    const onMouseDown = (event: MouseEvent) => {
        const row = rowIndexOf(event.target);
        if (row !== null) setActive(row);
    };
    const onFocusIn = (event: FocusEvent) => {
        const row = rowIndexOf(event.target);
        if (row !== null) {
            setActive(row);
        } else if (event.target === event.currentTarget) {
            // Taking the focus, the browser scrolls the list's top into view, away from the rows the user was looking
            // at (its scroll event comes later): the view goes back where it was.
            const view = frame()?.view;
            if (view !== undefined && view.scrollTop !== measuredTop.current) view.scrollTop = measuredTop.current;
            const now = frame();
            const first = now === null ? 0 : firstRowInView(count, now.geometry);
            setActive((old) => (old !== null && old >= range.start && old < range.end ? old : first));
        }
    };
    const onKeyDown = (event: KeyboardEvent) => {
        const grid = event.currentTarget as HTMLElement;
        const target = event.target as HTMLElement;
        const onGrid = target === grid;
        // Keys typed into a row's menu belong to the menu; a row's buttons keep Enter and Space.
        if (!onGrid && target.tagName !== 'BUTTON') return;
        if (event.key === 'Enter') {
            if (onGrid && index !== null) {
                event.preventDefault();
                play(index);
            }
            return;
        }
        const move = rowMove(event.key, event);
        if (move === null || count === 0) return;
        event.preventDefault();
        const now = frame();
        const from = index ?? (now === null ? 0 : firstRowInView(count, now.geometry));
        const pageRows = now === null ? 1 : rowsPerPage(now.rowHeight, now.geometry);
        const next = rowAfterMove(move, from, count, pageRows);
        setActive(next);
        if (!onGrid) grid.focus({ preventScroll: true });
        if (now !== null) {
            const top = scrollTopShowingRow(next, now.rowHeight, now.geometry);
            if (top !== now.geometry.viewTop) {
                now.view.scrollTop = top;
                measure();
            }
        }
    };
    return { index, onMouseDown, onFocusIn, onKeyDown };
}

/** The column head over the list. */
function ColumnHead() {
    return (
        <div class="columns">
            <span>#</span>
            <span>Название</span>
            <span>Исполнитель</span>
            <span>Голоса</span>
        </div>
    );
}

export function TrackList({ scroller }: { scroller: RefObject<HTMLElement | null> }) {
    const positions = viewList.value;
    const preview = shownPreview.value;
    const shown = library.value;
    const counts = votes.value;
    const count = shownCount.value;
    const rowActions = preview === null ? actions : previewActions;
    const rowAt = (index: number): ShownRow | undefined => {
        if (preview !== null) {
            const row = preview.rows[index];
            return row && { key: `preview-${index}`, track: row.track, votes: row.votes };
        }
        const position = positions[index];
        return position === undefined
            ? undefined
            : { key: `${position}`, track: recordAt(shown, position), votes: counts[position] as number };
    };
    const list = useRef<HTMLDivElement>(null);
    const rowRange = useRowRange(scroller, list, count);
    const { range, pitch } = rowRange;
    const active = useActiveRow(count, rowRange, (index) => {
        const row = rowAt(index);
        if (row !== undefined) rowActions.play(row.track);
    });
    const current = currentId.value;
    const playing = engine.playing.value;
    const lists = playlists.value;
    // A preview is of the view by votes: its first row leads when it has any.
    const leader = preview === null ? hasLeader.value : (preview.rows[0]?.votes ?? 0) > 0;
    const inPlaylist = currentPlaylist.value !== undefined;
    const unlocked = deleteModeOpen.value;

    if (count === 0) {
        return (
            <>
                <ColumnHead />
                <div class="tracks" ref={list}>
                    <p class="empty">{catalogueLoaded.value ? 'Нет композиций' : 'Загрузка сборника…'}</p>
                </div>
            </>
        );
    }
    const start = Math.min(range.start, count);
    let end = Math.min(Math.max(range.end, start), count);
    const rows = [];
    for (let i = start; i < end; i++) {
        const row = rowAt(i);
        if (row === undefined) {
            // A preview holds only the view's first rows; the rest wait for the records.
            end = i;
            break;
        }
        const { track } = row;
        const selected = track.id === current;
        rows.push(
            <TrackRow
                key={row.key}
                track={track}
                number={i + 1}
                rowIndex={i + FIRST_ROW_INDEX}
                activeId={i === active.index ? rowId(i) : undefined}
                selected={selected}
                leader={leader && i === 0}
                playingHere={selected && playing}
                votes={row.votes}
                lists={lists}
                deletable={isDeletable(track, inPlaylist)}
                unlocked={unlocked}
                actions={rowActions}
            />,
        );
    }
    const style =
        pitch > 0 ? { paddingTop: `${start * pitch}px`, paddingBottom: `${(count - end) * pitch}px` } : undefined;
    const activeDrawn = active.index !== null && active.index >= start && active.index < end;
    return (
        <>
            <ColumnHead />
            {/* biome-ignore lint/a11y/useSemanticElements: a virtualised grid whose rows are laid out by CSS grid, not a table */}
            <div
                class="tracks track-grid"
                role="grid"
                ref={list}
                style={style}
                aria-labelledby={TRACK_LIST_TITLE_ID}
                aria-rowcount={count}
                aria-busy={preview === null ? undefined : 'true'}
                aria-activedescendant={activeDrawn ? rowId(active.index as number) : undefined}
                tabIndex={0}
                onKeyDown={active.onKeyDown}
                onFocusIn={active.onFocusIn}
                onMouseDown={active.onMouseDown}
            >
                {rows}
            </div>
        </>
    );
}
