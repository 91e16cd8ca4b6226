// The player on the desktop: reports what it plays to the host, which shows it to the desktop's media controls, and
// carries out the desktop's requests — play, pause, seek, the modes, the volume, files to open — as they arrive.
import { computed, effect, signal, untracked } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import { hasDesktop, listenDesktopRequests, reportPlayerState } from '../../shell/desktop';
import { importPaths } from '../features/importFlow';
import { findTrack } from '../model/library';
import { currentTrack, library, viewList } from '../state/derived';
import { patchState, playerState } from '../state/store';
import { type DesktopRequest, type PlayerObservation, ReportPacer, readDesktopRequest } from './desktopControls';
import { engine } from './liveEngine';

/** Stopped on the desktop's request and not played since. */
const stopped = signal(false);

async function openFiles(paths: readonly string[], play: boolean): Promise<void> {
    const records = await importPaths(paths);
    const first = records?.[0];
    if (!play || first === undefined) return;
    const track = findTrack(library.value, first.id);
    if (track !== undefined) engine.startFromList(track);
}

export function applyDesktopRequest(request: DesktopRequest): void {
    switch (request.action) {
        case 'play':
            if (!engine.playing.value) engine.togglePlay();
            return;
        case 'pause':
            engine.playing.value = false;
            return;
        case 'play-pause':
            engine.togglePlay();
            return;
        case 'stop':
            engine.playing.value = false;
            engine.seekTo(0);
            stopped.value = true;
            return;
        case 'next':
            engine.stepTrack(1);
            return;
        case 'previous':
            engine.stepTrack(-1);
            return;
        case 'seek': {
            const duration = engine.duration.value;
            engine.seekTo(
                Number.isFinite(duration) && duration > 0 ? Math.min(request.position, duration) : request.position,
            );
            return;
        }
        case 'repeat':
            patchState({ repeat: request.repeat });
            return;
        case 'shuffle':
            patchState({ shuffle: request.shuffle });
            return;
        case 'volume':
            patchState({ volume: request.volume });
            return;
        case 'open':
            void openFiles(request.paths, request.play);
            return;
    }
}

/** Keeps the desktop's media controls in step with the player and the player with them, inside the desktop host. */
export function useDesktopControls(): void {
    useEffect(() => {
        if (!hasDesktop()) return;
        let stopListening: (() => void) | undefined;
        let stopReporting: (() => void) | undefined;
        let ended = false;
        const hasList = computed(() => engine.queue.value.length > 0 || viewList.value.length > 0);
        const pacer = new ReportPacer();
        void listenDesktopRequests((payload) => {
            const request = readDesktopRequest(payload);
            if (request !== null) applyDesktopRequest(request);
        }).then((stop) => {
            if (ended) return stop();
            stopListening = stop;
            const stopForgetting = effect(() => {
                if (engine.playing.value) stopped.value = false;
            });
            // Reports start once the page listens: the host holds requests until the first.
            const stopObserving = effect(() => {
                const state = playerState.value;
                const observation: PlayerObservation = {
                    track: currentTrack.value,
                    playing: engine.playing.value,
                    stopped: stopped.value,
                    position: engine.shownPosition.value,
                    duration: engine.duration.value,
                    repeat: state.repeat,
                    shuffle: state.shuffle,
                    volume: state.volume,
                    hasList: hasList.value,
                };
                untracked(() => {
                    const report = pacer.next(observation, performance.now());
                    // A report the host cannot take changes nothing on the page.
                    if (report !== null) reportPlayerState(report).catch(() => {});
                });
            });
            stopReporting = () => {
                stopObserving();
                stopForgetting();
            };
        });
        return () => {
            ended = true;
            stopReporting?.();
            stopListening?.();
        };
    }, []);
}
