// What search looks in: every record's title, artist and album, lower-cased once, in one long text. A query is
// found with the engine's own string search across the whole text, not record by record, so one keystroke over
// a million tracks is a few scans of memory.

// Neither a record's text nor a query can hold it; it ends each record's text.
const END = '\u0000';
// Records lower-cased per call: bounds what the work holds at once however large the library.
const CHUNK = 65536;

export class SearchTexts {
    readonly count: number;
    readonly #text: string;
    /** Where each record's text starts; entry `count` is one past the end of the last. */
    readonly #starts: Int32Array;
    /** Texts that hold END themselves, kept aside by record (their place in the long text is empty). */
    readonly #aside: ReadonlyMap<number, string>;
    #marks: Uint8Array | null = null;

    private constructor(text: string, starts: Int32Array, aside: ReadonlyMap<number, string>) {
        this.count = starts.length - 1;
        this.#text = text;
        this.#starts = starts;
        this.#aside = aside;
    }

    /** `count` records, record `i`'s text given by `textOf(i)` (not lower-cased yet). */
    static build(count: number, textOf: (i: number) => string): SearchTexts {
        const chunks: string[] = [];
        const aside = new Map<number, string>();
        const starts = new Int32Array(count + 1);
        let length = 0;
        for (let first = 0; first < count; first += CHUNK) {
            const texts: string[] = [];
            for (let i = first; i < Math.min(count, first + CHUNK); i++) {
                const text = textOf(i);
                if (text.includes(END)) aside.set(i, text.toLocaleLowerCase('ru'));
                texts.push(text.includes(END) ? '' : text);
            }
            const joined = texts.join(END);
            const lowered = joined.toLocaleLowerCase('ru');
            // Lower-casing never shortens a text; a few letters grow (İ), and then the texts are measured again.
            const lengths = lowered.length === joined.length ? texts : lowered.split(END);
            for (let k = 0; k < lengths.length; k++) {
                starts[first + k] = length;
                length += (lengths[k] as string).length + 1;
            }
            chunks.push(lowered);
        }
        starts[count] = length;
        return new SearchTexts(chunks.join(END), starts, aside);
    }

    /** Whether record `i`'s text holds `query` (lower-cased already). */
    holds(i: number, query: string): boolean {
        const aside = this.#aside.get(i);
        if (aside !== undefined) return aside.includes(query);
        return this.#text.substring(this.#starts[i] as number, (this.#starts[i + 1] as number) - 1).includes(query);
    }

    /** One mark per record whose text holds `query`; the array is the same from call to call. */
    marks(query: string): Uint8Array {
        this.#marks ??= new Uint8Array(this.count);
        const marks = this.#marks.fill(0);
        for (const [i, text] of this.#aside) if (text.includes(query)) marks[i] = 1;
        if (query === '') return marks.fill(1);
        if (query.includes(END)) return marks;
        const text = this.#text;
        const starts = this.#starts;
        let record = 0;
        for (let at = text.indexOf(query); at >= 0; ) {
            while ((starts[record + 1] as number) <= at) record++;
            marks[record] = 1;
            // One match is enough: go on from the next record's start.
            at = text.indexOf(query, starts[record + 1] as number);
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
