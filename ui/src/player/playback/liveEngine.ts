// The page's one playback engine, wired to the live state.

import { findTrack } from '../model/library';
import { library, viewIds } from '../state/derived';
import { showNotice } from '../state/noticeState';
import { patchState, playerState } from '../state/store';
import { PlaybackEngine } from './engine';
import { playableSource } from './trackSource';

export const engine = new PlaybackEngine({
    state: () => playerState.value,
    patch: patchState,
    findTrack: (id) => findTrack(library.value, id),
    viewIds,
    sourceUrl: (track) => playableSource(track),
    notice: showNotice,
    createContext: () => new AudioContext(),
    random: Math.random,
});
