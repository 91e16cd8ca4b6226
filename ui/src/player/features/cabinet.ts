// The account cabinet's opening and closing. In the administrator application it holds the owner's hand-over of the
// owner session to the player; closing it reads the account's own tracks and the catalogue again.
import { signal } from '@preact/signals';
import { loadMine } from '../../service/account';
import { syncCatalog } from '../../service/cloudCatalog';
import { isAdministratorBuild } from '../../shell/ownerSession';

export const cabinetOpen = signal(false);

export function openCabinet(): void {
    // The listener's cabinet is not built yet; the administrator application's panel is. A click before the host
    // has said which build this is waits for the answer rather than being lost.
    void isAdministratorBuild().then((administrator) => {
        if (administrator) cabinetOpen.value = true;
    });
}

export function closeCabinet(): void {
    cabinetOpen.value = false;
    void loadMine();
    void syncCatalog();
}
