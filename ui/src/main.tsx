// The page's entry. It starts reading the stored library first and loads the rest of the page meanwhile, so the
// records are on their way while the screen is built and laid out for the first time.
import { startReadingStoredLibrary } from './player/state/storedLibrary';
import './styles/app.css';
import './styles/chrome.css';
import './styles/player.css';

startReadingStoredLibrary();
void import('./page');
