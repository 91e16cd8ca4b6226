// The keys that move through the rows of the track list, and the row each one leads to.

export type RowMove = 'previous' | 'next' | 'first' | 'last' | 'pageUp' | 'pageDown';

const MOVES: Readonly<Record<string, RowMove>> = {
    ArrowUp: 'previous',
    ArrowDown: 'next',
    Home: 'first',
    End: 'last',
    PageUp: 'pageUp',
    PageDown: 'pageDown',
};

/** The move a key asks for; null for keys that are no move (Alt and Meta combinations are the system's). */
export function rowMove(
    key: string,
    modifiers: { readonly altKey: boolean; readonly metaKey: boolean },
): RowMove | null {
    if (modifiers.altKey || modifiers.metaKey) {
        return null;
    }
    return MOVES[key] ?? null;
}

/** The row a move leads to from `row` in a list of `count` rows, kept within the list; -1 for an empty list. */
export function rowAfterMove(move: RowMove, row: number, count: number, pageRows: number): number {
    if (count <= 0) {
        return -1;
    }
    const page = Math.max(1, Math.floor(pageRows));
    const target = {
        previous: row - 1,
        next: row + 1,
        first: 0,
        last: count - 1,
        pageUp: row - page,
        pageDown: row + page,
    }[move];
    return Math.min(count - 1, Math.max(0, target));
}
