// Runs the playback soak in the host and prints the table. Started by run.sh inside Xvfb and a private session bus,
// with HOME and XDG_* in a temporary folder whose private music folder already holds the generated tracks.
//   node soak.mjs --work DIR --binary PATH --music DIR --minutes N --track-seconds S
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { parseArgs } from 'node:util';
import { openHost } from '../library/host.mjs';
import { descendants, executable, pssKiB } from '../library/processes.mjs';
import { printAligned, verdict } from '../report.mjs';
import { installCounters, seedTracks, soakFigures, startPlayback } from './page.mjs';

const { values: options } = parseArgs({
    options: {
        work: { type: 'string' },
        binary: { type: 'string' },
        music: { type: 'string' },
        minutes: { type: 'string', default: '60' },
        'track-seconds': { type: 'string', default: '18' },
    },
});
const MINUTES = Number(options.minutes);
const TRACK_SECONDS = Number(options['track-seconds']);
// The memory baseline: minute 5 of an hour, once the start has settled; a short run compares its first minute.
const BASELINE = MINUTES >= 10 ? 5 : 1;
const TARGETS = {
    growthPercent: 5,
    // A counter may step up once or twice late (something made on first use); one per track would be dozens an hour.
    allowance: 2,
    // Share of the run's seconds the page reported playing.
    playingShare: 0.9,
    // Share of the tracks the run's time allows that must have become current.
    trackShare: 0.9,
    // The media position's advance per second of wall time while a track plays.
    speed: [0.95, 1.05],
};

const log = (text) => console.log(text);
const mib = (kib) => (kib == null ? '—' : `${(kib / 1024).toFixed(1)} MiB`);
const signed = (value, digits = 1) => `${value >= 0 ? '+' : ''}${value.toFixed(digits)}`;
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
// A rebuild while the run goes on replaces the program's file: the kernel then names the running one "… (deleted)".
const programFile = (pid) => executable(pid).replace(/ \(deleted\)$/, '');

/** The local track records for the copies in the private music folder, named as the import names them. */
function trackRecords(folder) {
    const records = [];
    for (const name of readdirSync(folder).sort()) {
        const match = /^(local-[0-9a-f]{16})-(.+\.mp3)$/.exec(name);
        if (!match) continue;
        const [, id, file] = match;
        records.push({
            id,
            file,
            title: file.slice(0, -'.mp3'.length),
            artist: 'Локальная музыка',
            album: basename(folder),
            path: join(folder, name),
        });
    }
    return records;
}

/**
 * The part of a process's Pss that is not mapped files: its anonymous memory (heaps, the JavaScript heap) and the
 * shared memory it trades with the other processes of the host. Other programs that map the same libraries shift the
 * file part of Pss; they cannot shift this one.
 */
function ownKiB(pid) {
    try {
        const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
        const anon = /^Pss_Anon:\s+(\d+) kB/m.exec(text);
        const shmem = /^Pss_Shmem:\s+(\d+) kB/m.exec(text);
        return anon && shmem ? Number(anon[1]) + Number(shmem[1]) : null;
    } catch {
        return null;
    }
}

/** Every process of the host (the program and everything below it: web, network, helpers) with its Pss. */
function hostMemory(program) {
    const processes = [program, ...descendants(program)]
        .map((pid) => ({ pid, name: basename(programFile(pid)) || String(pid), pss: pssKiB(pid), own: ownKiB(pid) }))
        .filter((entry) => entry.pss !== null);
    const mine = new Set(processes.map((entry) => entry.pid));
    // Other WebKit programs on the machine share the libraries' pages with the host and so lower its Pss.
    const others = [];
    for (const name of readdirSync('/proc')) {
        if (!/^\d+$/.test(name) || mine.has(Number(name))) continue;
        if (/\/WebKit(Web|Network)Process$/.test(executable(name))) others.push(Number(name));
    }
    return {
        total: processes.reduce((sum, entry) => sum + entry.pss, 0),
        own: processes.every((entry) => entry.own !== null)
            ? processes.reduce((sum, entry) => sum + entry.own, 0)
            : null,
        processes,
        otherWebKitProcesses: others.length,
    };
}

