// The layer the deletion dialogs stand on, built by script with its own styles so that it looks the same whatever the
// page's style sheet does: a full-window dark overlay and a centred panel. It is a modal dialog for keyboard and
// screen-reader users: labelled, Escape cancels, Tab stays inside, and the focus goes back where it was on closing.

const FOCUSABLE =
    'button:not([disabled]), input:not([disabled]), select:not([disabled]), [tabindex]:not([tabindex="-1"])';

let nextId = 0;
/** Layers on screen, the topmost last: only the topmost one keeps the focus. */
const layers: HTMLElement[] = [];

/** An element with the given inline styles (set through the style object, which the page's policy allows). */
export function styled<K extends keyof HTMLElementTagNameMap>(
    tag: K,
    style: Partial<CSSStyleDeclaration>,
    text?: string,
): HTMLElementTagNameMap[K] {
    const element = document.createElement(tag);
    Object.assign(element.style, style);
    if (text !== undefined) element.textContent = text;
    return element;
}

/** Keeps Tab and Shift+Tab cycling through the focusable controls of `panel`. */
export function trapTab(panel: HTMLElement, event: KeyboardEvent): void {
    if (event.key !== 'Tab') return;
    const controls = [...panel.querySelectorAll<HTMLElement>(FOCUSABLE)];
    const first = controls[0];
    const last = controls[controls.length - 1];
    if (first === undefined || last === undefined) return;
    const inside = controls.includes(document.activeElement as HTMLElement);
    if (event.shiftKey && (document.activeElement === first || !inside)) {
        event.preventDefault();
        last.focus();
    } else if (!event.shiftKey && (document.activeElement === last || !inside)) {
        event.preventDefault();
        first.focus();
    }
}

export interface ModalLayer {
    readonly panel: HTMLElement;
    /** Ids for aria-labelledby and aria-describedby: give them to the title and the text. */
    readonly titleId: string;
    readonly textId: string;
    remove(): void;
}

export interface ModalOptions {
    readonly zIndex: number;
    readonly width: number;
    /** Escape pressed anywhere while the layer is up. */
    readonly onEscape: () => void;
}

export function openModalLayer(options: ModalOptions): ModalLayer {
    const returnFocus = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const id = ++nextId;
    const overlay = styled('div', {
        position: 'fixed',
        inset: '0',
        zIndex: String(options.zIndex),
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        background: 'rgba(5, 7, 12, 0.72)',
    });
    const panel = styled('div', {
        boxSizing: 'border-box',
        width: `${options.width}px`,
        maxWidth: '95vw',
        padding: '22px 24px',
        border: '1px solid #2b5a66',
        borderRadius: '18px',
        background: 'linear-gradient(160deg, #12313e, #0a1c27)',
        color: '#eef1f7',
        font: '15px "Segoe UI", system-ui, sans-serif',
        boxShadow: '0 18px 60px rgba(0, 0, 0, 0.55)',
    });
    const titleId = `kelvo-dialog-title-${id}`;
    const textId = `kelvo-dialog-text-${id}`;
    panel.setAttribute('role', 'dialog');
    panel.setAttribute('aria-modal', 'true');
    panel.setAttribute('aria-labelledby', titleId);
    panel.setAttribute('aria-describedby', textId);
    overlay.append(panel);

    // Keys pressed in the dialog are the dialog's: Escape cancels it (and reaches no other handler), Tab cycles
    // through its controls.
    overlay.addEventListener('keydown', (event) => {
        if (event.key === 'Escape') {
            event.preventDefault();
            event.stopPropagation();
            options.onEscape();
            return;
        }
        trapTab(panel, event);
    });
    // Focus that leaves the layer (a click on the overlay, the page's own shortcuts) is brought back.
    const keepFocus = (event: FocusEvent) => {
        if (layers[layers.length - 1] !== overlay) return;
        if (event.target instanceof Node && !overlay.contains(event.target)) {
            panel.querySelector<HTMLElement>(FOCUSABLE)?.focus();
        }
    };
    document.addEventListener('focusin', keepFocus);
    document.body.append(overlay);
    layers.push(overlay);

    return {
        panel,
        titleId,
        textId,
        remove() {
            document.removeEventListener('focusin', keepFocus);
            layers.splice(layers.indexOf(overlay), 1);
            overlay.remove();
            if (returnFocus?.isConnected) returnFocus.focus();
        },
    };
}

/** A dialog button: the main one filled with `color`, the others plain. */
export function dialogButton(label: string, color?: string): HTMLButtonElement {
    const button = styled(
        'button',
        {
            padding: '9px 18px',
            borderRadius: '9px',
            border: color === undefined ? '1px solid #2b5a66' : 'none',
            background: color ?? 'transparent',
            color: '#ffffff',
            font: 'inherit',
            cursor: 'pointer',
        },
        label,
    );
    button.type = 'button';
    return button;
}
