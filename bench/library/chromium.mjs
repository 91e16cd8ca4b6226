// The built page in Debian's Chromium: dist/ served on a loopback port, a stand-in for the host's bridge installed
// before any page script, and a persistent profile so a restart finds what the page stored.
import { createReadStream, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { extname, join, normalize, resolve } from 'node:path';
import { benchHelpers, installProbe, probeResult } from './page.mjs';
import { commandLine, descendants, pssKiB } from './processes.mjs';

const require = createRequire(import.meta.url);

const CONTENT_TYPES = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.css': 'text/css; charset=utf-8',
    '.json': 'application/json; charset=utf-8',
    '.svg': 'image/svg+xml',
    '.png': 'image/png',
    '.woff2': 'font/woff2',
    '.mp3': 'audio/mpeg',
};

const FLAGS = [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--no-first-run',
];

// The bridge the host injects, reduced to answers that let the page run without a host.
const STAND_IN = `window.__KELVO__ = {
    invoke: () => Promise.resolve(null),
    convertFileSrc: (path) => 'http://127.0.0.1:9/' + encodeURIComponent(path),
    listen: () => () => {},
};`;

/** Serves the built page from `dist` on a loopback port. */
export function serve(dist) {
    const root = resolve(dist);
    const server = createServer((request, response) => {
        const path = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
        const file = normalize(join(root, path === '/' ? 'index.html' : path));
        let size = -1;
        try {
            if (file.startsWith(`${root}/`)) size = statSync(file).isFile() ? statSync(file).size : -1;
        } catch {
            size = -1;
        }
        if (size < 0) {
            response.writeHead(404).end();
            return;
        }
        response.writeHead(200, {
            'content-type': CONTENT_TYPES[extname(file)] ?? 'application/octet-stream',
            'content-length': size,
            'cache-control': 'no-cache',
        });
        createReadStream(file).pipe(response);
    });
    return new Promise((done) => server.listen(0, '127.0.0.1', () => done(server)));
}

/** Debian's Chromium on a persistent profile in the page's window size, the stand-in for the host installed first. */
export async function launchWithStandIn({ uiModules, profile, headless }) {
    const { chromium } = require(join(uiModules, 'playwright-core'));
    const context = await chromium.launchPersistentContext(profile, {
        executablePath: '/usr/bin/chromium',
        headless,
        args: FLAGS,
        viewport: { width: 900, height: 620 },
    });
    await context.addInitScript({ content: STAND_IN });
    return context;
}

/** Source text that runs `fn(...args)` in the page, with the helpers installed first. */
function call(fn, args) {
    return `(async () => { (${benchHelpers})(); return (${fn})(...${JSON.stringify(args)}); })()`;
}

export async function openChromium({ dist, uiModules, profile, headless }) {
    const server = await serve(dist);
    const url = `http://127.0.0.1:${server.address().port}/`;
    let context = null;
    let page = null;

    const launch = async (beforeNavigation) => {
        context = await launchWithStandIn({ uiModules, profile, headless });
        await context.addInitScript({ content: `(${benchHelpers})(); (${installProbe})();` });
        page = context.pages()[0] ?? (await context.newPage());
        await beforeNavigation?.();
        await page.goto(url);
    };

    return {
        name: 'chromium',
        url,
        start: () => launch(),
        /** Closes the browser (waiting until it has exited) and starts it again on the same profile. */
        async restart() {
            await context.close();
            await launch();
        },
        /** A restart under V8's sampling profiler, from before the navigation to the painted rows. */
        async profileFirstRender(ms) {
            await context.close();
            let cdp = null;
            await launch(async () => {
                cdp = await context.newCDPSession(page);
                await cdp.send('Profiler.enable');
                await cdp.send('Profiler.setSamplingInterval', { interval: 250 });
                await cdp.send('Profiler.start');
            });
            const probe = await page.evaluate(call(probeResult, [ms]));
            const { profile: cpuProfile } = await cdp.send('Profiler.stop');
            await cdp.detach();
            return { probe, cpuProfile };
        },
        run: (fn, ...args) => page.evaluate(call(fn, args)),
        // The probe went in at document start, before any page script.
        firstRender: (ms) => page.evaluate(call(probeResult, [ms])),
        async memory() {
            const cdp = await context.newCDPSession(page);
            await cdp.send('HeapProfiler.collectGarbage');
            const heap = await cdp.send('Runtime.getHeapUsage');
            await cdp.detach();
            // The page's renderer: the largest one under this program (a spare renderer may sit beside it).
            let pss = null;
            for (const pid of descendants(process.pid)) {
                if (!commandLine(pid).includes('--type=renderer')) continue;
                const value = pssKiB(pid);
                if (value !== null && (pss === null || value > pss)) pss = value;
            }
            return { jsHeapUsed: heap.usedSize, jsHeapTotal: heap.totalSize, webProcessPssKiB: pss };
        },
        async close() {
            await context?.close().catch(() => {});
            await new Promise((done) => server.close(done));
        },
    };
}