const processSummary = (memory) =>
    memory.processes
        .filter((entry) => entry.pss >= 1024)
        .map((entry) => `${entry.name} ${mib(entry.pss)}`)
        .join(', ');

function printTable(rows) {
    printAligned(
        log,
        ['metric', `minute ${BASELINE}`, `minute ${MINUTES}`, 'change / figure', 'target', 'verdict'],
        rows,
    );
}

/** Starts the host with the records, plays, and samples the memory and the page at minute 0, 1, … MINUTES. */
async function soak(records) {
    const host = await openHost({ binary: options.binary, log: join(options.work, 'webdriver.log') });
    const samples = [];
    try {
        log(`== host: seeding ${records.length} local tracks of ${TRACK_SECONDS} s, then a restart to load them`);
        await host.start();
        await host.run(seedTracks, records);
        await host.restart();
        // The driver's program is its child; the run's own node has no other.
        const program = descendants(process.pid).find((pid) => programFile(pid) === options.binary);
        if (program === undefined) throw new Error(`no ${options.binary} runs below the driver`);
        await host.run(installCounters);
        const started = await host.run(startPlayback, records.length, 60000);
        if (!started.started) throw new Error(`playback did not start: ${JSON.stringify(started)}`);
        log(`== playing "${started.heading}", ${started.repeat}, from "${started.title}", for ${MINUTES} min`);

        const t0 = Date.now();
        for (let minute = 0; minute <= MINUTES; minute++) {
            await sleep(Math.max(0, t0 + minute * 60000 - Date.now()));
            const memory = hostMemory(program);
            if (memory.processes.length === 0) throw new Error(`the host (pid ${program}) is gone`);
            const page = await host.run(soakFigures);
            samples.push({ minute, at: (Date.now() - t0) / 1000, memory, page });
            const others = memory.otherWebKitProcesses ? `; ${memory.otherWebKitProcesses} other WebKit processes` : '';
            log(
                `minute ${String(minute).padStart(2)}: Pss ${mib(memory.total)} (${processSummary(memory)}; ` +
                    `without files ${mib(memory.own)}${others}); track ${page.distinctTracks} ` +
                    `"${page.title ?? '—'}" at ${page.currentTime?.toFixed(1)} s${page.paused ? ' (paused)' : ''}; ` +
                    `audio nodes ${page.audioNodes}, object URLs ${page.liveObjectUrls}`,
            );
        }
    } finally {
        writeFileSync(join(options.work, 'results.json'), JSON.stringify(samples, null, 1));
        await host.close().catch((error) => log(`(closing the host: ${error.message})`));
    }
    return samples;
}

