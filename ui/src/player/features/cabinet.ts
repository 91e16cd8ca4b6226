// The account cabinet's opening and closing. In the administrator application it holds the owner's hand-over of the
// owner session to the player; closing it reads the account's own tracks and the catalogue again.
import { signal } from '@preact/signals';
import { loadMine } from '../../service/account';
import { syncCatalog } from '../../service/cloudCatalog';
import { isAdministratorBuild } from '../../shell/ownerSession';

export const cabinetOpen = signal(false);
/** Whether the page runs in the administrator application, once the host said so. */
export const administratorBuild = signal(false);

/** Asks the host once which build this is. */
export function learnWhichBuild(): void {
    void isAdministratorBuild().then((administrator) => {
        administratorBuild.value = administrator;
    });
}

export function openCabinet(): void {
    // The listener's cabinet is not built yet; the administrator application's panel is.
    if (administratorBuild.value) cabinetOpen.value = true;
}

export function closeCabinet(): void {
    cabinetOpen.value = false;
    void loadMine();
    void syncCatalog();
}
