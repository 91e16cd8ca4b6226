// The page side of the frameless window: the 44 px title bar, the eight resize handles and the
// "desktop-frame" / "maximized" classes on <html>. Every window operation goes to the host as a
// `window_chrome` action; the host answers whether the window is maximised afterwards.

import { invokeCommand, isDesktopShell } from './bridge';

/** Window events arrive in bursts while the user resizes; ask for the state once they settle. */
const STATE_REFRESH_DELAY_MS = 80;
/** A press on the bar becomes a move only past this straight-line distance, so double clicks still work. */
const DRAG_THRESHOLD_PX = 4;
/** Handles in the order they are appended to the body. */
const RESIZE_EDGES = [
    'top',
    'bottom',
    'left',
    'right',
    'top-left',
    'top-right',
    'bottom-left',
    'bottom-right',
] as const;

const PRIMARY_BUTTON = 0;
/** `buttons` bit mask with the primary button and nothing else held. */
const ONLY_PRIMARY_HELD = 1;

const SVG_NS = 'http://www.w3.org/2000/svg';
const MAXIMIZE_LABEL = 'Развернуть';
const RESTORE_LABEL = 'Восстановить размер';

let pendingRefresh: ReturnType<typeof setTimeout> | undefined;

function cancelPendingRefresh(): void {
    if (pendingRefresh !== undefined) {
        clearTimeout(pendingRefresh);
        pendingRefresh = undefined;
    }
}

function errorText(error: unknown): string {
    return typeof error === 'string' ? error : String(error);
}

/** Mirrors the host's answer: square frame and "restore" label while maximised. */
export function applyMaximizedState(maximized: boolean): void {
    document.documentElement.classList.toggle('maximized', maximized);
    const button = document.querySelector('.window-chrome .chrome-btn[data-window="maximize"]');
    if (button !== null) {
        const label = maximized ? RESTORE_LABEL : MAXIMIZE_LABEL;
        button.setAttribute('title', label);
        button.setAttribute('aria-label', label);
    }
}

/** Sends one chrome action; a failure is logged and leaves the page as it was. */
export async function sendChromeAction(action: string): Promise<void> {
    let maximized: unknown;
    try {
        maximized = await invokeCommand<boolean>('window_chrome', { action });
    } catch (error) {
        console.error('Window chrome:', errorText(error));
        return;
    }
    // After "close" the window is going away; its answer (false) says nothing about the frame.
    if (action !== 'close') {
        applyMaximizedState(maximized === true);
    }
}

/** Asks the host for the window state 80 ms after the last call, dropping any earlier pending request. */
export function scheduleStateRefresh(): void {
    cancelPendingRefresh();
    pendingRefresh = setTimeout(() => {
        pendingRefresh = undefined;
        void sendChromeAction('state');
    }, STATE_REFRESH_DELAY_MS);
}

type SvgShape = readonly [tag: 'path' | 'rect', attributes: Readonly<Record<string, string>>];

function svgIcon(shapes: readonly SvgShape[], className?: string): SVGSVGElement {
    const svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('viewBox', '0 0 20 20');
    svg.setAttribute('aria-hidden', 'true');
    if (className !== undefined) {
        svg.setAttribute('class', className);
    }
    for (const [tag, attributes] of shapes) {
        const shape = document.createElementNS(SVG_NS, tag);
        for (const [name, value] of Object.entries(attributes)) {
            shape.setAttribute(name, value);
        }
        svg.append(shape);
    }
    return svg;
}

function element<K extends keyof HTMLElementTagNameMap>(
    tag: K,
    className: string,
    ...children: (Node | string)[]
): HTMLElementTagNameMap[K] {
    const node = document.createElement(tag);
    node.className = className;
    node.append(...children);
    return node;
}

function chromeButton(action: string, label: string, className: string, ...icons: SVGSVGElement[]): HTMLButtonElement {
    const button = element('button', className, ...icons);
    button.type = 'button';
    button.dataset.window = action;
    button.title = label;
    button.setAttribute('aria-label', label);
    return button;
}

