// Where the next and previous buttons, the media keys and the end of a track lead.
import type { RepeatMode } from './playerState';

export interface StepInput {
    readonly step: 1 | -1;
    readonly atEnd: boolean;
    /** The play queue, or the present view list when the queue is empty, reduced to ids the library has. */
    readonly candidates: readonly string[];
    readonly current: string;
    readonly repeat: RepeatMode;
    readonly shuffle: boolean;
    readonly hasMedia: boolean;
    /** Uniform in [0, 1). */
    readonly random: () => number;
}

export type StepOutcome =
    /** Nothing to move through. */
    | { readonly kind: 'none' }
    /** Play the current track again from 0; nothing else changes. */
    | { readonly kind: 'replay' }
    /** The list has run out: stop playing, keep current track and position. */
    | { readonly kind: 'stop' }
    /** Make `id` current from 0 and play; `restart` when it already is current (the source stays). */
    | { readonly kind: 'play'; readonly id: string; readonly restart: boolean };

export function candidateIds(
    queue: readonly string[],
    viewIds: () => readonly string[],
    resolves: (id: string) => boolean,
): string[] {
    return (queue.length > 0 ? queue : viewIds()).filter(resolves);
}

export function decideStep(input: StepInput): StepOutcome {
    const { candidates, current, step } = input;
    const length = candidates.length;
    if (length === 0) {
        return { kind: 'none' };
    }
    if (input.atEnd && input.repeat === 1 && input.hasMedia) {
        return { kind: 'replay' };
    }
    let index = candidates.indexOf(current) + step;
    if (input.shuffle && length > 1) {
        const others: number[] = [];
        candidates.forEach((id, i) => {
            if (id !== current) others.push(i);
        });
        if (others.length > 0) {
            index = others[Math.floor(input.random() * others.length)] as number;
        }
    }
    if (input.atEnd && index >= length && input.repeat !== 2) {
        return { kind: 'stop' };
    }
    const id = candidates[(((index + length) % length) + length) % length] as string;
    return { kind: 'play', id, restart: id === current && input.hasMedia };
}
