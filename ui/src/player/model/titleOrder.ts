// Orders in Russian collation kept as numbers. A rank stands for a text's place: equal ranks collate equal, a
// lower rank comes first. A library's titles are ranked once and the ranks stored with them; texts added later
// (an import, the service's tracks) find their places among the ranked ones by bisection, so they cost a few
// comparisons each instead of sorting the library again.
import { russian } from './collation';

export interface ExtendedRanks {
    /** New ranks of the ranked texts, in their order. */
    readonly base: Int32Array;
    /** Ranks of the added texts, on the same scale. */
    readonly extra: Int32Array;
}

/**
 * Ranks `extra` among texts already ranked: `baseRanks[i]` is the rank of `baseText(i)` (gaps allowed, equal
 * ranks for equal texts). Both results are on one dense scale.
 */
export function extendRanks(
    baseRanks: Int32Array,
    baseText: (i: number) => string,
    extra: readonly string[],
): ExtendedRanks {
    let top = -1;
    for (const rank of baseRanks) if (rank > top) top = rank;
    // One record per rank present, to read that rank's text from, and the ranks present in order.
    const holder = new Int32Array(top + 1).fill(-1);
    baseRanks.forEach((rank, i) => {
        if ((holder[rank] as number) < 0) holder[rank] = i;
    });
    const present: number[] = [];
    for (let rank = 0; rank <= top; rank++) if ((holder[rank] as number) >= 0) present.push(rank);
    const textOf = (k: number) => baseText(holder[present[k] as number] as number);

    // The added texts in order, equal ones in one group; each group's place among the present ranks.
    const distinct = [...new Set(extra)].sort(russian.compare);
    const groupOf = new Map<string, number>();
    const gaps: number[] = [];
    const tied: boolean[] = [];
    let group = -1;
    distinct.forEach((text, k) => {
        if (k === 0 || russian.compare(distinct[k - 1] as string, text) !== 0) {
            group++;
            let low = group > 0 ? (gaps[group - 1] as number) : 0;
            let high = present.length;
            while (low < high) {
                const middle = (low + high) >>> 1;
                if (russian.compare(textOf(middle), text) < 0) low = middle + 1;
                else high = middle;
            }
            gaps.push(low);
            tied.push(low < present.length && russian.compare(textOf(low), text) === 0);
        }
        groupOf.set(text, group);
    });

    // One dense numbering: before each present rank the groups that fall in front of it, then the rank itself
    // (with a group equal to it).
    const renumbered = new Int32Array(top + 1);
    const groupRank = new Int32Array(gaps.length);
    let next = 0;
    let g = 0;
    for (let k = 0; k <= present.length; k++) {
        while (g < gaps.length && gaps[g] === k && !tied[g]) groupRank[g++] = next++;
        if (k === present.length) break;
        const rank = next++;
        renumbered[present[k] as number] = rank;
        if (g < gaps.length && gaps[g] === k && tied[g]) groupRank[g++] = rank;
    }
    return {
        base: baseRanks.map((rank) => renumbered[rank] as number),
        extra: Int32Array.from(extra, (text) => groupRank[groupOf.get(text) as number] as number),
    };
}

export function concatRanks(first: Int32Array, second: Int32Array): Int32Array {
    const all = new Int32Array(first.length + second.length);
    all.set(first);
    all.set(second, first.length);
    return all;
}

// The loops below index typed arrays directly: they run on every sort of up to a million positions, often before
// the engine has optimised them, where iterators cost several times more.

// The counts of a counting sort; kept from sort to sort, so a sort of a large library leaves only its result behind.
let scratch = new Int32Array(0);

/** `ordered` regrouped by `ranks`, keeping the order it had within each rank: a stable counting sort, linear in
 * the positions and the highest rank whatever the texts. */
export function regroupByRank(ordered: Int32Array, ranks: Int32Array): Int32Array {
    const n = ordered.length;
    let top = -1;
    for (let k = 0; k < n; k++) {
        const rank = ranks[ordered[k] as number] as number;
        if (rank > top) top = rank;
    }
    if (scratch.length < top + 2) scratch = new Int32Array(top + 2);
    const starts = scratch.fill(0, 0, top + 2);
    for (let k = 0; k < n; k++) {
        const slot = (ranks[ordered[k] as number] as number) + 1;
        starts[slot] = (starts[slot] as number) + 1;
    }
    for (let r = 0; r <= top; r++) starts[r + 1] = (starts[r + 1] as number) + (starts[r] as number);
    const out = new Int32Array(n);
    for (let k = 0; k < n; k++) {
        const p = ordered[k] as number;
        const rank = ranks[p] as number;
        const at = starts[rank] as number;
        out[at] = p;
        starts[rank] = at + 1;
    }
    return out;
}

/** `positions` ordered by `ranks`, equal ranks in the order of their positions. */
export function orderByRank(positions: Int32Array, ranks: Int32Array): Int32Array {
    let ascending = true;
    for (let k = 1; k < positions.length && ascending; k++) {
        ascending = (positions[k - 1] as number) < (positions[k] as number);
    }
    return regroupByRank(ascending ? positions : Int32Array.from(positions).sort(), ranks);
}
