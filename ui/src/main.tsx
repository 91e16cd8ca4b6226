import { render } from 'preact';
import { libraryPersistence } from './player/libraryPersistence';
import { MainScreen } from './player/MainScreen';
import { loadPlayerState } from './player/store';
import './styles/app.css';
import './styles/chrome.css';
import './styles/player.css';

const root = document.getElementById('root');
if (root === null) {
    throw new Error('The page has no #root element');
}
loadPlayerState(window.localStorage, libraryPersistence);
render(<MainScreen />, root);