function buildBar(): HTMLDivElement {
    const brandAccent = document.createElement('em');
    brandAccent.textContent = 'PLAY';
    const word = element('span', 'chrome-word', 'KELVO', brandAccent);
    const drag = element(
        'div',
        'chrome-drag',
        element('span', 'chrome-logo', '♫'),
        word,
        element('span', 'chrome-tag', 'TARVINE MUSIC'),
    );
    const actions = element(
        'div',
        'chrome-actions',
        chromeButton('minimize', 'Свернуть', 'chrome-btn', svgIcon([['path', { d: 'M4 10h12' }]])),
        chromeButton(
            'maximize',
            MAXIMIZE_LABEL,
            'chrome-btn',
            svgIcon([['rect', { x: '4', y: '4', width: '12', height: '12', rx: '1.5' }]], 'maximize-icon'),
            svgIcon(
                [
                    ['path', { d: 'M8 5V3h9v10h-2' }],
                    ['rect', { x: '3', y: '7', width: '11', height: '10', rx: '1.3' }],
                ],
                'restore-icon',
            ),
        ),
        chromeButton('close', 'Закрыть', 'chrome-btn close', svgIcon([['path', { d: 'M5 5l10 10M15 5L5 15' }]])),
    );
    return element('div', 'window-chrome', drag, actions);
}

/** A press becomes a window move once it travels past the threshold with only the primary button held. */
function wireDragArea(drag: HTMLElement): void {
    let pressedAt: { readonly x: number; readonly y: number } | null = null;

    drag.addEventListener('pointerdown', (event) => {
        if (event.button !== PRIMARY_BUTTON) {
            return;
        }
        pressedAt = { x: event.clientX, y: event.clientY };
        drag.setPointerCapture(event.pointerId);
    });
    drag.addEventListener('pointermove', (event) => {
        if (pressedAt === null || event.buttons !== ONLY_PRIMARY_HELD) {
            return;
        }
        const distance = Math.hypot(event.clientX - pressedAt.x, event.clientY - pressedAt.y);
        if (distance <= DRAG_THRESHOLD_PX) {
            return;
        }
        pressedAt = null;
        // The host's move loop takes over the pointer from here.
        if (drag.hasPointerCapture(event.pointerId)) {
            drag.releasePointerCapture(event.pointerId);
        }
        void sendChromeAction('drag');
    });
    const forget = (): void => {
        pressedAt = null;
    };
    drag.addEventListener('pointerup', forget);
    drag.addEventListener('pointercancel', forget);
    drag.addEventListener('dblclick', (event) => {
        event.preventDefault();
        void sendChromeAction('maximize');
    });
}

function resizeHandle(edge: (typeof RESIZE_EDGES)[number]): HTMLDivElement {
    const handle = element('div', `chrome-resize resize-${edge}`);
    handle.setAttribute('aria-hidden', 'true');
    handle.addEventListener('pointerdown', (event) => {
        if (event.button !== PRIMARY_BUTTON) {
            return;
        }
        event.preventDefault();
        void sendChromeAction(`resize-${edge}`);
    });
    return handle;
}

/**
 * Draws the window's own title bar and resize handles and keeps the "maximized" class in step with
 * the host. Returns the function that takes all of it away again. Outside the desktop host, or
 * when the chrome is already there, nothing happens.
 */
export function installWindowChrome(): () => void {
    if (!isDesktopShell() || document.querySelector('.window-chrome') !== null) {
        return () => {};
    }
    const root = document.documentElement;
    root.classList.add('desktop-frame');

    const bar = buildBar();
    for (const button of bar.querySelectorAll<HTMLButtonElement>('.chrome-btn')) {
        const action = button.dataset.window ?? '';
        button.addEventListener('click', () => {
            void sendChromeAction(action);
        });
    }
    const drag = bar.querySelector<HTMLElement>('.chrome-drag');
    if (drag !== null) {
        wireDragArea(drag);
    }
    document.body.prepend(bar);

    const handles = RESIZE_EDGES.map(resizeHandle);
    document.body.append(...handles);

    window.addEventListener('resize', scheduleStateRefresh);
    window.addEventListener('focus', scheduleStateRefresh);
    void sendChromeAction('state');

    let removed = false;
    return () => {
        if (removed) {
            return;
        }
        removed = true;
        cancelPendingRefresh();
        window.removeEventListener('resize', scheduleStateRefresh);
        window.removeEventListener('focus', scheduleStateRefresh);
        bar.remove();
        for (const handle of handles) {
            handle.remove();
        }
        root.classList.remove('desktop-frame', 'maximized');
    };
}
