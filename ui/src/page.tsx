// The page: reads the stored player state, then draws the main screen into #root.
import { render } from 'preact';
import { MainScreen } from './player/screen/MainScreen';
import { libraryPersistence } from './player/state/libraryPersistence';
import { keepLibraryPreview, readLibraryPreview } from './player/state/libraryPreview';
import { loadPlayerState } from './player/state/store';

const root = document.getElementById('root');
if (root === null) {
    throw new Error('The page has no #root element');
}
readLibraryPreview(window.localStorage);
loadPlayerState(window.localStorage, libraryPersistence);
keepLibraryPreview(window.localStorage);
render(<MainScreen />, root);
