// Runs the large-library scenario in Chromium and/or the host and prints the table. Started by run.sh inside Xvfb and
// a private session bus, with HOME and XDG_* in a temporary folder.
//   node bench.mjs --mode chromium|host|all --work DIR --root REPO [--binary PATH] [--tracks N] [--small N]
//                  [--rounds N] [--headless] [--profile]
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { openChromium } from './chromium.mjs';
import { openHost } from './host.mjs';
import { comparisonTable, median, ms, verdict } from '../report.mjs';
import {
    changeSorts,
    idleFrames,
    longestStall,
    rowCounts,
    seedLibrary,
    showLibrary,
    storedLibrary,
    typeSteps,
} from './page.mjs';

const { values: options } = parseArgs({
    options: {
        mode: { type: 'string', default: 'all' },
        work: { type: 'string' },
        root: { type: 'string' },
        binary: { type: 'string' },
        tracks: { type: 'string', default: '100000,1000000' },
        small: { type: 'string', default: '1000' },
        rounds: { type: 'string', default: '5' },
        headless: { type: 'boolean', default: false },
        profile: { type: 'boolean', default: false },
    },
});
const SIZES = options.tracks.split(',').map(Number);
const SMALL = Number(options.small);
const ROUNDS = Math.max(1, Number(options.rounds));
// What the host must do at each size (the targets of 100,000 hold for any size up to it); Chromium is measured
// beside it for comparison.
const TARGETS = {
    100000: { rows: 300, domContentLoaded: 120, keystrokeWork: 16, keystroke: 33, sort: 100, growthMiB: 60, stall: 1000 },
    1000000: { rows: 2000, domContentLoaded: 120, keystroke: 50, growthMiB: 400, stall: 1000 },
};
const targetsFor = (size) => TARGETS[Object.keys(TARGETS).map(Number).find((limit) => size <= limit) ?? 1000000];
const SORT_KEYS = ['title', 'artist', 'rating'];
// Words the generated titles use, typed a letter at a time and then cleared, as a person searching would.
const WORDS = ['ночь', 'love', 'город', 'dream'];

const log = (text) => console.log(text);
const mib = (bytes) => (bytes == null ? '—' : `${(bytes / 1048576).toFixed(1)} MiB`);

function keystrokeSteps() {
    const steps = [];
    for (const word of WORDS) {
        for (let k = 1; k <= word.length; k++) {
            steps.push({ value: word.slice(0, k), inputType: 'insertText', data: word[k - 1] });
        }
        steps.push({ value: '', inputType: 'deleteContentBackward', data: null });
    }
    return steps;
}

async function waitUntilRanked(target, count) {
    const end = Date.now() + 120000;
    for (;;) {
        const stored = await target.run(storedLibrary);
        if (stored.count === count && stored.ranked) return;
        if (Date.now() > end) throw new Error(`the page never stored title ranks for its ${count} records`);
        await new Promise((done) => setTimeout(done, 1000));
    }
}

function firstRenderFigures(probe) {
    if (probe?.rowsPaintedAt == null) throw new Error('no library rows were painted within 120 s of the start');
    return {
        rowsPainted: probe.rowsPaintedAt,
        recordsPainted: probe.recordsPaintedAt,
        screenPainted: probe.screenPaintedAt,
        contentfulPaint: probe.firstContentfulPaint,
        clickAt: probe.clickAt,
        domContentLoaded: probe.domContentLoaded,
        installedAt: probe.installedAt,
        // Rows that came up without the library view having been empty first: the records were in before the click,
        // so the time is the click's, not the page's.
        lateClick: probe.rowsAt !== null && !probe.emptyAfterClick && !probe.previewFirst,
        rows: probe.rowsCount,
        script: probe.script,
    };
}

