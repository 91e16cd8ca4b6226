// The track list of the current view: only the rows in or near view are drawn.
import type { RefObject } from 'preact';
import { useCallback, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { deleteModeOpen, deleteTrack, isDeletable } from '../features/deletion';
import { addToPlaylist } from '../features/playlists';
import { voteFor } from '../features/votes';
import { recordAt } from '../model/library';
import { type RowRange, visibleRows } from '../model/visibleRange';
import { engine } from '../playback/liveEngine';
import { currentId, currentPlaylist, hasLeader, library, playlists, viewList, votes } from '../state/derived';
import { cardTrackId, catalogueLoaded } from '../state/screenState';
import { type RowActions, TrackRow } from './TrackRow';

const actions: RowActions = {
    play: (track) => engine.startFromList(track),
    openCard: (track) => {
        cardTrackId.value = track.id;
    },
    vote: (track) => voteFor(track.id),
    addTo: (playlistId, track) => addToPlaylist(playlistId, track.id),
    remove: (track) => void deleteTrack(track),
};

function sameRange(a: RowRange, b: RowRange): boolean {
    return a.start === b.start && a.end === b.end;
}

/** Follows the scroll position of `scroller` and tells which rows of the list to draw. */
function useRowRange(scroller: RefObject<HTMLElement | null>, list: RefObject<HTMLElement | null>, count: number) {
    const [range, setRange] = useState<RowRange>(() => visibleRows(count, 0, 0, 0, 0));
    const pitch = useRef(0);
    const measure = useCallback(() => {
        const view = scroller.current;
        const element = list.current;
        if (view === null || element === null) {
            return;
        }
        const rows = element.children;
        const first = rows[0] as HTMLElement | undefined;
        if (first !== undefined) {
            const second = rows[1] as HTMLElement | undefined;
            const gap = Number.parseFloat(getComputedStyle(element).rowGap) || 0;
            pitch.current = second !== undefined ? second.offsetTop - first.offsetTop : first.offsetHeight + gap;
        }
        const listTop = element.getBoundingClientRect().top - view.getBoundingClientRect().top + view.scrollTop;
        const next = visibleRows(count, pitch.current, listTop, view.scrollTop, view.clientHeight);
        setRange((old) => (sameRange(old, next) ? old : next));
    }, [scroller, list, count]);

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
    return { range, pitch: pitch.current };
}

export function TrackList({ scroller }: { scroller: RefObject<HTMLElement | null> }) {
    const positions = viewList.value;
    const list = useRef<HTMLDivElement>(null);
    const { range, pitch } = useRowRange(scroller, list, positions.length);
    const shown = library.value;
    const counts = votes.value;
    const current = currentId.value;
    const playing = engine.playing.value;
    const lists = playlists.value;
    const leader = hasLeader.value;
    const inPlaylist = currentPlaylist.value !== undefined;
    const unlocked = deleteModeOpen.value;

    if (positions.length === 0) {
        return (
            <div class="tracks" ref={list}>
                <p class="empty">{catalogueLoaded.value ? 'Нет композиций' : 'Загрузка сборника…'}</p>
            </div>
        );
    }
    const start = Math.min(range.start, positions.length);
    const end = Math.min(Math.max(range.end, start), positions.length);
    const rows = [];
    for (let i = start; i < end; i++) {
        const position = positions[i] as number;
        const track = recordAt(shown, position);
        const selected = track.id === current;
        rows.push(
            <TrackRow
                key={`${position}`}
                track={track}
                number={i + 1}
                selected={selected}
                leader={leader && i === 0}
                playingHere={selected && playing}
                votes={counts[position] as number}
                lists={lists}
                deletable={isDeletable(track, inPlaylist)}
                unlocked={unlocked}
                actions={actions}
            />,
        );
    }
    const style =
        pitch > 0
            ? { paddingTop: `${start * pitch}px`, paddingBottom: `${(positions.length - end) * pitch}px` }
            : undefined;
    return (
        <div class="tracks" ref={list} style={style}>
            {rows}
        </div>
    );
}
