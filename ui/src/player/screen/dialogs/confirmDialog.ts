// The question before a track leaves a list or the service: "Удалить композицию?" with the track's title.
import { dialogButton, openModalLayer, styled } from './modalLayer';

export const CONFIRM_TITLE = 'Удалить композицию?';

/** Settles to true for "Удалить", false for "Отмена" or Escape; a click beside the panel does nothing. */
export function confirmTrackDelete(trackTitle: string, text: string): Promise<boolean> {
    return new Promise((settle) => {
        const answer = (result: boolean) => {
            layer.remove();
            settle(result);
        };
        const layer = openModalLayer({ zIndex: 100000, width: 420, onEscape: () => answer(false) });
        const title = styled('h2', { margin: '0 0 10px', fontSize: '19px' }, CONFIRM_TITLE);
        title.id = layer.titleId;
        const name = styled('strong', { display: 'block', marginBottom: '8px' }, trackTitle);
        const body = styled('p', { margin: '0', lineHeight: '1.45', color: '#c9d0df' }, text);
        const described = styled('div', {});
        described.id = layer.textId;
        described.append(name, body);
        const cancel = dialogButton('Отмена');
        const remove = dialogButton('Удалить', '#8b1a1a');
        const buttons = styled('div', { display: 'flex', gap: '10px', justifyContent: 'flex-end', marginTop: '18px' });
        buttons.append(cancel, remove);
        cancel.addEventListener('click', () => answer(false));
        remove.addEventListener('click', () => answer(true));
        layer.panel.append(title, described, buttons);
        cancel.focus();
    });
}
