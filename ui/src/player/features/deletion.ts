// Deleting tracks behind the PIN: the page's one PIN lock, delete mode as the screen shows it, the PIN sync pass
// that follows the effective token, and the delete control of rows and the track card.
import { effect, signal } from '@preact/signals';
import { effectiveToken, forgetMine, loadMine, ownerCheckDone, ownTrackIds } from '../../service/account';
import { withdrawTrack } from '../../service/cabinetApi';
import { SERVICE_BASE_URL } from '../../service/client';
import { forgetWithdrawnTrack, syncCatalog } from '../../service/cloudCatalog';
import { createPinLock, type PinLock } from '../../service/pinLock';
import { isLocalId, type TrackRecord } from '../model/trackRecord';
import { engine } from '../playback/liveEngine';
import { confirmTrackDelete } from '../screen/dialogs/confirmDialog';
import { openPinDialog } from '../screen/dialogs/pinDialog';
import { currentPlaylist } from '../state/derived';
import { showFailure, showNotice } from '../state/noticeState';
import { cardTrackId } from '../state/screenState';
import { playerState } from '../state/store';
import { removeFromPlaylist, removeLocalTrack } from './playlists';

export const LOCAL_REMOVAL_TEXT = 'Композиция будет убрана только из списка. Исходный файл останется на ПК.';
export const WITHDRAWAL_TEXT = 'Композиция будет снята с публикации. Исходный MP3 на ПК останется.';
export const WITHDRAWN = 'Композиция снята с публикации';
export const PIN_SYNC_INTERVAL_MS = 300_000;

const HOUSE = 'tarvine';

/** Whether delete mode is open, as of the lock's latest change. */
export const deleteModeOpen = signal(false);

let lock: PinLock | null = null;

/** The page's one PIN lock, made on first use. */
export function pinLock(): PinLock {
    lock ??= createPinLock(
        () => {
            deleteModeOpen.value = lock?.isUnlocked() ?? false;
        },
        {
            storage: window.localStorage,
            openDialog: openPinDialog,
        },
    );
    return lock;
}

/** Local tracks, every track of a playlist view and the account's own published tracks may be deleted. */
export function isDeletable(track: TrackRecord, inPlaylistView: boolean): boolean {
    return (
        inPlaylistView || isLocalId(track.id) || (track.remoteId !== undefined && ownTrackIds.value.has(track.remoteId))
    );
}

/**
 * Keeps the lock in step with who the page acts as: once the first owner check has ended, and anew whenever the
 * effective token changes, the lock closes, the account's own tracks are forgotten, and the PIN state and those
 * tracks are read now, every 300 s and on each window focus. Returns the stop, which also closes the lock.
 */
export function startPinSyncPass(): () => void {
    const stopPasses = effect(() => {
        if (!ownerCheckDone.value) return undefined;
        const token = effectiveToken.value;
        let replaced = false;
        const pin = pinLock();
        pin.lock();
        forgetMine();
        const pass = async () => {
            try {
                await pin.sync(SERVICE_BASE_URL, token, true);
            } catch {
                // An unreachable service is tried again at the next pass.
            }
            if (!replaced) await loadMine();
        };
        void pass();
        const timer = setInterval(() => void pass(), PIN_SYNC_INTERVAL_MS);
        window.addEventListener('focus', pass);
        return () => {
            replaced = true;
            clearInterval(timer);
            window.removeEventListener('focus', pass);
            pin.lock();
        };
    });
    return () => {
        stopPasses();
        lock?.dispose();
    };
}

/** The sidebar's PIN button: closes delete mode when open, else asks for the PIN (offline after one good sync). */
export async function toggleDeleteMode(): Promise<void> {
    const pin = pinLock();
    if (pin.isUnlocked()) {
        pin.lock();
        return;
    }
    try {
        await pin.ensure(SERVICE_BASE_URL, effectiveToken.value, true);
    } catch (error) {
        showFailure(error);
    }
}

/**
 * The delete control. In a playlist view the track leaves that playlist only; a local track leaves the library and
 * every playlist (its copy stays on disk); the account's own published track is withdrawn from the service.
 */
export async function deleteTrack(track: TrackRecord): Promise<void> {
    const playlist = currentPlaylist.value;
    if (!isDeletable(track, playlist !== undefined)) return;
    const localRemoval = playlist !== undefined || isLocalId(track.id);
    const pin = pinLock();
    try {
        const token = effectiveToken.value;
        const version = await pin.ensure(SERVICE_BASE_URL, token, localRemoval);
        if (version === false) return;
        const title = track.title ?? '';
        if (!(await confirmTrackDelete(title, localRemoval ? LOCAL_REMOVAL_TEXT : WITHDRAWAL_TEXT))) return;
        if (playlist !== undefined) {
            removeFromPlaylist(playlist.id, track.id);
        } else if (localRemoval) {
            removeLocalTrack(track.id);
        } else {
            await withdraw(track, token, version);
        }
    } catch (error) {
        showFailure(error);
        pin.lock();
    }
}

async function withdraw(track: TrackRecord, token: string, version: string | number): Promise<void> {
    const remoteId = track.remoteId as string;
    await withdrawTrack(token, remoteId, version);
    const own = new Set(ownTrackIds.value);
    own.delete(remoteId);
    ownTrackIds.value = own;
    const house = track.file === undefined ? {} : { filename: track.file };
    forgetWithdrawnTrack(remoteId, track.collectionId === HOUSE ? house : null);
    if (playerState.value.current === track.id) engine.stopCurrent();
    cardTrackId.value = null;
    await syncCatalog();
    showNotice(WITHDRAWN);
}
