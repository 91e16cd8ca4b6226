// @vitest-environment happy-dom
// The frameless window's page side: the title bar, the resize handles and the chrome actions sent to the host.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { applyMaximizedState, installWindowChrome, sendChromeAction } from '../src/shell/windowChrome';

const EDGES = ['top', 'bottom', 'left', 'right', 'top-left', 'top-right', 'bottom-left', 'bottom-right'] as const;

type Invoke = KelvoBridge['invoke'];

let invoke: ReturnType<typeof vi.fn<Invoke>>;
let removeChrome: (() => void) | undefined;

/** The desktop host as the page sees it: a bridge whose `window_chrome` answers "not maximised". */
function installHost(): void {
    invoke = vi.fn<Invoke>(() => Promise.resolve(false));
    window.__KELVO__ = {
        invoke,
        convertFileSrc: (path) => path,
        listen: () => () => {},
    };
    window.__KELVO_SHELL__ = true;
}

function install(): void {
    removeChrome = installWindowChrome();
}

/** The chrome actions the host received, in order. */
function sentActions(): string[] {
    return invoke.mock.calls.map(([name, args]) => {
        expect(name).toBe('window_chrome');
        return (args as { action: string }).action;
    });
}

/** Lets already settled host answers reach the page. */
async function settle(): Promise<void> {
    for (let i = 0; i < 5; i += 1) {
        await Promise.resolve();
    }
}

function required<T extends Element>(selector: string): T {
    const found = document.querySelector<T>(selector);
    if (found === null) {
        throw new Error(`nothing matches ${selector}`);
    }
    return found;
}

const root = (): HTMLElement => document.documentElement;
const maximizeButton = (): HTMLButtonElement => required('.chrome-btn[data-window="maximize"]');
const dragArea = (): HTMLElement => required('.chrome-drag');

function pointer(target: Element, type: string, init: PointerEventInit): PointerEvent {
    const event = new PointerEvent(type, { bubbles: true, cancelable: true, pointerId: 1, ...init });
    target.dispatchEvent(event);
    return event;
}

beforeEach(() => {
    installHost();
});

afterEach(async () => {
    removeChrome?.();
    removeChrome = undefined;
    vi.useRealTimers();
    await settle();
    vi.restoreAllMocks();
    document.body.replaceChildren();
    root().className = '';
    Reflect.deleteProperty(window, '__KELVO__');
    Reflect.deleteProperty(window, '__KELVO_SHELL__');
});