function report(samples, trackCount) {
    const start = samples[0];
    const first = samples.find((entry) => entry.minute === BASELINE);
    const last = samples.find((entry) => entry.minute === MINUTES);
    const rows = [];

    // 1. Memory.
    const growth = ((last.memory.total - first.memory.total) / first.memory.total) * 100;
    rows.push([
        'Pss, all host processes',
        mib(first.memory.total),
        mib(last.memory.total),
        `${signed(growth)} %`,
        `<= ${TARGETS.growthPercent} %`,
        verdict(growth, TARGETS.growthPercent),
    ]);
    const byName = (sample, name) =>
        sample.memory.processes.filter((p) => p.name === name).reduce((total, p) => total + p.pss, 0);
    for (const name of new Set(last.memory.processes.map((entry) => entry.name))) {
        const before = byName(first, name);
        const after = byName(last, name);
        if (Math.max(before, after) < 1024) continue;
        const change = before > 0 ? `${signed(((after - before) / before) * 100)} %` : '—';
        rows.push([`  ${name}`, mib(before), mib(after), change, '', 'info']);
    }
    if (first.memory.own !== null && last.memory.own !== null) {
        const ownGrowth = ((last.memory.own - first.memory.own) / first.memory.own) * 100;
        rows.push([
            '  without mapped files',
            mib(first.memory.own),
            mib(last.memory.own),
            `${signed(ownGrowth)} %`,
            '',
            'info',
        ]);
    }

    // 2. What the page makes while it plays.
    const changesInWindow = last.page.trackChanges - first.page.trackChanges;
    const counter = (label, read) => {
        const grown = read(last.page) - read(first.page);
        rows.push([
            label,
            read(first.page),
            read(last.page),
            `${signed(grown, 0)} over ${changesInWindow} tracks`,
            `+${TARGETS.allowance} at most`,
            changesInWindow > 0 ? verdict(grown, TARGETS.allowance) : 'FAIL (no track played)',
        ]);
    };
    counter('object URLs (made - revoked)', (page) => page.liveObjectUrls);
    counter('audio nodes made', (page) => page.audioNodes);
    counter('audio contexts made', (page) => page.audioContexts);
    counter('media elements made', (page) => page.mediaElements);
    rows.push(['  <audio>/<video> in the page', first.page.mediaInDocument, last.page.mediaInDocument, '', '', 'info']);

    // 3. Playback.
    const seconds = (last.page.now - start.page.now) / 1000;
    const ticks = last.page.ticks - start.page.ticks;
    const playingShare = ticks > 0 ? (last.page.playingTicks - start.page.playingTicks) / ticks : 0;
    const runningShare = ticks > 0 ? (last.page.soundingTicks - start.page.soundingTicks) / ticks : 0;
    const fit = Math.min(trackCount, Math.floor(seconds / TRACK_SECONDS));
    const needed = Math.floor(fit * TARGETS.trackShare);
    const steadyWall = last.page.steadyWall - start.page.steadyWall;
    const speed = steadyWall > 0 ? (last.page.steadyMedia - start.page.steadyMedia) / steadyWall : 0;
    const advanced = last.page.mediaSeconds - start.page.mediaSeconds;
    // From the first track's change to the last one's: how long a track stays current, on average.
    const perTrack =
        last.page.trackChanges > 1
            ? (last.page.lastChangeAt - last.page.firstChangeAt) / 1000 / (last.page.trackChanges - 1)
            : null;
    const [slowest, fastest] = TARGETS.speed;
    rows.push([
        'tracks that became current',
        first.page.distinctTracks,
        last.page.distinctTracks,
        `${last.page.trackChanges} changes; ${fit} fit in ${(seconds / 60).toFixed(1)} min`,
        `>= ${needed}`,
        verdict(last.page.distinctTracks, needed, true),
    ]);
    rows.push([
        'page reported playing',
        '',
        '',
        `${(playingShare * 100).toFixed(1)} % of ${ticks} s (media element running ${(runningShare * 100).toFixed(1)} %)`,
        `>= ${TARGETS.playingShare * 100} %`,
        verdict(playingShare, TARGETS.playingShare, true),
    ]);
    rows.push([
        'media position per second',
        '',
        '',
        `${speed.toFixed(3)} s/s while a track plays`,
        `${slowest}-${fastest}`,
        speed >= slowest && speed <= fastest ? 'PASS' : 'FAIL',
    ]);
    rows.push([
        '  wall time per track',
        '',
        '',
        `${perTrack === null ? '—' : perTrack.toFixed(1)} s for ${TRACK_SECONDS} s tracks; position moved ` +
            `${advanced.toFixed(0)} s in ${seconds.toFixed(0)} s`,
        '',
        'info',
    ]);
    printTable(rows);

    log('');
    const kinds = Object.entries(last.page.nodesByKind).map(([kind, count]) => `${kind} ${count}`);
    log(`audio nodes made, whole run: ${kinds.join(', ') || 'none'}`);
    log(`Pss per minute (MiB): ${samples.map((s) => (s.memory.total / 1024).toFixed(0)).join(' ')}`);
    if (first.memory.otherWebKitProcesses !== last.memory.otherWebKitProcesses) {
        log(
            `other WebKit processes on this machine: ${first.memory.otherWebKitProcesses} at minute ${BASELINE}, ` +
                `${last.memory.otherWebKitProcesses} at minute ${MINUTES}; they share the libraries' pages, so ` +
                'the Pss change is partly theirs (the figure without mapped files is not)',
        );
    }
    if (last.page.notices.length) log(`notices the page showed: ${last.page.notices.map((t) => `"${t}"`).join(', ')}`);
}

async function main() {
    const records = trackRecords(options.music);
    if (records.length === 0) throw new Error(`no tracks in ${options.music}`);
    const samples = await soak(records);
    report(samples, records.length);
}

main().catch((error) => {
    console.error(error.stack ?? String(error));
    process.exit(1);
});
