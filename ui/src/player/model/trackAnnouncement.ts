// What the screen reader hears when another track starts.

/** "Играет: <title> — <artist>", without the dash when the track names no artist. */
export function nowPlayingAnnouncement(track: { readonly title?: string; readonly artist?: string }): string {
    const title = track.title?.trim() ?? '';
    const artist = track.artist?.trim() ?? '';
    return artist === '' ? `Играет: ${title}` : `Играет: ${title} — ${artist}`;
}
