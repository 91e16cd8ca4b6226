// The benchmark's in-page side. Every export is a self-contained function: the drivers send its source text to the
// page (Playwright's evaluate in Chromium, WebDriver's execute/async in the host), so nothing here may refer to
// anything outside its own body except `window.__kelvoCloud`, which `cloudHelpers` installs first.

/** Small shared helpers, installed once per document as `window.__kelvoCloud`. */
export function cloudHelpers() {
    if (window.__kelvoCloud) return;
    const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    const waitFor = async (probe, ms, step = 20) => {
        const end = performance.now() + ms;
        for (;;) {
            const value = await probe();
            if (value || performance.now() >= end) return value;
            await sleep(step);
        }
    };
    // The page's offline cache, opened (and made, on a profile where the page has not made it yet) as the page does.
    const openCache = () =>
        new Promise((resolve, reject) => {
            const open = indexedDB.open('kelvo-play-offline', 1);
            open.onupgradeneeded = () => {
                if (!open.result.objectStoreNames.contains('audio')) open.result.createObjectStore('audio');
            };
            open.onsuccess = () => resolve(open.result);
            open.onerror = () => reject(open.error);
            open.onblocked = () => reject(new Error('IndexedDB open blocked'));
        });
    // One transaction of the audio store: `work(store)` queues the requests and answers what to resolve with.
    const inCache = async (mode, work) => {
        const db = await openCache();
        try {
            return await new Promise((resolve, reject) => {
                const transaction = db.transaction('audio', mode, { durability: 'strict' });
                const result = work(transaction.objectStore('audio'));
                transaction.oncomplete = () => resolve(typeof result === 'function' ? result() : result);
                transaction.onerror = () => reject(transaction.error);
                transaction.onabort = () => reject(transaction.error ?? new Error('aborted'));
            });
        } finally {
            db.close();
        }
    };
    const spans = (prefix) =>
        performance
            .getEntriesByType('measure')
            .filter((entry) => entry.name.startsWith(prefix))
            .map((entry) => ({ name: entry.name, start: entry.startTime, duration: entry.duration }));
    window.__kelvoCloud = { sleep, waitFor, openCache, inCache, spans };
}

/**
 * Watches the page's main thread from its start: a chain of tasks that runs one whenever the thread is free and notes
 * every gap of more than 2 ms between consecutive ticks as [from, to] (performance.now() times). Each tick posts the
 * next as a message to the window itself ('window'), through a MessageChannel ('channel') or as a zero timeout
 * ('timeout'). Installed before any page script in Chromium; in the host, once the driver gets in.
 */
export function installMonitor(kind = 'window') {
    if (window.__kelvoMonitor || !/^(http|app)/.test(location.protocol)) return;
    const now = performance.now();
    const monitor = { kind, installedAt: now, last: now, ticks: 0, gaps: [], stopped: false };
    window.__kelvoMonitor = monitor;
    const token = `kelvo-monitor-${Math.random()}`;
    let post;
    const tick = () => {
        const time = performance.now();
        if (time - monitor.last > 2) monitor.gaps.push([monitor.last, time]);
        monitor.last = time;
        monitor.ticks += 1;
        if (!monitor.stopped) post();
    };
    if (kind === 'channel') {
        const channel = new MessageChannel();
        channel.port1.onmessage = tick;
        post = () => channel.port2.postMessage(0);
    } else if (kind === 'timeout') {
        post = () => setTimeout(tick, 0);
    } else {
        window.addEventListener('message', (event) => {
            if (event.source === window && event.data === token) {
                event.stopImmediatePropagation();
                tick();
            }
        });
        post = () => window.postMessage(token, '*');
    }
    post();
}

/**
 * Waits for the first cloud track build that produced `count` records, then until no other build has ended for 1 s;
 * answers every build span of this page life, when the page got its catalogue, how many entries the catalogue it
 * keeps for the next start holds, and what countObjectUrls counted.
 */
export async function cloudBuilds(count, ms) {
    const { spans, waitFor, sleep } = window.__kelvoCloud;
    const name = `kelvo-cloud-build:${count}`;
    const first = await waitFor(() => spans(name).find((span) => span.name === name), ms);
    if (!first) {
        throw new Error(`no build of ${count} records within ${ms} ms: ${JSON.stringify(spans('kelvo-cloud-build'))}`);
    }
    let seen = spans('kelvo-cloud-build').length;
    for (let quiet = 0, k = 0; quiet < 1000 && k < 200; k++) {
        await sleep(50);
        const now = spans('kelvo-cloud-build').length;
        quiet = now === seen ? quiet + 50 : 0;
        seen = now;
    }
    const catalogue = performance
        .getEntriesByType('resource')
        .filter((entry) => entry.name.endsWith('/catalog'))
        .map((entry) => ({ start: entry.startTime, end: entry.responseEnd }));
    let kept = null;
    try {
        kept = JSON.parse(window.localStorage.getItem('kelvo-cloud-catalog') ?? 'null')?.tracks?.length ?? 0;
    } catch {
        kept = null;
    }
    return { builds: spans('kelvo-cloud-build'), catalogue, kept, objectUrls: window.__kelvoUrls ?? null };
}