/** One large size: seed, a first load that ranks the titles, restarts, then typing and sorting. */
async function largeLibrary(target, size) {
    const result = { size };
    log(`== ${target.name}: ${size} tracks: seed, load once (the page ranks and stores the titles), restart ${ROUNDS}x`);
    const seeded = await target.run(seedLibrary, size);
    result.seeded = seeded;
    log(
        `   seeded ${seeded.count} records (${seeded.distinctTitles} distinct titles, ${seeded.distinctAlbums} albums, ` +
            `${(seeded.characters / 1e6).toFixed(1)} M characters)`,
    );
    await target.restart();
    result.unranked = firstRenderFigures(await target.firstRender(180000));
    await waitUntilRanked(target, size);
    result.stalls = [await target.run(longestStall)];

    result.firstRender = [];
    for (let round = 0; round < ROUNDS; round++) {
        await target.restart();
        const figures = firstRenderFigures(await target.firstRender(120000));
        result.firstRender.push(figures);
        result.stalls.push(await target.run(longestStall));
        log(
            `   restart ${round + 1}: rows painted at ${ms(figures.rowsPainted)} (clicked at ${ms(figures.clickAt)}` +
                `${figures.lateClick ? ", records already in: the time is the click's" : ''}), ` +
                `the stored records at ${ms(figures.recordsPainted)}, ` +
                `screen painted at ${ms(figures.screenPainted)}`,
        );
    }
    if (options.profile && target.profileFirstRender) {
        const { probe, cpuProfile } = await target.profileFirstRender(120000);
        const file = join(options.work, `${target.name}-${size}-first-render.cpuprofile`);
        writeFileSync(file, JSON.stringify(cpuProfile));
        log(
            `   profiled restart: rows painted at ${ms(probe.rowsPaintedAt)}; ${file} (kept with KEEP=1); most self time:`,
        );
        for (const line of heaviest(cpuProfile, 15)) log(`     ${line}`);
    }
    result.rows = await target.run(showLibrary, 60000);
    result.heading = (await target.run(rowCounts)).heading;

    log(`== ${target.name}: ${size} tracks: search keystrokes and sort changes`);
    await target.run(longestStall);
    result.idleFrames = await target.run(idleFrames, 20);
    result.keystrokes = await target.run(typeSteps, keystrokeSteps(), 150);
    const keys = [];
    for (let round = 0; round < 3; round++) keys.push(...SORT_KEYS);
    result.sorts = await target.run(changeSorts, keys, 400);
    result.stalls.push(await target.run(longestStall));
    // The memory the page holds once it has been idle for a while: WebKit's engine collects the garbage of the
    // last steps on its own timers, several seconds later.
    await new Promise((done) => setTimeout(done, 10000));
    result.memory = await target.memory();
    // After the memory figure: each read makes a whole copy of the stored value in the page.
    result.storedReads = [];
    for (let k = 0; k < 3; k++) result.storedReads.push((await target.run(storedLibrary)).read);
    return result;
}

/** The whole scenario for one program; every figure ends up in the returned record. */
async function scenario(target) {
    const result = { name: target.name, sizes: {} };
    log(`== ${target.name}: start on an empty profile`);
    await target.start();

    log(`== ${target.name}: ${SMALL} tracks`);
    await target.run(seedLibrary, SMALL);
    await target.restart();
    result.rowsSmall = await target.run(showLibrary, 60000);
    await waitUntilRanked(target, SMALL);
    result.memorySmall = await target.memory();

    for (const size of SIZES) result.sizes[size] = await largeLibrary(target, size);
    await target.close();
    return result;
}

