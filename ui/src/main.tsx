import { render } from 'preact';
import { StartScreen } from './player/StartScreen';
import './styles/app.css';
import './styles/chrome.css';

const root = document.getElementById('root');
if (root === null) {
    throw new Error('The page has no #root element');
}
render(<StartScreen />, root);