/**
 * Fills the offline cache with a small audio/mpeg Blob under the SHA-256 of every entry of the service's catalogue,
 * in one transaction; answers the count and how long the transaction took.
 */
export async function seedCache(serviceBase) {
    const { inCache } = window.__kelvoCloud;
    const answer = await fetch(`${serviceBase}/catalog`, { cache: 'no-store' });
    const catalogue = await answer.json();
    const start = performance.now();
    await inCache('readwrite', (store) => {
        for (const entry of catalogue.tracks) {
            store.put(new Blob([`ID3 kelvo cloud bench ${entry.id}`], { type: 'audio/mpeg' }), entry.sha256);
        }
    });
    return { count: catalogue.tracks.length, ms: performance.now() - start };
}

/** Empties the offline cache; answers how many files it held. */
export function clearCache() {
    const { inCache } = window.__kelvoCloud;
    return inCache('readwrite', (store) => {
        const count = store.count();
        store.clear();
        return () => count.result;
    });
}

/**
 * Forgets the catalogue kept from the last sync (the next start then reads nothing from the cache before the service
 * answers) and, with `cache`, empties the offline cache too, as on a profile never synced.
 */
export async function forgetService(cache) {
    window.localStorage.removeItem('kelvo-cloud-catalog');
    if (cache) await window.__kelvoCloud.inCache('readwrite', (store) => store.clear());
}

/**
 * Waits for the page's download of the audio whose SHA-256 is `sha256` (its prefetch starts it by itself) and
 * answers the download's and the verification's spans. When the monitor runs, it is stopped and the answer has the
 * longest gap between its ticks that overlaps the download. Then waits until the page has stored the file and
 * empties the cache again, so the next start downloads it anew.
 */
export async function downloadFigures(sha256, ms) {
    const { spans, waitFor, inCache } = window.__kelvoCloud;
    const download = await waitFor(() => spans('kelvo-audio-download')[0], ms);
    if (!download) throw new Error(`no download ended within ${ms} ms: ${JSON.stringify(spans('kelvo-'))}`);
    const verify = spans('kelvo-audio-verify')[0] ?? null;
    const result = { download, verify, monitor: null };
    const monitor = window.__kelvoMonitor;
    if (monitor) {
        monitor.stopped = true;
        const from = download.start;
        const to = download.start + download.duration;
        const overlapping = monitor.gaps.filter(([a, b]) => b > from && a < to).map(([a, b]) => [a, b, b - a]);
        overlapping.sort((x, y) => y[2] - x[2]);
        result.monitor = {
            installedAt: monitor.installedAt,
            ticks: monitor.ticks,
            longest: overlapping[0]?.[2] ?? 0,
            // The longest gaps during the download, as [from, to, length] relative to the download's start.
            top: overlapping.slice(0, 5).map(([a, b, length]) => [a - from, b - from, length]),
            // The longest gap of the whole watch, for comparison.
            longestAnywhere: Math.max(0, ...monitor.gaps.map(([a, b]) => b - a)),
        };
    }
    const held = () =>
        inCache('readonly', (store) => {
            const count = store.count(sha256);
            return () => count.result;
        });
    const stored = await waitFor(held, 30000, 50);
    result.stored = Boolean(stored);
    await inCache('readwrite', (store) => store.clear());
    return result;
}

/**
 * The platform's SHA-256 of `bytes` random bytes on the page's own thread, `rounds` times: the engine's hashing
 * speed without the page's download, worker and Blob around it.
 */
export async function digestTimes(bytes, rounds) {
    const buffer = new Uint8Array(bytes);
    for (let offset = 0; offset < bytes; offset += 65536) {
        crypto.getRandomValues(buffer.subarray(offset, Math.min(bytes, offset + 65536)));
    }
    const times = [];
    for (let k = 0; k < rounds; k++) {
        const start = performance.now();
        await crypto.subtle.digest('SHA-256', buffer);
        times.push(performance.now() - start);
    }
    return times;
}

/**
 * The page's verification worker on its own (`path`, the built worker script): how long it takes to start, then
 * `rounds` times how long it takes to answer the SHA-256 of `bytes` random bytes handed over as the page hands a
 * download's, with the longest gap of the page's main thread meanwhile (a window message ping-pong, as
 * installMonitor's); and how long making a Blob of that size takes on the page's own thread.
 */