/** The functions with the most self time in a V8 CPU profile, as printable lines. */
function heaviest(profile, count) {
    const nodes = new Map(profile.nodes.map((node) => [node.id, node]));
    const self = new Map();
    profile.samples.forEach((id, k) => {
        const frame = nodes.get(id).callFrame;
        const file = frame.url ? frame.url.replace(/^.*\//, '') : '';
        const name = `${frame.functionName || '(anonymous)'}${file ? ` ${file}:${frame.lineNumber + 1}:${frame.columnNumber + 1}` : ''}`;
        self.set(name, (self.get(name) ?? 0) + (profile.timeDeltas[k] ?? 0) / 1000);
    });
    return [...self.entries()]
        .sort((a, b) => b[1] - a[1])
        .slice(0, count)
        .map(([name, time]) => `${time.toFixed(0).padStart(6)} ms  ${name}`);
}

// ---- report ----

function summariseSize(result, small) {
    const renders = result.firstRender;
    const sortsBy = Object.fromEntries(
        SORT_KEYS.map((key) => [key, result.sorts.filter((sample) => sample.key === key).map((s) => s.painted)]),
    );
    const pss = (memory) => (memory?.webProcessPssKiB == null ? null : memory.webProcessPssKiB / 1024);
    return {
        firstRender: median(renders.map((r) => r.rowsPainted)),
        recordsPainted: median(renders.map((r) => r.recordsPainted)),
        contentfulPaint: renders.every((r) => r.contentfulPaint != null)
            ? median(renders.map((r) => r.contentfulPaint))
            : null,
        lateClick: renders.some((r) => r.lateClick),
        clickAt: median(renders.map((r) => r.clickAt)),
        domContentLoaded: median(renders.map((r) => r.domContentLoaded)),
        unranked: result.unranked.rowsPainted,
        storedRead: median(result.storedReads),
        idleFrame: median(result.idleFrames),
        keystroke: median(result.keystrokes.map((s) => s.painted)),
        keystrokeWork: median(result.keystrokes.map((s) => s.work)),
        keystrokeMax: Math.max(...result.keystrokes.map((s) => s.painted)),
        sorts: Object.fromEntries(SORT_KEYS.map((key) => [key, median(sortsBy[key])])),
        sortsApplied: result.sorts.every((s) => s.selected === s.key),
        stall: Math.max(...result.stalls),
        jsHeapSmall: small.jsHeapUsed,
        jsHeap: result.memory.jsHeapUsed,
        pssSmall: pss(small),
        pss: pss(result.memory),
        growth: pss(small) == null || pss(result.memory) == null ? null : pss(result.memory) - pss(small),
        rows: result.rows,
        heading: result.heading,
        script: renders[0]?.script ?? null,
    };
}

function summarise(result) {
    if (result.error) return { error: result.error };
    return {
        rowsSmall: result.rowsSmall,
        sizes: Object.fromEntries(
            Object.entries(result.sizes).map(([size, figures]) => [size, summariseSize(figures, result.memorySmall)]),
        ),
    };
}

const mibText = (value) => (value == null ? '—' : `${value.toFixed(1)} MiB`);
const within = (value, limit, text) => (limit === undefined ? text : `${text} ${verdict(value, limit)}`.trim());
const limitText = (limit, unit = 'ms') => (limit === undefined ? 'info' : `<= ${limit} ${unit}`);

function printTable(summaries) {
    for (const size of SIZES) {
        const goal = targetsFor(size);
        const table = comparisonTable(summaries);
        const row = (metric, target, render) =>
            table.row(metric, target, (s) => {
                const figures = s.sizes?.[size];
                return figures === undefined ? 'not measured' : render(figures);
            });
        log(`\n${size.toLocaleString('en')} local tracks`);
        row('navigation start -> the screen painted (FCP)', 'info', (s) => ms(s.contentfulPaint));
        row('navigation start -> library rows painted after a restart', limitText(goal.rows), (s) =>
            `${within(s.firstRender, goal.rows, ms(s.firstRender))}${s.lateClick ? ' *' : ''}`,
        );
        row('  of which: DOMContentLoaded', limitText(goal.domContentLoaded), (s) =>
            within(s.domContentLoaded, goal.domContentLoaded, ms(s.domContentLoaded)),
        );
        row('  the probe\'s click on "Вся музыка"', '', (s) => ms(s.clickAt));
        row('  the stored records in the view, painted', 'info', (s) => ms(s.recordsPainted));
        row('  first load, before the page stored its title ranks', '', (s) => ms(s.unranked));
        row("  reading the stored value (the bench's own IndexedDB get)", '', (s) => ms(s.storedRead));
        row(`search keystroke -> painted, median of ${keystrokeSteps().length}`, limitText(goal.keystroke), (s) =>
            within(s.keystroke, goal.keystroke, ms(s.keystroke)),
        );
        row('  page work (without the wait for the frame), median', limitText(goal.keystrokeWork), (s) =>
            within(s.keystrokeWork, goal.keystrokeWork, ms(s.keystrokeWork)),
        );
        row('  slowest keystroke, painted', '', (s) => ms(s.keystrokeMax));
        row('idle frame (nothing changed) -> painted, median', 'info', (s) => ms(s.idleFrame));
        for (const key of SORT_KEYS) {
            row(`sort by ${key} -> painted (median of 3)`, limitText(goal.sort), (s) =>
                within(s.sorts[key], goal.sort, ms(s.sorts[key])),
            );
        }
        row("longest hold of the page's thread at any step", limitText(goal.stall), (s) =>
            within(s.stall, goal.stall, ms(s.stall)),
        );
        row(`JS heap used after GC, ${SMALL} -> ${size} tracks`, 'info', (s) =>
            s.jsHeap == null
                ? 'n/a (no API)'
                : `${mibText(s.jsHeapSmall / 1048576)} -> ${mibText(s.jsHeap / 1048576)}`,
        );
        row(`web process Pss, ${SMALL} -> ${size} tracks`, limitText(goal.growthMiB, 'MiB growth'), (s) =>
            within(s.growth, goal.growthMiB, `${mibText(s.pssSmall)} -> ${mibText(s.pss)} (+${mibText(s.growth)})`),
        );
        table.row(
            `.track rows in the DOM, ${SMALL} / ${size} tracks`,
            'equal',
            (s) => {
                const rows = s.sizes?.[size]?.rows;
                return `${s.rowsSmall} / ${rows} ${s.rowsSmall === rows && rows > 0 ? 'PASS' : 'FAIL'}`;
            },
        );
        table.print(log);
    }
}

async function main() {
    const root = options.root;
    const work = options.work;
    const wanted = options.mode === 'all' ? ['chromium', 'host'] : [options.mode];
    const results = {};
    for (const name of wanted) {
        let target = null;
        try {
            target =
                name === 'chromium'
                    ? await openChromium({
                          dist: join(root, 'dist'),
                          uiModules: join(root, 'ui/node_modules'),
                          profile: join(work, 'chromium-profile'),
                          headless: options.headless,
                      })
                    : await openHost({ binary: options.binary, log: join(work, 'webdriver.log') });
            results[name] = await scenario(target);
        } catch (error) {
            log(`== ${name}: failed: ${error.stack ?? error}`);
            results[name] = { name, error: String(error) };
            await target?.close().catch(() => {});
        }
    }
    writeFileSync(join(work, 'results.json'), JSON.stringify(results, null, 1));

    const summaries = Object.fromEntries(Object.entries(results).map(([name, result]) => [name, summarise(result)]));
    log('');
    log(`${SIZES.join(' and ')} generated local tracks (the same records in both programs), window 900x620; times are medians.`);
    log('first render: from navigation start (performance.timeOrigin) to the end of the first frame that paints');
    log('  library rows, with a probe clicking "Вся музыка" the moment the button exists; the records, title ranks');
    log('  included, were stored by an earlier run (seeded, loaded once, then the program restarted). The screen');
    log('  itself opens on the house collection, which holds no local tracks: its first contentful paint (FCP) is');
    log('  what the user sees first; the stored records arrive after it.');
    log('painted: the next frame after the change has run its rendering step (a requestAnimationFrame callback, then');
    log("  a task posted from it, which runs after that frame's style, layout and paint); input and sort changes are");
    log("  dispatched in the page, timed from just before the event. Chromium rasterises the frame's pixels on other");
    log('  threads after that point; the host, which runs without compositing, paints them within the step.');
    if (summaries.host && !summaries.host.error) {
        log('host: the driver gets into the page only after it has loaded, so its probe clicks late;');
        if (Object.values(summaries.host.sizes).some((figures) => figures.lateClick)) {
            log('  * the records were already in at the click, so the first render shown is an upper bound');
        } else {
            log('  the library view was still empty at the click, so the rows waited on the page, not on the click');
        }
        log("  the host offers no JS heap figure: the web process's Pss stands for it (no forced GC there).");
    }
    const dist = /src="([^"]+\.js)"/.exec(readFileSync(join(root, 'dist/index.html'), 'utf8'))?.[1];
    const hostScript = Object.values(summaries.host?.sizes ?? {})[0]?.script;
    if (hostScript && dist && hostScript !== dist) {
        log(`note: the host embeds a different build of the page (${hostScript}) than dist/ (${dist});`);
        log('  rebuild it (cmake --build build/test -j2 --target kelvo-play) to compare the same page.');
    }
    for (const [name, summary] of Object.entries(summaries)) {
        for (const [size, figures] of Object.entries(summary.sizes ?? {})) {
            if (!/^\d+ /.test(figures.heading ?? '')) log(`note: ${name} headed its ${size} tracks "${figures.heading}"`);
            if (!figures.sortsApplied) log(`note: ${name} did not take every sort change at ${size} tracks`);
        }
    }
    printTable(summaries);
    try {
        const version = execFileSync('/usr/bin/chromium', ['--version'], { stdio: ['ignore', 'pipe', 'ignore'] });
        log(
            `\n${String(version).trim()}; WebKitGTK ${execFileSync('pkg-config', ['--modversion', 'webkit2gtk-4.1']).toString().trim()}`,
        );
    } catch {
        // versions are a courtesy
    }
    log(`load average after the run: ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
    process.exitCode = Object.values(results).some((result) => result.error) ? 1 : 0;
}

await main();
