// Which key presses drive playback. Keys typed into a control belong to the control.
export type PlaybackKey = 'toggle' | 'next' | 'previous';

const CONTROLS = new Set(['INPUT', 'TEXTAREA', 'SELECT', 'BUTTON']);

export function playbackKey(code: string, target: { readonly tagName?: string } | null): PlaybackKey | null {
    if (target?.tagName !== undefined && CONTROLS.has(target.tagName.toUpperCase())) {
        return null;
    }
    switch (code) {
        case 'Space':
            return 'toggle';
        case 'MediaTrackNext':
            return 'next';
        case 'MediaTrackPrevious':
            return 'previous';
        default:
            return null;
    }
}
