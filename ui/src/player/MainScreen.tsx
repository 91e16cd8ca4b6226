import { useEffect, useRef } from 'preact/hooks';
import { installWindowChrome } from '../shell/windowChrome';
import { loadBuiltinCatalogue } from './builtinCatalogue';
import { prepareSearchWhenIdle } from './derived';
import { Footer } from './Footer';
import { MainArea } from './MainArea';
import { Notice } from './Notice';
import { showFailure } from './notice';
import { engine } from './playback';
import { Sidebar } from './Sidebar';
import { builtinCatalogue, catalogueLoaded } from './screenState';
import { TrackCard } from './TrackCard';
import { useMediaSession } from './useMediaSession';
import { usePlayerKeys } from './usePlayerKeys';

/** Reads the built-in catalogue once; a failure is reported and never retried. */
function useBuiltinCatalogue(): void {
    useEffect(() => {
        loadBuiltinCatalogue().then(
            (entries) => {
                builtinCatalogue.value = entries;
                catalogueLoaded.value = true;
            },
            (error: unknown) => showFailure(error),
        );
    }, []);
}

/** The one media element; created with the screen and kept for the page's life. */
function MediaElement() {
    const media = useRef<HTMLAudioElement>(null);
    useEffect(() => {
        const element = media.current;
        return element === null ? undefined : engine.attach(element);
    }, []);
    // biome-ignore lint/a11y/useMediaCaption: music has no captions
    return <audio ref={media} crossOrigin="anonymous" preload="metadata" />;
}

export function MainScreen() {
    const scroller = useRef<HTMLElement>(null);
    // The window's own title bar and frame live as long as the main screen.
    useEffect(() => installWindowChrome(), []);
    useBuiltinCatalogue();
    useEffect(() => prepareSearchWhenIdle(), []);
    usePlayerKeys();
    useMediaSession();
    return (
        <div class="shell">
            <Sidebar />
            <MainArea scroller={scroller} />
            <Footer />
            <TrackCard />
            <MediaElement />
            <Notice />
        </div>
    );
}
