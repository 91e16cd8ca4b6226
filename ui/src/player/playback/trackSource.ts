// Where the media element reads a track from.
import { cachedUrlOf, knownUrl } from '../../service/offlineCache';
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

/**
 * The source the engine plays: a service track whose audio the offline cache holds plays from the cache, its object
 * URL made on first play (the only wait); everything else as trackSourceUrl says.
 */
export function playableSource(track: TrackRecord): string | Promise<string> {
    const key = track.cacheKey;
    if (key === undefined) return trackSourceUrl(track);
    return knownUrl(key) ?? cachedUrlOf(key).then((url) => url ?? trackSourceUrl(track));
}