export async function workerAlone(path, bytes, rounds) {
    const source = new Uint8Array(bytes);
    for (let offset = 0; offset < bytes; offset += 65536) {
        crypto.getRandomValues(source.subarray(offset, Math.min(bytes, offset + 65536)));
    }
    const token = `kelvo-watch-${Math.random()}`;
    const watch = { last: performance.now(), gaps: [], stopped: false };
    const onMessage = (event) => {
        if (event.source !== window || event.data !== token) return;
        event.stopImmediatePropagation();
        const time = performance.now();
        if (time - watch.last > 2) watch.gaps.push([watch.last, time]);
        watch.last = time;
        if (!watch.stopped) window.postMessage(token, '*');
    };
    window.addEventListener('message', onMessage);
    window.postMessage(token, '*');
    const longestGap = (from, to) =>
        Math.max(0, ...watch.gaps.filter(([a, b]) => b > from && a < to).map(([a, b]) => b - a));
    const answers = new Map();
    let ready = null;
    const started = performance.now();
    const worker = new Worker(new URL(path, location.href), { type: 'module' });
    try {
        await new Promise((resolve, reject) => {
            ready = resolve;
            worker.onmessage = ({ data }) => {
                if (data.ready) ready();
                else answers.get(data.id)?.(data);
            };
            worker.onerror = () => reject(new Error(`the worker ${path} did not start`));
            setTimeout(() => reject(new Error(`the worker ${path} did not answer within 10 s`)), 10000);
        });
        const start = performance.now() - started;
        const startGap = longestGap(started, performance.now());
        const seals = [];
        for (let k = 0; k < rounds; k++) {
            const buffer = source.slice().buffer;
            await new Promise((resolve) => setTimeout(resolve, 50));
            const from = performance.now();
            const answer = await new Promise((resolve) => {
                answers.set(k, resolve);
                worker.postMessage({ id: k, bytes: buffer }, [buffer]);
            });
            const to = performance.now();
            if (!answer.sha256) throw new Error(`the worker failed: ${answer.error}`);
            seals.push({ ms: to - from, gap: longestGap(from, to) });
        }
        await new Promise((resolve) => setTimeout(resolve, 50));
        const from = performance.now();
        const blob = new Blob([source], { type: 'audio/mpeg' });
        const blobMs = performance.now() - from;
        await new Promise((resolve) => setTimeout(resolve, 50));
        return { start, startGap, seals, blobMs, blobGap: longestGap(from, performance.now()), blobSize: blob.size };
    } finally {
        worker.terminate();
        watch.stopped = true;
        window.removeEventListener('message', onMessage);
    }
}

/**
 * Waits until the monitor has seen no gap longer than `gap` ms for `quiet` ms (at most `ms`): the page has finished
 * starting. Answers how long that took.
 */
export async function quietPage(gap, quiet, ms) {
    const monitor = window.__kelvoMonitor;
    const start = performance.now();
    if (!monitor) return null;
    const calm = () => {
        const now = performance.now();
        const last = monitor.gaps.filter(([a, b]) => b - a > gap).at(-1);
        return now - Math.max(last?.[1] ?? 0, monitor.installedAt) >= quiet;
    };
    await window.__kelvoCloud.waitFor(calm, ms, 50);
    return performance.now() - start;
}

/**
 * How long the offline cache takes to read in one go, as the page reads it for a build: its keys alone (getAllKeys),
 * then its keys' values, the Blobs (getAll), each in a transaction of its own.
 */
export async function cacheReads() {
    const db = await window.__kelvoCloud.openCache();
    const read = (method) =>
        new Promise((resolve, reject) => {
            const start = performance.now();
            const request = db.transaction('audio', 'readonly').objectStore('audio')[method]();
            request.onsuccess = () => resolve({ ms: performance.now() - start, count: request.result.length });
            request.onerror = () => reject(request.error);
        });
    try {
        const keys = await read('getAllKeys');
        const values = await read('getAll');
        return { keys, values };
    } finally {
        db.close();
    }
}

/** Counts the object URLs the page makes from now on, and the time spent making them (read by cloudBuilds). */
export function countObjectUrls() {
    if (window.__kelvoUrls) return;
    const counter = { made: 0, ms: 0 };
    window.__kelvoUrls = counter;
    const make = URL.createObjectURL;
    URL.createObjectURL = function (object) {
        const start = performance.now();
        try {
            return make.call(this, object);
        } finally {
            counter.made += 1;
            counter.ms += performance.now() - start;
        }
    };
}