describe('installWindowChrome', () => {
    it('puts the bar first in the body, the handles last, and frames the page', () => {
        const placeholder = document.createElement('main');
        document.body.append(placeholder);
        install();

        const bar = required<HTMLElement>('.window-chrome');
        expect(document.body.firstElementChild).toBe(bar);
        expect(root().classList.contains('desktop-frame')).toBe(true);
        expect(required('.chrome-logo').textContent).toBe('♫');
        expect(required('.chrome-word').innerHTML).toBe('KELVO<em>PLAY</em>');
        expect(required('.chrome-tag').textContent).toBe('TARVINE MUSIC');

        const buttons = [...bar.querySelectorAll<HTMLButtonElement>('.chrome-actions > button')].map((b) => ({
            className: b.className,
            type: b.type,
            action: b.dataset.window,
            title: b.title,
            label: b.getAttribute('aria-label'),
        }));
        expect(buttons).toEqual([
            { className: 'chrome-btn', type: 'button', action: 'minimize', title: 'Свернуть', label: 'Свернуть' },
            { className: 'chrome-btn', type: 'button', action: 'maximize', title: 'Развернуть', label: 'Развернуть' },
            { className: 'chrome-btn close', type: 'button', action: 'close', title: 'Закрыть', label: 'Закрыть' },
        ]);

        const handles = [...document.body.children].slice(-EDGES.length);
        expect(handles.map((h) => h.className)).toEqual(EDGES.map((edge) => `chrome-resize resize-${edge}`));
        expect(handles.every((h) => h.getAttribute('aria-hidden') === 'true')).toBe(true);
        expect(placeholder.nextElementSibling).toBe(handles[0]);
    });

    it('draws the icons on a 20 × 20 grid', () => {
        install();
        const icons = [...document.querySelectorAll('.chrome-btn svg')].map((svg) => ({
            className: svg.getAttribute('class'),
            viewBox: svg.getAttribute('viewBox'),
            shapes: [...svg.children].map((shape) =>
                shape.tagName.toLowerCase() === 'path'
                    ? `path ${shape.getAttribute('d')}`
                    : `rect ${['x', 'y', 'width', 'height', 'rx'].map((a) => shape.getAttribute(a)).join(' ')}`,
            ),
        }));
        expect(icons).toEqual([
            { className: null, viewBox: '0 0 20 20', shapes: ['path M4 10h12'] },
            { className: 'maximize-icon', viewBox: '0 0 20 20', shapes: ['rect 4 4 12 12 1.5'] },
            { className: 'restore-icon', viewBox: '0 0 20 20', shapes: ['path M8 5V3h9v10h-2', 'rect 3 7 11 10 1.3'] },
            { className: null, viewBox: '0 0 20 20', shapes: ['path M5 5l10 10M15 5L5 15'] },
        ]);
        for (const svg of document.querySelectorAll('.chrome-btn svg')) {
            expect(svg.namespaceURI).toBe('http://www.w3.org/2000/svg');
        }
    });

    it('asks the host for the window state at once and shows the answer', async () => {
        invoke.mockResolvedValueOnce(true);
        install();
        expect(sentActions()).toEqual(['state']);
        await settle();
        expect(root().classList.contains('maximized')).toBe(true);
        expect(maximizeButton().title).toBe('Восстановить размер');
    });

    it('leaves one bar and one set of handles when installed twice', () => {
        install();
        const second = installWindowChrome();
        expect(document.querySelectorAll('.window-chrome')).toHaveLength(1);
        expect(document.querySelectorAll('.chrome-resize')).toHaveLength(EDGES.length);
        expect(sentActions()).toEqual(['state']);

        second();
        expect(document.querySelectorAll('.window-chrome')).toHaveLength(1);
        expect(root().classList.contains('desktop-frame')).toBe(true);
    });

    it.each([
        { label: 'the shell flag is missing', shell: undefined },
        { label: 'the shell flag is not true', shell: false },
    ])('does nothing when $label', ({ shell }) => {
        Reflect.deleteProperty(window, '__KELVO_SHELL__');
        if (shell !== undefined) {
            window.__KELVO_SHELL__ = shell;
        }
        install();
        expect(document.querySelector('.window-chrome')).toBeNull();
        expect(document.querySelector('.chrome-resize')).toBeNull();
        expect(root().classList.contains('desktop-frame')).toBe(false);
        window.dispatchEvent(new Event('resize'));
        expect(invoke).not.toHaveBeenCalled();
    });

    it('takes everything away again on removal', async () => {
        vi.useFakeTimers();
        invoke.mockResolvedValueOnce(true);
        const untouched = document.createElement('main');
        document.body.append(untouched);
        install();
        await settle();
        expect(root().classList.contains('maximized')).toBe(true);

        window.dispatchEvent(new Event('resize'));
        removeChrome?.();
        expect(document.querySelector('.window-chrome')).toBeNull();
        expect(document.querySelector('.chrome-resize')).toBeNull();
        expect([...document.body.children]).toEqual([untouched]);
        expect(root().className).toBe('');

        // Neither the refresh pending at removal nor later window events reach the host.
        window.dispatchEvent(new Event('resize'));
        window.dispatchEvent(new Event('focus'));
        vi.advanceTimersByTime(1000);
        expect(sentActions()).toEqual(['state']);

        // A fresh install after removal works as the first one did.
        install();
        expect(document.querySelectorAll('.window-chrome')).toHaveLength(1);
    });
});

describe('window state refresh', () => {
    beforeEach(() => {
        vi.useFakeTimers();
        install();
        invoke.mockClear();
    });

    it('asks once, 80 ms after the last of a burst of resize and focus events', () => {
        for (const type of ['resize', 'focus', 'resize', 'resize']) {
            window.dispatchEvent(new Event(type));
            vi.advanceTimersByTime(50);
        }
        // 50 ms have passed since the last event.
        vi.advanceTimersByTime(29);
        expect(invoke).not.toHaveBeenCalled();
        vi.advanceTimersByTime(1);
        expect(sentActions()).toEqual(['state']);
        vi.advanceTimersByTime(1000);
        expect(sentActions()).toEqual(['state']);
    });
});

describe('title bar buttons', () => {
    it.each(['minimize', 'maximize', 'close'])('"%s" sends its own action', (action) => {
        install();
        invoke.mockClear();
        required<HTMLButtonElement>(`.chrome-btn[data-window="${action}"]`).click();
        expect(sentActions()).toEqual([action]);
    });
});

