// Where the media element reads a track from.
import { assetUrlForPath } from '../../shell/bridge';
import type { TrackRecord } from '../model/trackRecord';

/** The media source of a track: its service or cache URL, else its local copy, else the page's own music folder. */
export function trackSourceUrl(
    track: TrackRecord,
    assetUrl: (path: string) => string = assetUrlForPath,
    base: string = document.baseURI,
): string {
    if (track.remoteUrl) {
        return track.remoteUrl;
    }
    if (track.path !== undefined) {
        return assetUrl(track.path);
    }
    return new URL(`music/${encodeURIComponent(track.file ?? '')}`, base).href;
}
