// Russian collation as numbers. Comparing 100,000 titles with a collator takes most of a second,
// so each distinct text gets a rank once and sorting compares ranks. Ranks of texts seen before
// are kept, and can be stored with the texts: a library pays only for the texts it adds.

export const russian = new Intl.Collator('ru');

export class CollationRanks {
    /** Distinct texts in collation order. */
    #sorted: string[] = [];
    /** Whether each text of #sorted collates equal to the one before it. */
    #tied: boolean[] = [];
    #rank = new Map<string, number>();
    /** Stored ranks not learnt yet: while the texts asked for are exactly these, their ranks are the answer. */
    #seeded: { readonly texts: readonly string[]; readonly ranks: Int32Array } | null = null;

    /** Takes the ranks of texts ranked earlier by `ranksOf`, to be used without comparing them again. */
    seed(texts: readonly string[], ranks: Int32Array): void {
        if (this.#sorted.length > 0 || this.#seeded !== null || texts.length !== ranks.length) {
            return;
        }
        for (const rank of ranks) {
            if (!(rank >= 0 && rank < 2 ** 26)) return; // not ranks this class wrote
        }
        this.#seeded = { texts, ranks };
    }

    #learnSeeded(): void {
        const seeded = this.#seeded;
        this.#seeded = null;
        if (seeded === null) {
            return;
        }
        const { texts, ranks } = seeded;
        const count = texts.length;
        // A counting sort of the positions by stored rank (ranks may have gaps where other texts were ranked).
        let top = -1;
        for (const rank of ranks) {
            if (rank > top) top = rank;
        }
        const starts = new Int32Array(top + 2);
        for (let i = 0; i < count; i++) {
            const rank = ranks[i] as number;
            starts[rank + 1] = (starts[rank + 1] as number) + 1;
        }
        for (let r = 0; r <= top; r++) starts[r + 1] = (starts[r + 1] as number) + (starts[r] as number);
        const order = new Int32Array(count);
        for (let i = 0; i < count; i++) {
            const rank = ranks[i] as number;
            order[starts[rank] as number] = i;
            starts[rank] = (starts[rank] as number) + 1;
        }
        const rankOf = new Map<string, number>();
        let dense = -1;
        let last = -1;
        for (const i of order) {
            const text = texts[i] as string;
            if (rankOf.has(text)) continue;
            const rank = ranks[i] as number;
            const tied = rank === last;
            if (!tied) dense++;
            last = rank;
            this.#sorted.push(text);
            this.#tied.push(tied);
            rankOf.set(text, dense);
        }
        this.#rank = rankOf;
    }

    /** The rank of every text in `texts`, ranking the ones not seen before. Equal ranks mean equal collation. */
    ranksOf(texts: readonly string[]): Int32Array {
        const seeded = this.#seeded;
        if (
            seeded !== null &&
            seeded.texts.length === texts.length &&
            seeded.texts.every((text, i) => text === texts[i])
        ) {
            return seeded.ranks;
        }
        this.#learnSeeded();
        const fresh = new Set<string>();
        for (const text of texts) {
            if (!this.#rank.has(text)) {
                fresh.add(text);
            }
        }
        if (fresh.size > 0) {
            this.#add([...fresh].sort(russian.compare));
        }
        const ranks = new Int32Array(texts.length);
        for (let i = 0; i < texts.length; i++) {
            ranks[i] = this.#rank.get(texts[i] as string) as number;
        }
        return ranks;
    }

    #add(added: readonly string[]): void {
        const old = this.#sorted;
        const oldTied = this.#tied;
        const sorted: string[] = [];
        const tied: boolean[] = [];
        let lastOld = -1; // index in `old` of the text pushed last, -2 when it was an added one
        const tiedToLast = (text: string) =>
            sorted.length > 0 && russian.compare(sorted[sorted.length - 1] as string, text) === 0;
        const pushOld = (k: number) => {
            const text = old[k] as string;
            // A neighbour from the old order keeps its known tie; after an insertion it is compared again.
            tied.push(lastOld === k - 1 ? (oldTied[k] ?? false) : tiedToLast(text));
            sorted.push(text);
            lastOld = k;
        };
        // Few additions: find each one's place by bisection; many: one merge pass.
        const bisect = added.length * Math.log2(old.length + 1) < old.length;
        let i = 0;
        for (const text of added) {
            let end = i;
            if (bisect) {
                let high = old.length;
                while (end < high) {
                    const middle = (end + high) >>> 1;
                    if (russian.compare(old[middle] as string, text) <= 0) end = middle + 1;
                    else high = middle;
                }
            } else {
                while (end < old.length && russian.compare(old[end] as string, text) <= 0) end++;
            }
            for (; i < end; i++) pushOld(i);
            tied.push(tiedToLast(text));
            sorted.push(text);
            lastOld = -2;
        }
        for (; i < old.length; i++) pushOld(i);
        this.#sorted = sorted;
        this.#tied = tied;
        this.#renumber();
    }

    #renumber(): void {
        const rank = new Map<string, number>();
        let current = -1;
        this.#sorted.forEach((text, k) => {
            if (!this.#tied[k]) current++;
            rank.set(text, current);
        });
        this.#rank = rank;
    }
}
