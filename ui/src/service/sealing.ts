// Checking a download against its SHA-256 with the platform's own implementation: the bytes are gathered, in the
// order they arrive, into one buffer of the announced size, and hashed once complete. Shared by the verification
// worker and the page (where no worker can run).

export function hexOf(bytes: ArrayBuffer): string {
    return Array.from(new Uint8Array(bytes), (byte) => byte.toString(16).padStart(2, '0')).join('');
}

/** One file being gathered; `add` fails once more bytes arrive than announced. */
export class Gathering {
    readonly #buffer: Uint8Array<ArrayBuffer>;
    #filled = 0;

    constructor(size: number) {
        this.#buffer = new Uint8Array(size);
    }

    add(piece: Uint8Array): void {
        if (this.#filled + piece.byteLength > this.#buffer.byteLength)
            throw new RangeError('more bytes than announced');
        this.#buffer.set(piece, this.#filled);
        this.#filled += piece.byteLength;
    }

    /** The SHA-256 of the bytes gathered, as 64 lower-case hex digits. */
    async digest(): Promise<string> {
        return hexOf(await crypto.subtle.digest('SHA-256', this.#buffer.subarray(0, this.#filled)));
    }
}
