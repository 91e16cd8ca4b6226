// The benchmark's in-page side. Every export is a self-contained function: the drivers send its source text to the
// page (Playwright's evaluate in Chromium, WebDriver's execute/async in the host), so nothing here may refer to
// anything outside its own body except `window.__kelvoBench`, which `benchHelpers` installs first.

/** Small shared helpers, installed once per document as `window.__kelvoBench`. */
export function benchHelpers() {
    if (window.__kelvoBench) return;
    const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    // A message posted now runs as a task of its own: after the current task and its microtasks, and after any
    // rendering step that was already due.
    const afterTask = () =>
        new Promise((resolve) => {
            const channel = new MessageChannel();
            channel.port1.onmessage = () => {
                channel.port1.close();
                resolve(performance.now());
            };
            channel.port2.postMessage(0);
        });
    // "Painted": the next frame's rendering step has run on the main thread. A requestAnimationFrame callback runs at
    // the start of that step (before style, layout and paint), and a task posted from it runs once the step is over.
    const painted = () => new Promise((resolve) => requestAnimationFrame(() => afterTask().then(resolve)));
    // The end of the microtasks queued so far and of those they queue in turn, a few levels deep (the page renders in
    // a microtask, and a render may queue another): no frame can be drawn in between.
    const settled = async () => {
        for (let k = 0; k < 32; k++) await null;
        return performance.now();
    };
    const waitFor = async (probe, ms, step = 20) => {
        const end = performance.now() + ms;
        for (;;) {
            const value = await probe();
            if (value || performance.now() >= end) return value;
            await sleep(step);
        }
    };
    const libraryButton = () =>
        Array.from(document.querySelectorAll('button.nav')).find((button) => button.textContent.includes('Вся музыка'));
    const openDatabase = () =>
        new Promise((resolve, reject) => {
            const open = indexedDB.open('kelvo-play-library', 1);
            open.onupgradeneeded = () => {
                if (!open.result.objectStoreNames.contains('library')) open.result.createObjectStore('library');
            };
            open.onsuccess = () => resolve(open.result);
            open.onerror = () => reject(open.error);
            open.onblocked = () => reject(new Error('IndexedDB open blocked'));
        });
    // The longest gap between ticks of a 50 ms timer since the watch was last read: how long the page's thread was
    // held at once (a freeze the user would feel).
    const stalls = { last: performance.now(), longest: 0 };
    setInterval(() => {
        const now = performance.now();
        stalls.longest = Math.max(stalls.longest, now - stalls.last - 50);
        stalls.last = now;
    }, 50);
    const longestStall = () => {
        const longest = Math.max(stalls.longest, performance.now() - stalls.last - 50, 0);
        stalls.longest = 0;
        return longest;
    };
    // Runs the benchmark's own `work` (a read of the whole stored value holds the page's thread too, at 1,000,000
    // tracks for about a second) with the watch paused: what it held is not the page's.
    const leftOutOfStalls = async (work) => {
        const before = longestStall();
        try {
            return await work();
        } finally {
            stalls.last = performance.now();
            stalls.longest = before;
        }
    };
    // Replaces the page's stored local tracks with `packed`, as one committed transaction.
    const storeLibrary = async (packed) => {
        const db = await openDatabase();
        await new Promise((resolve, reject) => {
            const transaction = db.transaction('library', 'readwrite', { durability: 'strict' });
            transaction.objectStore('library').put(packed, 'tracks');
            transaction.oncomplete = resolve;
            transaction.onerror = () => reject(transaction.error);
            transaction.onabort = () => reject(transaction.error ?? new Error('aborted'));
        });
        db.close();
    };
    window.__kelvoBench = {
        sleep,
        afterTask,
        painted,
        settled,
        waitFor,
        libraryButton,
        openDatabase,
        storeLibrary,
        longestStall,
        leftOutOfStalls,
    };
}

/**
 * Writes `count` generated local track records to the page's object database, packed the way the page stores them
 * but without title ranks (the page ranks the titles on its next load and stores the ranks about 1 s later).
 * `characters` counts the records' texts in full, as the page would hand them out.
 * The same count always gives the same records.
 */
