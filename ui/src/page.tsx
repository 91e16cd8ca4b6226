// The page: reads the stored player state, then draws the main screen into #root.
import { render } from 'preact';
import { MainScreen } from './player/screen/MainScreen';
import { libraryPersistence } from './player/state/libraryPersistence';
import { loadPlayerState } from './player/state/store';

const root = document.getElementById('root');
if (root === null) {
    throw new Error('The page has no #root element');
}
loadPlayerState(window.localStorage, libraryPersistence);
render(<MainScreen />, root);
