// The PIN's check value: PBKDF2 with SHA-256 through WebCrypto, which runs it off the page's thread.
import { toHex } from './sealing';

export const PIN_ITERATIONS = 150_000;

/**
 * PBKDF2-SHA256 of the PIN's UTF-8 bytes, 150,000 iterations, 256 bits, salted with the UTF-8 bytes of the salt text
 * (its 32 hex digits, not the 16 bytes they stand for); 64 lower-case hex digits.
 */
export async function pinHash(pin: string, salt: string): Promise<string> {
    const encoder = new TextEncoder();
    const key = await crypto.subtle.importKey('raw', encoder.encode(pin), 'PBKDF2', false, ['deriveBits']);
    const bits = await crypto.subtle.deriveBits(
        { name: 'PBKDF2', hash: 'SHA-256', salt: encoder.encode(salt), iterations: PIN_ITERATIONS },
        key,
        256,
    );
    return toHex(new Uint8Array(bits));
}

/** 16 random bytes from the platform's cryptographic source, as 32 lower-case hex digits. */
export function newSalt(): string {
    return toHex(crypto.getRandomValues(new Uint8Array(16)));
}