export async function seedLibrary(count) {
    let seed = 0x4b454c56;
    const random = () => {
        // mulberry32
        seed = (seed + 0x6d2b79f5) | 0;
        let t = seed;
        t = Math.imul(t ^ (t >>> 15), t | 1);
        t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
    const pick = (list) => list[Math.floor(random() * list.length)];
    const capital = (text) => text.charAt(0).toLocaleUpperCase('ru') + text.slice(1);
    const russian = (
        'ветер ночь город река звезда дорога небо море лето зима осень весна солнце луна огонь дождь снег ' +
        'сердце память тишина песня сон окно мост берег поле лес свет тень голос время любовь мечта надежда ' +
        'улица вокзал поезд север юг рассвет закат туман гроза волна остров парус крылья птица письмо ' +
        'далёкий тёплый холодный последний первый белый чёрный синий красный золотой серебряный тихий ' +
        'весёлый грустный новый старый ночной летний зимний светлый тёмный вечный случайный большой ' +
        'маленький быстрый медленный домой навсегда снова иногда завтра сегодня вчера здесь там всегда ' +
        'танцуй беги помни жди слушай лети пой гори молчи дыши верь люби вернись останься'
    ).split(' ');
    const english = (
        'night city river star road sky sea summer winter autumn spring sun moon fire rain snow heart ' +
        'memory silence song dream window bridge shore field forest light shadow voice time love hope ' +
        'street station train north south sunrise sunset fog storm wave island sail wings bird letter ' +
        'distant warm cold last first white black blue red golden silver quiet happy sad new old midnight ' +
        'electric broken endless lonely wild neon velvet crystal hollow burning home forever again ' +
        'sometimes tomorrow tonight here there always dance run remember wait listen fly sing burn breathe ' +
        'believe come back stay away lost found'
    ).split(' ');
    const people = 'Анна Мария Иван Олег Ника Лев Вера Глеб Майя Тимур Alex Mia Leo Nina Sam Eva Max Zoe Kai Ivy'.split(
        ' ',
    );
    const words = (length) => {
        const language = random();
        const list = language < 0.55 ? russian : language < 0.9 ? english : null;
        const out = [];
        for (let k = 0; k < length; k++) out.push(pick(list ?? (random() < 0.5 ? russian : english)));
        return out.join(' ');
    };
    const albums = [];
    for (let k = 0; k < 400; k++) {
        const year = 1975 + Math.floor(random() * 50);
        albums.push(`${year} - ${capital(words(1 + Math.floor(random() * 3)))}`);
    }
    const performers = [];
    for (let k = 0; k < 150; k++) performers.push(capital(words(1 + Math.floor(random() * 2))));
    const hex = (value) => (value >>> 0).toString(16).padStart(8, '0');

    const ids = [];
    const files = [];
    const titles = [];
    const artists = [];
    const albumColumn = [];
    const paths = [];
    for (let i = 0; i < count; i++) {
        const size = random();
        let title = capital(words(size < 0.1 ? 1 : size < 0.5 ? 2 : size < 0.85 ? 3 : 4));
        const extra = random();
        if (extra < 0.07) title += ' (Remix)';
        else if (extra < 0.11) title += ' (Live)';
        else if (extra < 0.15) title += ` feat. ${pick(people)}`;
        else if (extra < 0.22) title += ` ${1 + Math.floor(random() * 12)}`;
        const album = pick(albums);
        const number = String(1 + Math.floor(random() * 20)).padStart(2, '0');
        const file = `${pick(performers)} - ${title} ${number}.mp3`;
        // The index makes every id distinct; the multiplication (odd, so one-to-one) spreads its digits.
        const id = `local-${hex(random() * 4294967296)}${hex(Math.imul(i + 1, 0x9e3779b1))}`;
        // As the import makes them: the title is the file's stem, the album its folder's name, and the path that
        // of the copy in the private music folder.
        ids.push(id);
        files.push(file);
        titles.push(file.slice(0, -'.mp3'.length));
        artists.push('Локальная музыка');
        albumColumn.push(album);
        paths.push(`/home/listener/.local/share/com.tarvine.kelvoplay/music/${id}-${file}`);
    }
    const join = (column) => column.join('\u0000');
    // Packed as the page packs them: a title that is the file's stem, a path in the private folder named
    // id + "-" + file, and an artist equal to the one before are each one marker character.
    const folder = '/home/listener/.local/share/com.tarvine.kelvoplay/music/';
    const packed = {
        count,
        columns: {
            id: join(ids),
            file: join(files),
            title: join(titles.map((title, i) => (files[i] === `${title}.mp3` ? '\u0003' : title))),
            artist: join(artists.map((artist, i) => (i > 0 && artists[i - 1] === artist ? '\u0002' : artist))),
            album: join(albumColumn.map((album, i) => (i > 0 && albumColumn[i - 1] === album ? '\u0002' : album))),
            path: join(paths.map((path, i) => (path === `${folder}${ids[i]}-${files[i]}` ? '\u0003' : path))),
        },
        folder,
        irregular: {},
    };
    const characters = [ids, files, titles, artists, albumColumn, paths].reduce(
        (sum, column) => sum + column.reduce((total, text) => total + text.length, 0),
        0,
    );
    await window.__kelvoBench.storeLibrary(packed);
    return { count, characters, distinctTitles: new Set(titles).size, distinctAlbums: new Set(albumColumn).size };
}

/**
 * What the object database holds: the record count, whether the page has stored its title ranks yet, and how long
 * opening the database and reading the value took.
 */
export function storedLibrary() {
    return window.__kelvoBench.leftOutOfStalls(async () => {
        const start = performance.now();
        const db = await window.__kelvoBench.openDatabase();
        const value = await new Promise((resolve, reject) => {
            const request = db.transaction('library', 'readonly').objectStore('library').get('tracks');
            request.onsuccess = () => resolve(request.result);
            request.onerror = () => reject(request.error);
        });
        const read = performance.now() - start;
        db.close();
        if (value === undefined) return { count: 0, ranked: false, read };
        const ranked = value.titleRanks instanceof Int32Array && value.titleRanks.length === value.count;
        return { count: value.count, ranked, read };
    });
}

/**
 * Follows the page from its start: notes when the main screen first exists and is painted, clicks "Вся музыка" as
 * soon as the button exists, and notes when the first library rows exist and are painted, and when the stored records
 * are (the first rows may be the ones the page kept from its last run, in a grid marked busy). Installed at document
 * start in Chromium; in the host it can only be installed once the driver gets in, after the page has loaded, and
 * it then clicks at once.
 */
export function installProbe() {
    if (window.__kelvoProbe || !/^(http|app)/.test(location.protocol)) return;
    const bench = window.__kelvoBench;
    const now = () => performance.now();
    const probe = {
        installedAt: now(),
        screenAt: null,
        screenPaintedAt: null,
        screenBeforeProbe: false,
        clickAt: null,
        emptyAfterClick: false,
        rowsAt: null,
        rowsPaintedAt: null,
        rowsCount: null,
        previewFirst: false,
        recordsAt: null,
        recordsPaintedAt: null,
    };
    window.__kelvoProbe = probe;
    // Installed after the screen came up (the host): when it was painted is not known.
    probe.screenBeforeProbe = document.querySelector('.shell') !== null;
    let observer = null;
    const check = () => {
        if (probe.screenAt === null && !probe.screenBeforeProbe && document.querySelector('.shell')) {
            probe.screenAt = now();
            bench.painted().then((time) => {
                probe.screenPaintedAt = time;
            });
        }
        if (probe.clickAt === null) {
            const button = bench.libraryButton();
            if (button) {
                button.click();
                probe.clickAt = now();
            }
            return;
        }
        if (probe.recordsAt !== null) return;
        const rows = document.querySelector('.tracks .track') !== null;
        const busy = document.querySelector('.tracks[aria-busy="true"]') !== null;
        if (rows && probe.rowsAt === null) {
            probe.rowsAt = now();
            probe.rowsCount = document.querySelectorAll('.tracks .track').length;
            probe.previewFirst = busy;
            bench.painted().then((time) => {
                probe.rowsPaintedAt = time;
            });
        }
        if (rows && !busy) {
            probe.recordsAt = now();
            observer?.disconnect();
            bench.painted().then((time) => {
                probe.recordsPaintedAt = time;
            });
        } else if (
            !rows &&
            document.querySelector('.hero h1')?.textContent === 'Вся музыка' &&
            document.querySelector('.tracks .empty')
        ) {
            // The library view is up but its records are not: the click came before the page had loaded them.
            probe.emptyAfterClick = true;
        }
    };
    observer = new MutationObserver(check);
    observer.observe(document, {
        childList: true,
        subtree: true,
        characterData: true,
        attributes: true,
        attributeFilter: ['aria-busy'],
    });
    check();
}

/** The probe's notes once the rows are painted (or whatever it has after `ms`). */
export async function probeResult(ms) {
    const bench = window.__kelvoBench;
    await bench.waitFor(() => window.__kelvoProbe?.recordsPaintedAt != null, ms);
    const probe = window.__kelvoProbe ?? null;
    const navigation = performance.getEntriesByType('navigation')[0];
    const paint = performance.getEntriesByType('paint').find((entry) => entry.name === 'first-contentful-paint');
    return {
        ...probe,
        domContentLoaded: navigation ? navigation.domContentLoadedEventEnd : null,
        load: navigation ? navigation.loadEventEnd : null,
        firstContentfulPaint: paint ? paint.startTime : null,
        script: document.querySelector('script[type="module"]')?.getAttribute('src') ?? null,
    };
}

/** Shows the library view (if it is not showing) and waits until its rows are painted and the list has settled. */
export async function showLibrary(ms) {
    const bench = window.__kelvoBench;
    const button = await bench.waitFor(() => bench.libraryButton(), ms);
    if (!button) throw new Error('no "Вся музыка" button');
    if (!button.classList.contains('active')) button.click();
    // Rows of a kept preview come first (the grid is busy); the stored records follow.
    const rows = await bench.waitFor(() => document.querySelector('.tracks:not([aria-busy="true"]) .track'), ms);
    if (!rows) throw new Error('the library view shows no rows');
    // The list first draws a fixed number of rows, measures their pitch, then draws the ones in view.
    for (let k = 0; k < 5; k++) await bench.painted();
    await bench.sleep(200);
    return document.querySelectorAll('.track').length;
}

/** Counts the rows in the document and the count the view's heading announces. */
export function rowCounts() {
    return {
        rows: document.querySelectorAll('.track').length,
        heading: document.querySelector('.hero p')?.textContent ?? '',
    };
}

/**
 * Types each step's text into the search field as one input event and times it: `painted` from just before the
 * event to the end of the next frame's rendering step, `work` from the same moment to the end of the microtasks the
 * event leaves (the handler, the re-renders it schedules and the layout they force, without the wait for the frame).
 * Steps are { value, inputType, data }; `pause` ms pass between keystrokes, as between a person's key presses.
 */
export async function typeSteps(steps, pause) {
    const bench = window.__kelvoBench;
    const input = document.querySelector('.search input');
    if (!input) throw new Error('no search field');
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    input.focus();
    const samples = [];
    for (const step of steps) {
        await bench.sleep(pause + Math.random() * 40);
        const start = performance.now();
        setValue.call(input, step.value);
        input.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: step.inputType, data: step.data }));
        const [work, painted] = await Promise.all([bench.settled(), bench.painted()]);
        samples.push({
            value: step.value,
            work: work - start,
            painted: painted - start,
            rows: document.querySelectorAll('.track').length,
            heading: document.querySelector('.hero p')?.textContent ?? '',
        });
    }
    return samples;
}

