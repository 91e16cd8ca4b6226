// A range input over a track the page draws itself, so every engine shows the same teal fill up to the thumb. The
// filled part is one element slid along the track with a transform: a value that changes several times a second
// (the position while a track plays) changes no style rule, gradient or custom property, each of which WebKit keeps
// a copy of for every distinct value it was given.

export interface SliderProps {
    /** The accessible name. */
    readonly label: string;
    readonly title?: string;
    readonly min: number;
    readonly max: number;
    readonly step: number;
    readonly value: number;
    /** Extra classes of the whole slider (its width, its accent). */
    readonly class?: string;
    /** The value the user moved the thumb to. */
    readonly onInput: (value: number) => void;
}

/** How far the track is filled, from 0 to 1; 0 for a value or range that cannot be shown. */
export function filledShare(value: number, min: number, max: number): number {
    const span = max - min;
    return span > 0 && Number.isFinite(value) ? Math.min(1, Math.max(0, (value - min) / span)) : 0;
}

export function Slider({ label, title, min, max, step, value, class: extra, onInput }: SliderProps) {
    const shift = (filledShare(value, min, max) - 1) * 100;
    return (
        <span class={extra ? `slider ${extra}` : 'slider'}>
            <span class="slider-track" aria-hidden="true">
                <span class="slider-fill" style={{ transform: `translateX(${shift.toFixed(3)}%)` }} />
            </span>
            <input
                type="range"
                aria-label={label}
                title={title}
                min={min}
                max={max}
                step={step}
                value={value}
                onInput={(event) => onInput(Number(event.currentTarget.value))}
            />
        </span>
    );
}
