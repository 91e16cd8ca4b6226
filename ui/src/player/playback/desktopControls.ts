// The player on the desktop, as plain logic: the report the host shows to the desktop, when a new one is due, and
// the desktop's requests checked before anything acts on them.
import type { PlaybackStatus, PlayerReport, ReportedTrack } from '../../shell/desktop';
import { isPlainObject } from '../model/jsonValues';
import type { RepeatMode } from '../model/playerState';
import type { TrackRecord } from '../model/trackRecord';

/** A position that differs this much (seconds) from where playing would have taken it has jumped: a seek. */
export const JUMP_SECONDS = 1;

export type DesktopRequest =
    | { readonly action: 'play' | 'pause' | 'play-pause' | 'stop' | 'next' | 'previous' }
    | { readonly action: 'seek'; readonly position: number }
    | { readonly action: 'repeat'; readonly repeat: RepeatMode }
    | { readonly action: 'shuffle'; readonly shuffle: boolean }
    | { readonly action: 'volume'; readonly volume: number }
    | { readonly action: 'open'; readonly paths: readonly string[]; readonly play: boolean };

const PLAIN_ACTIONS = new Set(['play', 'pause', 'play-pause', 'stop', 'next', 'previous']);

function isFiniteNumber(value: unknown): value is number {
    return typeof value === 'number' && Number.isFinite(value);
}

/** A request as the host sent it, checked member by member; null for anything else. */
export function readDesktopRequest(payload: unknown): DesktopRequest | null {
    if (!isPlainObject(payload) || typeof payload.action !== 'string') return null;
    const { action } = payload;
    if (PLAIN_ACTIONS.has(action)) return { action } as DesktopRequest;
    switch (action) {
        case 'seek':
            return isFiniteNumber(payload.position) && payload.position >= 0
                ? { action, position: payload.position }
                : null;
        case 'repeat':
            return payload.repeat === 0 || payload.repeat === 1 || payload.repeat === 2
                ? { action, repeat: payload.repeat }
                : null;
        case 'shuffle':
            return typeof payload.shuffle === 'boolean' ? { action, shuffle: payload.shuffle } : null;
        case 'volume':
            return isFiniteNumber(payload.volume) && payload.volume >= 0 && payload.volume <= 1
                ? { action, volume: payload.volume }
                : null;
        case 'open': {
            const { paths, play } = payload;
            if (!Array.isArray(paths) || paths.length === 0 || typeof play !== 'boolean') return null;
            if (!paths.every((path): path is string => typeof path === 'string' && path.startsWith('/'))) return null;
            return { action, paths, play };
        }
        default:
            return null;
    }
}

/** What the page knows of its player at one moment. */
export interface PlayerObservation {
    readonly track: TrackRecord | undefined;
    readonly playing: boolean;
    /** Stopped on the desktop's request and not played since. */
    readonly stopped: boolean;
    readonly position: number;
    readonly duration: number;
    readonly repeat: unknown;
    readonly shuffle: unknown;
    readonly volume: unknown;
    /** The play queue or the view holds something to play. */
    readonly hasList: boolean;
}

function seconds(value: number): number {
    return Number.isFinite(value) && value > 0 ? value : 0;
}

function reportedTrack(track: TrackRecord, duration: number): ReportedTrack {
    const url = track.remoteUrl;
    return {
        id: track.id,
        title: track.title ?? '',
        artist: track.artist ?? '',
        album: track.album ?? '',
        duration: seconds(duration),
        ...(track.path === undefined ? {} : { path: track.path }),
        ...(url !== undefined && /^https?:\/\//.test(url) ? { url } : {}),
    };
}

function status(observation: PlayerObservation): PlaybackStatus {
    if (observation.track === undefined) return 'Stopped';
    if (observation.playing) return 'Playing';
    return observation.stopped ? 'Stopped' : 'Paused';
}

/** The report of an observation; stored values of other versions are brought into range. */
export function playerReport(observation: PlayerObservation, seeked = false): PlayerReport {
    const repeat = Number(observation.repeat);
    const volume = Number(observation.volume);
    return {
        status: status(observation),
        track: observation.track === undefined ? null : reportedTrack(observation.track, observation.duration),
        position: seconds(observation.position),
        seeked,
        repeat: repeat === 1 || repeat === 2 ? repeat : 0,
        shuffle: observation.shuffle === true,
        volume: Number.isFinite(volume) ? Math.min(1, Math.max(0, volume)) : 0,
        canPlay: observation.track !== undefined || observation.hasList,
        canGoNext: observation.hasList,
        canGoPrevious: observation.hasList,
    };
}

interface Seen {
    readonly trackId: string;
    readonly position: number;
    readonly playing: boolean;
    /** Milliseconds. */
    readonly at: number;
}

/**
 * Decides which observations are reported: those where anything the desktop shows changed, and those where the
 * position jumped (the desktop works the position out itself while playing). Nothing polls: the page observes on
 * its own changes, the position's included.
 */
export class ReportPacer {
    #lastKey = '';
    #seen: Seen | null = null;

    /** The report due for this observation at `now` (ms), or null. */
    next(observation: PlayerObservation, now: number): PlayerReport | null {
        const report = playerReport(observation);
        const { position: _position, seeked: _seeked, ...shown } = report;
        const key = JSON.stringify(shown);
        const trackId = observation.track?.id ?? '';
        const seen = this.#seen;
        const jumped =
            seen !== null &&
            seen.trackId === trackId &&
            trackId !== '' &&
            Math.abs(report.position - (seen.position + (seen.playing ? Math.max(0, now - seen.at) / 1000 : 0))) >
                JUMP_SECONDS;
        this.#seen = { trackId, position: report.position, playing: observation.playing, at: now };
        if (key === this.#lastKey && !jumped) return null;
        this.#lastKey = key;
        return jumped ? { ...report, seeked: true } : report;
    }
}