/** Changes the list's order to each key in turn and times it like a keystroke; returns one sample per change. */
export async function changeSorts(keys, pause) {
    const bench = window.__kelvoBench;
    const select = document.querySelector('.listhead select');
    if (!select) throw new Error('no sort menu');
    const samples = [];
    for (const key of keys) {
        await bench.sleep(pause);
        const firstBefore = document.querySelector('.track .track-title')?.textContent ?? '';
        const start = performance.now();
        select.value = key;
        select.dispatchEvent(new Event('change', { bubbles: true }));
        const [work, painted] = await Promise.all([bench.settled(), bench.painted()]);
        samples.push({
            key,
            selected: select.value,
            work: work - start,
            painted: painted - start,
            firstBefore,
            firstAfter: document.querySelector('.track .track-title')?.textContent ?? '',
        });
    }
    return samples;
}

/** How long `painted` takes when nothing changed, from `count` idle moments: the floor under every time above. */
export async function idleFrames(count) {
    const bench = window.__kelvoBench;
    const samples = [];
    for (let k = 0; k < count; k++) {
        await bench.sleep(60 + Math.random() * 40);
        const start = performance.now();
        samples.push((await bench.painted()) - start);
    }
    return samples;
}

/** performance.memory where the engine has it (Chromium only; coarse without --enable-precise-memory-info). */
export function pageMemory() {
    const memory = performance.memory;
    return memory ? { used: memory.usedJSHeapSize, total: memory.totalJSHeapSize } : null;
}

/** The longest time the page's thread was held at once since the last call (or since the helpers came in). */
export function longestStall() {
    return window.__kelvoBench.longestStall();
}
