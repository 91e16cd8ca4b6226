// Which rows of a long list are in or near view, and where the view must scroll to show a given row. Rows share one
// height, so both follow from the scroll offset alone and the list keeps its full height with padding above and below.

export interface RowRange {
    readonly start: number;
    readonly end: number;
}

/** Where the list lies in its scrolling view, in pixels of the view's content. */
export interface ListGeometry {
    /** Distance from one row's top to the next one's. */
    readonly pitch: number;
    /** The list's top in the view's content. */
    readonly listTop: number;
    /** The view's scroll offset. */
    readonly viewTop: number;
    readonly viewHeight: number;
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

/**
 * The scroll offset that shows row `index` whole, moving the view as little as possible: unchanged when the row is in
 * view, the row at the top when it lies above, at the bottom when it lies below (at the top if it is taller than the
 * view), in whole pixels. `rowHeight` is the row without the gap after it.
 */
export function scrollTopShowingRow(index: number, rowHeight: number, geometry: ListGeometry): number {
    const { pitch, listTop, viewTop, viewHeight } = geometry;
    if (!(pitch > 0)) {
        return viewTop;
    }
    const top = listTop + index * pitch;
    const bottom = top + rowHeight;
    // Whole pixels, rounded towards the row, so a fraction of the layout never leaves an edge of it outside.
    if (top < viewTop || rowHeight >= viewHeight) {
        return Math.floor(top);
    }
    if (bottom > viewTop + viewHeight) {
        return Math.ceil(bottom - viewHeight);
    }
    return viewTop;
}

/**
 * The first row whose top is in view, a top hidden by less than a pixel (a fraction of the layout) counting as in view;
 * the last row when the view lies below the list; 0 before the pitch is known.
 */
export function firstRowInView(count: number, geometry: ListGeometry): number {
    const { pitch, listTop, viewTop } = geometry;
    if (count === 0 || !(pitch > 0)) {
        return 0;
    }
    return Math.min(count - 1, Math.max(0, Math.ceil((viewTop - listTop - 1) / pitch)));
}

/** How far Page Up and Page Down move: the rows wholly in view less one kept for context, at least one. */
export function rowsPerPage(rowHeight: number, geometry: ListGeometry): number {
    const { pitch, viewHeight } = geometry;
    if (!(pitch > 0)) {
        return 1;
    }
    const whole = Math.floor((viewHeight - rowHeight) / pitch) + 1;
    return Math.max(1, whole - 1);
}
