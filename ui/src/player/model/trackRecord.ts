// The one shape every playable track has inside the page, whatever its source.

export interface TrackRecord {
    readonly id: string;
    readonly file?: string;
    readonly title?: string;
    readonly artist?: string;
    readonly album?: string;
    /** The copy in the private music folder (local tracks only). */
    readonly path?: string;
    /** The service's id (service tracks only). */
    readonly remoteId?: string;
    /** Object URL of the cached audio or the service's audio address (service tracks only). */
    readonly remoteUrl?: string;
    /**
     * The SHA-256 under which the offline cache holds the track's audio (service tracks whose audio is cached): the
     * audio plays from the cache, read when the track is played.
     */
    readonly cacheKey?: string;
    readonly collectionId?: string;
    readonly allowDownload?: boolean;
}

/** Local tracks are told apart by their id's prefix. */
export const LOCAL_ID_PREFIX = 'local-';

export function isLocalId(id: string): boolean {
    return id.startsWith(LOCAL_ID_PREFIX);
}

export const LOCAL_MUSIC = 'Локальная музыка';

/** The album line under a title and on the card. */
export function albumLine(track: TrackRecord): string {
    return track.album ? track.album : LOCAL_MUSIC;
}
