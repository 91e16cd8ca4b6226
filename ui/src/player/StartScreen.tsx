import { useEffect } from 'preact/hooks';
import { installWindowChrome } from '../shell/windowChrome';
import { CATALOGUE_MISSING, countTracks } from './builtinCatalogue';
import { type CatalogueState, useBuiltinCatalogue } from './useBuiltinCatalogue';

function catalogueLine(state: CatalogueState): string {
    switch (state.status) {
        case 'loading':
            return 'Загрузка сборника…';
        case 'ready':
            return `Домашняя коллекция: ${countTracks(state.entries.length)}`;
        case 'missing':
            return CATALOGUE_MISSING;
    }
}

export function StartScreen() {
    const catalogue = useBuiltinCatalogue();
    // The window's own title bar and frame live as long as the main screen.
    useEffect(() => installWindowChrome(), []);
    return (
        <main class="start-screen app-layout">
            <h1 class="brand">KELVO PLAY</h1>
            <p class="artist">Tarvine</p>
            <p class={`catalogue catalogue-${catalogue.status}`}>{catalogueLine(catalogue)}</p>
        </main>
    );
}
