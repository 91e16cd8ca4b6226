// The page's one playback engine, wired to the live state.

import { library, viewIds } from './derived';
import { PlaybackEngine } from './engine';
import { findTrack } from './library';
import { showNotice } from './notice';
import { patchState, playerState } from './store';
import { trackSourceUrl } from './trackSource';

export const engine = new PlaybackEngine({
    state: () => playerState.value,
    patch: patchState,
    findTrack: (id) => findTrack(library.value, id),
    viewIds,
    sourceUrl: (track) => trackSourceUrl(track),
    notice: showNotice,
    createContext: () => new AudioContext(),
    random: Math.random,
});
