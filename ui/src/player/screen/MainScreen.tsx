// The main screen: sidebar, main area, footer, track card, media element and notice line, with the
// hooks that live as long as it does.
import { useEffect, useRef } from 'preact/hooks';
import { restoreAccountToken } from '../../service/account';
import { loadBuiltinCatalogue } from '../../service/builtinCatalogueFetch';
import { startOwnerSessionChecks } from '../../service/ownerMode';
import { installWindowChrome } from '../../shell/windowChrome';
import { cabinet } from '../features/cabinet';
import { startPinSyncPass } from '../features/deletion';
import { engine } from '../playback/liveEngine';
import { useDesktopControls } from '../playback/useDesktopControls';
import { useMediaSession } from '../playback/useMediaSession';
import { usePlayerKeys } from '../playback/usePlayerKeys';
import { startCloudTracks } from '../state/cloudTracks';
import { prepareSearchWhenIdle } from '../state/derived';
import { showFailure } from '../state/noticeState';
import { builtinCatalogue, catalogueLoaded } from '../state/screenState';
import { Cabinet } from './cabinet/Cabinet';
import { Footer } from './Footer';
import { MainArea } from './MainArea';
import { Notice } from './Notice';
import { Sidebar } from './Sidebar';
import { TrackCard } from './TrackCard';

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
    // The service's catalogue, its tracks and the house prefetch, for as long as the screen lives.
    useEffect(() => startCloudTracks(), []);
    useEffect(() => prepareSearchWhenIdle(), []);
    // Who the page acts as: the account kept from the last run, the owner session the host keeps, and the PIN lock
    // that follows the token.
    useEffect(() => void restoreAccountToken(), []);
    useEffect(() => startOwnerSessionChecks(), []);
    useEffect(() => startPinSyncPass(), []);
    usePlayerKeys();
    useMediaSession();
    useDesktopControls();
    return (
        <div class="shell">
            <Sidebar />
            <MainArea scroller={scroller} />
            <Footer />
            <TrackCard />
            {cabinet.value !== null && <Cabinet session={cabinet.value} />}
            <MediaElement />
            <Notice />
        </div>
    );
}