describe('drag area', () => {
    beforeEach(() => {
        install();
        invoke.mockClear();
    });

    it.each([
        { label: '3 px with the primary button', press: 0, dx: 3, dy: 0, buttons: 1, drags: false },
        { label: 'exactly 4 px', press: 0, dx: 0, dy: -4, buttons: 1, drags: false },
        { label: '5 px with the primary button', press: 0, dx: 5, dy: 0, buttons: 1, drags: true },
        { label: '3 px on both axes (4.24 px in a straight line)', press: 0, dx: 3, dy: 3, buttons: 1, drags: true },
        { label: '5 px with the primary and secondary buttons', press: 0, dx: 5, dy: 0, buttons: 3, drags: false },
        { label: '5 px with no button held', press: 0, dx: 5, dy: 0, buttons: 0, drags: false },
        { label: '5 px after a secondary-button press', press: 2, dx: 5, dy: 0, buttons: 1, drags: false },
    ])('a move of $label starts a window move: $drags', ({ press, dx, dy, buttons, drags }) => {
        const drag = dragArea();
        pointer(drag, 'pointerdown', { button: press, buttons: press === 0 ? 1 : 2, clientX: 100, clientY: 20 });
        expect(drag.hasPointerCapture(1)).toBe(press === 0);
        pointer(drag, 'pointermove', { button: -1, buttons, clientX: 100 + dx, clientY: 20 + dy });
        expect(sentActions()).toEqual(drags ? ['drag'] : []);
        if (drags) {
            expect(drag.hasPointerCapture(1)).toBe(false);
        }
    });

    it('starts one move per press', () => {
        const drag = dragArea();
        pointer(drag, 'pointerdown', { button: 0, buttons: 1, clientX: 10, clientY: 10 });
        for (const x of [20, 30, 40]) {
            pointer(drag, 'pointermove', { button: -1, buttons: 1, clientX: x, clientY: 10 });
        }
        expect(sentActions()).toEqual(['drag']);
    });

    it.each(['pointerup', 'pointercancel'])('forgets the press on %s', (end) => {
        const drag = dragArea();
        pointer(drag, 'pointerdown', { button: 0, buttons: 1, clientX: 10, clientY: 10 });
        pointer(drag, end, { button: 0, buttons: 0, clientX: 10, clientY: 10 });
        pointer(drag, 'pointermove', { button: -1, buttons: 1, clientX: 30, clientY: 10 });
        expect(sentActions()).toEqual([]);
    });

    it('maximises on double click and suppresses the default action', () => {
        const event = new MouseEvent('dblclick', { bubbles: true, cancelable: true, button: 0 });
        dragArea().dispatchEvent(event);
        expect(event.defaultPrevented).toBe(true);
        expect(sentActions()).toEqual(['maximize']);
    });
});

describe('resize handles', () => {
    beforeEach(() => {
        install();
        invoke.mockClear();
    });

    it.each(EDGES)('a primary press on the %s handle starts a resize from that edge', (edge) => {
        const event = pointer(required(`.resize-${edge}`), 'pointerdown', { button: 0, buttons: 1 });
        expect(event.defaultPrevented).toBe(true);
        expect(sentActions()).toEqual([`resize-${edge}`]);
    });

    it('ignores other buttons', () => {
        const event = pointer(required('.resize-bottom-right'), 'pointerdown', { button: 2, buttons: 2 });
        expect(event.defaultPrevented).toBe(false);
        expect(sentActions()).toEqual([]);
    });
});

describe('sendChromeAction', () => {
    beforeEach(async () => {
        install();
        await settle();
        invoke.mockClear();
    });

    it.each([
        { maximized: true, hasClass: true, label: 'Восстановить размер' },
        { maximized: false, hasClass: false, label: 'Развернуть' },
    ])('shows a window maximised: $maximized', async ({ maximized, hasClass, label }) => {
        applyMaximizedState(!maximized);
        invoke.mockResolvedValueOnce(maximized);
        await sendChromeAction('maximize');
        expect(root().classList.contains('maximized')).toBe(hasClass);
        expect(maximizeButton().title).toBe(label);
        expect(maximizeButton().getAttribute('aria-label')).toBe(label);
    });

    it.each([true, false])('keeps the frame as it was (maximised: %s) when the host refuses', async (maximized) => {
        applyMaximizedState(maximized);
        const log = vi.spyOn(console, 'error').mockImplementation(() => {});
        invoke.mockRejectedValueOnce('Неизвестная команда окна');
        await sendChromeAction('Maximize');
        expect(log).toHaveBeenCalledWith('Window chrome:', 'Неизвестная команда окна');
        expect(root().classList.contains('maximized')).toBe(maximized);
        expect(maximizeButton().title).toBe(maximized ? 'Восстановить размер' : 'Развернуть');
    });

    it('does not take the answer to "close" as the window state', async () => {
        applyMaximizedState(true);
        invoke.mockResolvedValueOnce(false);
        await sendChromeAction('close');
        expect(sentActions()).toEqual(['close']);
        expect(root().classList.contains('maximized')).toBe(true);
        expect(maximizeButton().title).toBe('Восстановить размер');
    });
});
