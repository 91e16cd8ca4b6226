// The PIN dialog on screen: one or two masked four-digit fields, a status line, the main button and "Отмена". What
// happens on submit is the PIN lock's; this only shows it and hands over what was typed.
import type { PinDialogContent, PinDialogView } from '../../../service/pinLock';
import { dialogButton, openModalLayer, styled } from './modalLayer';

/** What a PIN field keeps of any input: its digits, at most four. */
export function pinDigits(text: string): string {
    return text.replace(/\D/g, '').slice(0, 4);
}

function pinField(label: string): { readonly row: HTMLLabelElement; readonly input: HTMLInputElement } {
    const row = styled('label', { display: 'block', margin: '12px 0 0', color: '#aab2c5', fontSize: '13px' }, label);
    const input = styled('input', {
        display: 'block',
        boxSizing: 'border-box',
        width: '100%',
        marginTop: '6px',
        padding: '10px 12px',
        borderRadius: '9px',
        border: '1px solid #2b5a66',
        background: '#081720',
        color: '#ffffff',
        font: '20px "Segoe UI", system-ui, sans-serif',
        letterSpacing: '8px',
    });
    input.type = 'password';
    input.inputMode = 'numeric';
    input.autocomplete = 'off';
    input.maxLength = 4;
    input.placeholder = '••••';
    input.addEventListener('input', () => {
        const digits = pinDigits(input.value);
        if (digits !== input.value) input.value = digits;
    });
    row.append(input);
    return { row, input };
}

export function openPinDialog(content: PinDialogContent): PinDialogView {
    const layer = openModalLayer({ zIndex: 99999, width: 390, onEscape: content.cancel });
    const title = styled('h2', { margin: '0 0 8px', fontSize: '19px' }, content.title);
    title.id = layer.titleId;
    const text = styled('p', { margin: '0', lineHeight: '1.45', color: '#c9d0df' }, content.text);
    text.id = layer.textId;
    const pin = pinField('PIN');
    const confirmation = content.creating ? pinField('Подтверждение PIN') : null;
    const status = styled('p', { minHeight: '20px', margin: '12px 0 0', color: '#ffb4a8' });
    status.setAttribute('role', 'status');
    status.setAttribute('aria-live', 'polite');
    const main = dialogButton(content.creating ? 'Сохранить PIN' : 'Разблокировать', '#1c8548');
    const cancel = dialogButton('Отмена');
    const buttons = styled('div', { display: 'flex', gap: '10px', justifyContent: 'flex-end', marginTop: '16px' });
    buttons.append(cancel, main);

    const form = styled('form', {});
    form.noValidate = true;
    form.append(pin.row, ...(confirmation === null ? [] : [confirmation.row]), status, buttons);
    main.type = 'submit';
    form.addEventListener('submit', (event) => {
        event.preventDefault();
        content.submit(pin.input.value, confirmation?.input.value ?? '');
    });
    cancel.addEventListener('click', content.cancel);
    layer.panel.append(title, text, form);
    pin.input.focus();

    return {
        status(value) {
            status.textContent = value;
        },
        busy(running) {
            main.disabled = running;
            form.setAttribute('aria-busy', String(running));
        },
        clear(which) {
            pin.input.value = '';
            if (which === 'all' && confirmation !== null) confirmation.input.value = '';
            pin.input.focus();
        },
        remove: () => layer.remove(),
    };
}
