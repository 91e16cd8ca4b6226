// Which rows of a long list are in or near view. Rows share one height, so the range follows from
// the scroll offset alone and the list keeps its full height with padding above and below.

export interface RowRange {
    readonly start: number;
    readonly end: number;
}

/** Rows drawn beyond each edge of the view, so a fast scroll never shows a gap. */
export const OVERSCAN = 12;

export function visibleRows(
    count: number,
    pitch: number,
    listTop: number,
    viewTop: number,
    viewHeight: number,
    overscan = OVERSCAN,
): RowRange {
    if (count === 0 || !(pitch > 0)) {
        return { start: 0, end: Math.min(count, 2 * overscan) };
    }
    const first = Math.floor((viewTop - listTop) / pitch);
    const last = Math.ceil((viewTop + viewHeight - listTop) / pitch);
    const start = Math.min(count, Math.max(0, first - overscan));
    const end = Math.min(count, Math.max(start, last + overscan));
    return { start, end };
}
