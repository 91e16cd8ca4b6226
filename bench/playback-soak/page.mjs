// The playback soak's in-page side. Every export is a self-contained function: the driver sends its source text to
// the page through WebDriver's execute/async, so nothing here may refer to anything outside its own body except
// `window.__kelvoBench` (installed first by the library benchmark's helpers) and `window.__kelvoSoak`, which
// `installCounters` makes.

/**
 * Writes `records` to the page's object database as its local tracks: the packed columns the page stores, each text
 * in full (no markers, no title ranks; the page ranks the titles on its next load).
 */
export async function seedTracks(records) {
    const fields = ['id', 'file', 'title', 'artist', 'album', 'path'];
    const columns = {};
    for (const field of fields) columns[field] = records.map((record) => record[field]).join('\u0000');
    const packed = { count: records.length, columns, irregular: {} };
    await window.__kelvoBench.storeLibrary(packed);
    return records.length;
}

/**
 * Counts, from now on, what the page makes that could pile up while it plays: object URLs made and revoked, audio
 * contexts, audio nodes (every create… factory of the contexts that returns a node, and node constructors called
 * with `new`), and media elements (`new Audio()`, createElement of audio or video). Everything is counted on the way
 * through and nothing is kept, so the counting itself holds no memory. Also starts the once-a-second watch of the
 * footer and the media element.
 */
export function installCounters() {
    if (window.__kelvoSoak) return window.__kelvoSoak.counts;
    const counts = {
        objectUrlsCreated: 0,
        objectUrlsRevoked: 0,
        audioContexts: 0,
        audioNodes: 0,
        nodesByKind: {},
        mediaElements: 0,
    };
    const noteNode = (kind) => {
        counts.audioNodes += 1;
        counts.nodesByKind[kind] = (counts.nodesByKind[kind] ?? 0) + 1;
    };

    const create = URL.createObjectURL;
    const revoke = URL.revokeObjectURL;
    URL.createObjectURL = function createObjectURL(...args) {
        const url = create.apply(this, args);
        counts.objectUrlsCreated += 1;
        return url;
    };
    URL.revokeObjectURL = function revokeObjectURL(...args) {
        counts.objectUrlsRevoked += 1;
        return revoke.apply(this, args);
    };

    // Factories: createGain, createMediaElementSource… live on BaseAudioContext.prototype or AudioContext.prototype.
    const contextPrototypes = [window.BaseAudioContext, window.AudioContext, window.webkitAudioContext]
        .filter((type) => typeof type === 'function')
        .map((type) => type.prototype);
    const wrapped = new Set();
    for (const prototype of contextPrototypes) {
        for (const name of Object.getOwnPropertyNames(prototype)) {
            if (!name.startsWith('create')) continue;
            const descriptor = Object.getOwnPropertyDescriptor(prototype, name);
            if (typeof descriptor.value !== 'function' || wrapped.has(descriptor.value)) continue;
            const original = descriptor.value;
            const wrapper = function (...args) {
                const made = original.apply(this, args);
                if (made instanceof AudioNode) noteNode(name);
                return made;
            };
            wrapped.add(original);
            wrapped.add(wrapper);
            Object.defineProperty(prototype, name, { ...descriptor, value: wrapper });
        }
    }
    // Constructors called with `new`: the contexts, every AudioNode type, and Audio. A proxy keeps `instanceof`, the
    // prototype and the static members as they were.
    const counted = (name, note) => {
        const original = window[name];
        if (typeof original !== 'function') return;
        const proxy = new Proxy(original, {
            construct(target, args, newTarget) {
                const made = Reflect.construct(target, args, newTarget === proxy ? target : newTarget);
                note();
                return made;
            },
        });
        Object.defineProperty(window, name, { value: proxy, writable: true, configurable: true, enumerable: false });
    };
    for (const name of ['AudioContext', 'webkitAudioContext', 'OfflineAudioContext']) {
        counted(name, () => {
            counts.audioContexts += 1;
        });
    }
    if (typeof AudioNode === 'function') {
        for (const name of Object.getOwnPropertyNames(window)) {
            if (!name.endsWith('Node') || name === 'AudioNode') continue;
            const type = window[name];
            if (typeof type === 'function' && type.prototype instanceof AudioNode) counted(name, () => noteNode(name));
        }
    }
    counted('Audio', () => {
        counts.mediaElements += 1;
    });
    const isMedia = (tag) => /^(audio|video)$/i.test(String(tag));
    const createElement = Document.prototype.createElement;
    Document.prototype.createElement = function (tag, ...rest) {
        if (isMedia(tag)) counts.mediaElements += 1;
        return createElement.call(this, tag, ...rest);
    };
    const createElementNS = Document.prototype.createElementNS;
    Document.prototype.createElementNS = function (namespace, tag, ...rest) {
        if (isMedia(String(tag).split(':').pop())) counts.mediaElements += 1;
        return createElementNS.call(this, namespace, tag, ...rest);
    };

    // The watch: once a second, what the footer shows and how far the media element got. Only counters and the set
    // of titles seen (at most one entry per track of the library) are kept.
    const watch = {
        ticks: 0,
        playingTicks: 0,
        soundingTicks: 0,
        titles: new Set(),
        changes: 0,
        firstChangeAt: 0,
        lastChangeAt: 0,
        title: null,
        mediaSeconds: 0,
        steadyMedia: 0,
        steadyWall: 0,
        src: '',
        time: 0,
        at: 0,
        duration: 0,
        wasRunning: false,
        notices: [],
    };
    const footerTitle = () => document.querySelector('footer .now strong')?.textContent ?? '';
    const pageSaysPlaying = () => document.querySelector('footer .transport button.play')?.title === 'Пауза';
    const tick = () => {
        const media = document.querySelector('audio');
        watch.ticks += 1;
        const playing = pageSaysPlaying();
        if (playing) watch.playingTicks += 1;
        if (playing && media && !media.paused) watch.soundingTicks += 1;
        const title = footerTitle();
        if (playing && title !== watch.title) {
            watch.title = title;
            watch.changes += 1;
            watch.titles.add(title);
            watch.lastChangeAt = performance.now();
            if (watch.changes === 1) watch.firstChangeAt = watch.lastChangeAt;
        }
        if (media) {
            const time = media.currentTime;
            const at = performance.now();
            if (media.src === watch.src) {
                // Within one source: the position's advance, and against the clock while it played throughout
                // (from 2 s into the track on: the position may leap ahead while the source starts).
                const advance = time - watch.time;
                if (advance > 0 && advance < 10) {
                    watch.mediaSeconds += advance;
                    if (watch.wasRunning && !media.paused && watch.time >= 2) {
                        watch.steadyMedia += advance;
                        watch.steadyWall += (at - watch.at) / 1000;
                    }
                }
            } else {
                // A new source: what was left of the last one (it played to its end) and the new one from 0.
                const rest = watch.duration - watch.time;
                if (rest > 0 && rest < 10) watch.mediaSeconds += rest;
                if (time > 0 && time < 10) watch.mediaSeconds += time;
            }
            watch.src = media.src;
            watch.time = time;
            watch.at = at;
            watch.duration = Number.isFinite(media.duration) ? media.duration : 0;
            watch.wasRunning = !media.paused;
        }
        const notice = document.querySelector('.toast span')?.textContent ?? '';
        if (notice !== '' && !watch.notices.includes(notice) && watch.notices.length < 8) watch.notices.push(notice);
    };
    watch.timer = setInterval(tick, 1000);
    window.__kelvoSoak = { counts, watch };
    return counts;
}

