// The single message line. A new text replaces the old one at once and goes after 4 s.
import { signal } from '@preact/signals';

export const NOTICE_MS = 4000;

export const notice = signal('');

let clearTimer: ReturnType<typeof setTimeout> | undefined;
/** How many texts have been shown so far. */
let shownCount = 0;

/** Shows `text` (the empty text hides the line). The same text again does not extend its time. */
export function showNotice(text: string): void {
    if (text === notice.value) {
        return;
    }
    clearTimeout(clearTimer);
    clearTimer = undefined;
    notice.value = text;
    if (text !== '') {
        shownCount += 1;
        clearTimer = setTimeout(() => {
            clearTimer = undefined;
            notice.value = '';
        }, NOTICE_MS);
    }
}

/** A mark of the notices shown so far, taken when a background pass starts. */
export function noticeMark(): number {
    return shownCount;
}

/**
 * A background pass's text: shown unless a newer notice (the result of something the user did meanwhile) is still on
 * the line, which the pass's report would otherwise hide before it could be read.
 */
export function showBackgroundNotice(text: string, passStarted: number): void {
    if (shownCount !== passStarted && notice.value !== '') return;
    showNotice(text);
}

/** The text form of a caught failure: a host command's text as it came, else "Kind: message". */
export function failureText(error: unknown): string {
    if (typeof error === 'string') {
        return error;
    }
    if (error instanceof Error) {
        return `${error.name}: ${error.message}`;
    }
    return String(error);
}

export function showFailure(error: unknown, prefix = ''): void {
    showNotice(prefix + failureText(error));
}
