// Voting for a track from a row or the card: service tracks vote on the service, local ones in the player state.
import { effectiveToken } from '../../service/account';
import { voteOnService } from '../../service/cloudCatalog';
import { findTrack } from '../model/library';
import { library } from '../state/derived';
import { showFailure, showNotice } from '../state/noticeState';
import { sortKey } from '../state/screenState';
import { patchState } from '../state/store';
import { openCabinet } from './cabinet';

export const SIGN_UP_TO_VOTE = 'Создайте бесплатный аккаунт для голосования';

/** A vote always sorts by votes first. Service tracks vote on the service, local ones here. */
export function voteFor(id: string): void {
    sortKey.value = 'rating';
    const record = findTrack(library.value, id);
    if (record?.remoteId !== undefined) {
        if (effectiveToken.value === '') {
            openCabinet();
            showNotice(SIGN_UP_TO_VOTE);
            return;
        }
        voteOnService(record.remoteId, effectiveToken.value).catch((error: unknown) => showFailure(error));
        return;
    }
    patchState((latest) => ({ votes: { ...latest.votes, [id]: (Number(latest.votes[id]) || 0) + 1 } }));
}
