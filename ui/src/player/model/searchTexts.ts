// What search looks in: every record's title, artist and album, lower-cased once, in a few long texts (one per
// slice of records). A query is found with the engine's own string search across each text, not record by
// record, so one keystroke over a million tracks is a few scans of memory. The texts are made a slice at a time,
// so a large library can be prepared between frames while the user is not typing yet.

// Neither a record's text nor a query can hold it; it ends each record's text.
const END = '\u0000';
// Records per text: bounds what one step of the preparation holds and how long it takes.
const SLICE = 32768;

export class SearchTexts {
    readonly count: number;
    readonly #texts: readonly string[];
    /** Where each record's text starts in the text of its slice. */
    readonly #starts: Int32Array;
    /** Texts that hold END themselves, kept aside by record (their place in the long text is empty). */
    readonly #aside: ReadonlyMap<number, string>;
    #marks: Uint8Array | null = null;

    constructor(texts: readonly string[], starts: Int32Array, aside: ReadonlyMap<number, string>) {
        this.count = starts.length;
        this.#texts = texts;
        this.#starts = starts;
        this.#aside = aside;
    }

    /** `count` records, record `i`'s text given by `textOf(i)` (not lower-cased yet). */
    static build(count: number, textOf: (i: number) => string): SearchTexts {
        const builder = new SearchTextsBuilder(count, textOf);
        while (!builder.step()) {
            // one slice after another
        }
        return builder.finish();
    }

    /** One past the end of record `i`'s text in its slice's text. */
    #end(i: number): number {
        const next = i + 1;
        return next % SLICE === 0 || next === this.count
            ? (this.#texts[Math.floor(i / SLICE)] as string).length + 1
            : (this.#starts[next] as number);
    }

    /** Whether record `i`'s text holds `query` (lower-cased already). */
    holds(i: number, query: string): boolean {
        const aside = this.#aside.get(i);
        if (aside !== undefined) return aside.includes(query);
        const text = this.#texts[Math.floor(i / SLICE)] as string;
        return text.substring(this.#starts[i] as number, this.#end(i) - 1).includes(query);
    }

    /** One mark per record whose text holds `query`; the array is the same from call to call. */
    marks(query: string): Uint8Array {
        this.#marks ??= new Uint8Array(this.count);
        const marks = this.#marks.fill(0);
        for (const [i, text] of this.#aside) if (text.includes(query)) marks[i] = 1;
        if (query === '') return marks.fill(1);
        if (query.includes(END)) return marks;
        const starts = this.#starts;
        for (let slice = 0; slice < this.#texts.length; slice++) {
            const text = this.#texts[slice] as string;
            const last = Math.min(this.count, (slice + 1) * SLICE) - 1;
            let record = slice * SLICE;
            for (let at = text.indexOf(query); at >= 0; ) {
                while (record < last && (starts[record + 1] as number) <= at) record++;
                marks[record] = 1;
                if (record === last) break;
                // One match is enough: go on from the next record's start.
                at = text.indexOf(query, starts[record + 1] as number);
            }
        }
        return marks;
    }

    /** The positions whose text holds `query`, in the order given. */
    filter(positions: Int32Array, query: string): Int32Array {
        // A few candidates (a longer query narrowing the last result) are read one by one; many in one scan.
        if (positions.length * 16 < this.count) {
            const found: number[] = [];
            for (let k = 0; k < positions.length; k++) {
                const p = positions[k] as number;
                if (this.holds(p, query)) found.push(p);
            }
            return Int32Array.from(found);
        }
        const marks = this.marks(query);
        let n = 0;
        for (let k = 0; k < positions.length; k++) n += marks[positions[k] as number] as number;
        const out = new Int32Array(n);
        n = 0;
        for (let k = 0; k < positions.length; k++) {
            const p = positions[k] as number;
            if (marks[p] === 1) out[n++] = p;
        }
        return out;
    }
}

/** Makes the search texts of `count` records a slice at a time. */
export class SearchTextsBuilder {
    readonly #count: number;
    readonly #textOf: (i: number) => string;
    readonly #texts: string[] = [];
    readonly #starts: Int32Array;
    readonly #aside = new Map<number, string>();
    #done = 0;
    #built: SearchTexts | null = null;

    constructor(count: number, textOf: (i: number) => string) {
        this.#count = count;
        this.#textOf = textOf;
        this.#starts = new Int32Array(count);
    }

    /** Makes the next slice; true once every record is in. */
    step(): boolean {
        if (this.#done >= this.#count) return true;
        const first = this.#done;
        const end = Math.min(this.#count, first + SLICE);
        const texts: string[] = [];
        for (let i = first; i < end; i++) {
            const text = this.#textOf(i);
            if (text.includes(END)) this.#aside.set(i, text.toLocaleLowerCase('ru'));
            texts.push(text.includes(END) ? '' : text);
        }
        const joined = texts.join(END);
        const lowered = joined.toLocaleLowerCase('ru');
        // Lower-casing never shortens a text; a few letters grow (İ), and then the texts are measured again.
        const measured = lowered.length === joined.length ? texts : lowered.split(END);
        let at = 0;
        for (let k = 0; k < measured.length; k++) {
            this.#starts[first + k] = at;
            at += (measured[k] as string).length + 1;
        }
        this.#texts.push(lowered);
        this.#done = end;
        return this.#done >= this.#count;
    }

    /** The search texts, making the slices not made yet. */
    finish(): SearchTexts {
        while (!this.step()) {
            // the rest at once: the user is searching now
        }
        this.#built ??= new SearchTexts(this.#texts, this.#starts, this.#aside);
        return this.#built;
    }
}
