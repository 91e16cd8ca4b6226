// The player's place on the desktop: the page reports its player to the host, which shows it to the desktop (media
// keys, panels, playerctl), and hears the desktop's requests — and the files given to the program — as host events.
import { invokeCommand, isDesktopShell, listenHostEvent, type StopListening } from './bridge';

export interface ReportedTrack {
    readonly id: string;
    readonly title: string;
    readonly artist: string;
    readonly album: string;
    /** Seconds; 0 while unknown. */
    readonly duration: number;
    /** The local file the track plays from. */
    readonly path?: string;
    /** The service's address the track plays from. */
    readonly url?: string;
}

export type PlaybackStatus = 'Playing' | 'Paused' | 'Stopped';

/** The player as the desktop sees it; the host checks every member. */
export interface PlayerReport {
    readonly status: PlaybackStatus;
    readonly track: ReportedTrack | null;
    /** Seconds. */
    readonly position: number;
    /** The position jumped since the last report. */
    readonly seeked: boolean;
    readonly repeat: 0 | 1 | 2;
    readonly shuffle: boolean;
    /** 0…1. */
    readonly volume: number;
    readonly canPlay: boolean;
    readonly canGoNext: boolean;
    readonly canGoPrevious: boolean;
}

/** The host event that carries the desktop's requests. */
export const DESKTOP_REQUEST_EVENT = 'desktop-request';

/** Whether the page runs in the desktop host, the only one with a desktop to report to. */
export const hasDesktop = isDesktopShell;

/** Reports the player; the first report also tells the host the page listens for requests. */
export async function reportPlayerState(state: PlayerReport): Promise<void> {
    await invokeCommand('report_player_state', { state });
}

/** Hears the desktop's requests, unchecked as they come. */
export function listenDesktopRequests(callback: (payload: unknown) => void): Promise<StopListening> {
    return listenHostEvent<unknown>(DESKTOP_REQUEST_EVENT, callback);
}
