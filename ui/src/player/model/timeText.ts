// How a play position or a duration is written on the screen.

/** "m:ss"; minutes are not split into hours; anything but a finite number is "0:00". */
export function formatTime(seconds: number): string {
    if (!Number.isFinite(seconds)) {
        return '0:00';
    }
    const whole = Math.max(0, Math.floor(seconds));
    return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}
