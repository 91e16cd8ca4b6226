// The window's key handler: the keys that drive playback, and Escape for the track card and the cabinet.
import { useEffect } from 'preact/hooks';
import { closeCabinet } from '../features/cabinet';
import { playbackKey } from '../model/keys';
import { cardTrackId } from '../state/screenState';
import { engine } from './liveEngine';

/** Space and the media keys drive playback; Escape closes the track card and the cabinet from anywhere. */
export function usePlayerKeys(): void {
    useEffect(() => {
        const onKey = (event: KeyboardEvent) => {
            if (event.key === 'Escape') {
                cardTrackId.value = null;
                closeCabinet();
                return;
            }
            const action = playbackKey(event.code, event.target as Element | null);
            if (action === 'toggle') {
                event.preventDefault();
                engine.togglePlay();
            } else if (action === 'next') {
                engine.stepTrack(1);
            } else if (action === 'previous') {
                engine.stepTrack(-1);
            }
        };
        window.addEventListener('keydown', onKey);
        return () => window.removeEventListener('keydown', onKey);
    }, []);
}
