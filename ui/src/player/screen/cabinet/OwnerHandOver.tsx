// The administrator application's hand-over: the house owner opens or closes owner mode for the player on this user
// account.
import type { CabinetSession } from '../../features/cabinet';
import { CLOSE_FOR_PLAYER, HAND_OVER_NOTE, OPEN_FOR_PLAYER } from '../../features/ownerHandOver';
import { OWNER_ROLE } from '../../model/cabinet';

export function OwnerHandOver({ session }: { session: CabinetSession }) {
    if (session.profile.value?.role !== OWNER_ROLE) return null;
    const busy = session.busy.value;
    return (
        <div class="owner-hand-over">
            <h3>Сеанс владельца для плеера</h3>
            <p>{HAND_OVER_NOTE}</p>
            <div class="panel-buttons">
                <button type="button" class="primary" disabled={busy} onClick={() => void session.openOwnerSession()}>
                    {OPEN_FOR_PLAYER}
                </button>
                <button type="button" class="ghost" disabled={busy} onClick={() => void session.closeOwnerSession()}>
                    {CLOSE_FOR_PLAYER}
                </button>
            </div>
        </div>
    );
}