/**
 * Opens "Вся музыка", waits until it lists `count` tracks, sets the repeat button to the whole list, presses
 * "▶ Слушать" and waits until the media element's position moves. Returns what it saw.
 */
export async function startPlayback(count, ms) {
    const bench = window.__kelvoBench;
    const button = await bench.waitFor(() => bench.libraryButton(), ms);
    if (!button) throw new Error('no "Вся музыка" button');
    button.click();
    const heading = await bench.waitFor(() => {
        const text = document.querySelector('.hero p')?.textContent ?? '';
        return document.querySelector('.hero h1')?.textContent === 'Вся музыка' && text.startsWith(`${count} `)
            ? text
            : null;
    }, ms);
    if (!heading) {
        throw new Error(
            `the library view does not list ${count} tracks: "${document.querySelector('.hero p')?.textContent}"`,
        );
    }
    const repeatButton = () =>
        Array.from(document.querySelectorAll('footer .transport .buttons button')).find((b) =>
            /^(Без повтора|Повтор трека|Повтор списка)$/.test(b.title),
        );
    for (let k = 0; k < 3 && repeatButton()?.title !== 'Повтор списка'; k++) {
        repeatButton()?.click();
        await bench.waitFor(() => repeatButton()?.title !== undefined, 1000);
        await bench.sleep(100);
    }
    const repeat = repeatButton()?.title ?? null;
    const play = Array.from(document.querySelectorAll('.hero button.primary')).find((b) =>
        b.textContent.includes('Слушать'),
    );
    if (!play) throw new Error('no "▶ Слушать" button');
    play.click();
    const media = await bench.waitFor(() => {
        const element = document.querySelector('audio');
        return element && !element.paused && element.currentTime > 0.5 ? element : null;
    }, ms);
    const element = document.querySelector('audio');
    return {
        heading,
        repeat,
        started: media !== null,
        title: document.querySelector('footer .now strong')?.textContent ?? '',
        currentTime: element?.currentTime ?? null,
        paused: element?.paused ?? null,
        error: element?.error ? element.error.code : null,
        notice: document.querySelector('.toast span')?.textContent ?? '',
    };
}

/** The counters and the watch as they are now, and the media element's state. */
export function soakFigures() {
    const soak = window.__kelvoSoak;
    if (!soak) throw new Error('the counters are not installed (did the page reload?)');
    const { counts, watch } = soak;
    const media = document.querySelector('audio');
    return {
        ...counts,
        nodesByKind: { ...counts.nodesByKind },
        liveObjectUrls: counts.objectUrlsCreated - counts.objectUrlsRevoked,
        mediaInDocument: document.querySelectorAll('audio, video').length,
        ticks: watch.ticks,
        playingTicks: watch.playingTicks,
        soundingTicks: watch.soundingTicks,
        distinctTracks: watch.titles.size,
        trackChanges: watch.changes,
        firstChangeAt: watch.firstChangeAt,
        lastChangeAt: watch.lastChangeAt,
        title: watch.title,
        mediaSeconds: watch.mediaSeconds,
        steadyMedia: watch.steadyMedia,
        steadyWall: watch.steadyWall,
        duration: media?.duration ?? null,
        currentTime: media?.currentTime ?? null,
        paused: media?.paused ?? null,
        mediaError: media?.error ? media.error.code : null,
        notices: [...watch.notices],
        now: performance.now(),
    };
}
