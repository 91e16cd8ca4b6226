// The system's media controls (Media Session), bound to the current track and the playback engine.
import { computed, effect } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import { currentTrack, viewList } from '../state/derived';
import { playerState } from '../state/store';
import { engine } from './liveEngine';

/** Keeps the system's media controls showing the current track and driving the engine. */
export function useMediaSession(): void {
    useEffect(() => {
        if (typeof navigator === 'undefined' || !('mediaSession' in navigator)) {
            return;
        }
        const session = navigator.mediaSession;
        const modes = computed(() => `${playerState.value.shuffle}/${playerState.value.repeat}`);
        return effect(() => {
            const track = currentTrack.value;
            // Rebound whenever the queue, the modes or the view change, as the actions depend on them.
            void engine.queue.value;
            void modes.value;
            void viewList.value;
            try {
                session.metadata =
                    track === undefined
                        ? null
                        : new MediaMetadata({
                              title: track.title ?? '',
                              artist: track.artist ?? '',
                              album: track.album ? track.album : 'KELVO PLAY',
                          });
                session.setActionHandler('play', () => {
                    engine.playing.value = true;
                });
                session.setActionHandler('pause', () => {
                    engine.playing.value = false;
                });
                session.setActionHandler('nexttrack', () => engine.stepTrack(1));
                session.setActionHandler('previoustrack', () => engine.stepTrack(-1));
            } catch {
                // The system controls are a convenience; the player works without them.
            }
        });
    }, []);
}
