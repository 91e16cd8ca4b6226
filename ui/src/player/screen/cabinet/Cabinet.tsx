// The account cabinet: a modal panel over the main screen, from the account's sign-in to its publications.
import { useEffect, useRef } from 'preact/hooks';
import { SERVICE_BASE_URL } from '../../../service/client';
import { type CabinetSession, closeCabinet } from '../../features/cabinet';
import { trapTab } from '../dialogs/modalLayer';
import { AccountSection } from './AccountSection';
import { OwnerHandOver } from './OwnerHandOver';
import { PartnerSection } from './PartnerSection';
import { PlansSection } from './PlansSection';
import { PublishingSection } from './PublishingSection';

/** Focus moves into the panel when it opens, stays inside while it is open, and goes back where it was. */
function useDialogFocus(panel: { current: HTMLElement | null }): void {
    useEffect(() => {
        const returnFocus = document.activeElement instanceof HTMLElement ? document.activeElement : null;
        panel.current?.querySelector<HTMLElement>('input, button:not(.modal-close)')?.focus();
        return () => {
            if (returnFocus?.isConnected) returnFocus.focus();
        };
    }, []);
}

export function Cabinet({ session }: { session: CabinetSession }) {
    const panel = useRef<HTMLElement>(null);
    useDialogFocus(panel);
    const profile = session.profile.value;
    const configured = SERVICE_BASE_URL !== '';
    return (
        // biome-ignore lint/a11y/noStaticElementInteractions lint/a11y/useKeyWithClickEvents: Escape closes the cabinet from anywhere (one window key handler)
        <div class="modal-backdrop" onClick={closeCabinet}>
            <section
                ref={panel}
                class="track-card artist-panel"
                role="dialog"
                aria-modal="true"
                aria-labelledby="cabinet-title"
                onClick={(event) => event.stopPropagation()}
                onKeyDown={(event) => {
                    if (panel.current !== null) trapTab(panel.current, event);
                }}
            >
                <button type="button" class="modal-close" title="Закрыть" aria-label="Закрыть" onClick={closeCabinet}>
                    ×
                </button>
                <small>KELVO PLAY • ПОДПИСКИ И СБОРНИКИ</small>
                <h2 id="cabinet-title">Моя музыка и подписка</h2>
                {session.testMode.value && <p>Локальный тестовый режим: ЮKassa и Stars моделируются, оплаты нет.</p>}
                {configured ? (
                    <>
                        <AccountSection session={session} />
                        {profile !== null && session.inputs.administrator && <OwnerHandOver session={session} />}
                        {profile !== null && <PlansSection session={session} />}
                        {profile !== null && <PublishingSection session={session} />}
                        {profile !== null && <PartnerSection session={session} />}
                    </>
                ) : (
                    <p>Сервер не настроен.</p>
                )}
                <p class="panel-status" role="status">
                    {session.status.value}
                </p>
            </section>
        </div>
    );
}
