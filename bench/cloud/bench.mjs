// Runs the service-tracks scenario in Chromium and/or the host and prints the table. Started by run.sh inside Xvfb
// and a private session bus, with HOME and XDG_* in a temporary folder (and, for the host, in a network of its own).
//   node bench.mjs --mode chromium|host|all --work DIR --root REPO [--binary PATH] [--sizes 1000,10000]
//                  [--rounds N] [--file-mib N] [--private-network] [--headless]
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { get } from 'node:http';
import { dirname, join } from 'node:path';
import { parseArgs } from 'node:util';
import { openChromium } from './chromium.mjs';
import { openHost } from './host.mjs';
import { comparisonTable, median, ms, timed, verdict } from '../report.mjs';
import {
    cacheReads,
    clearCache,
    cloudBuilds,
    countObjectUrls,
    digestTimes,
    downloadFigures,
    forgetService,
    quietPage,
    seedCache,
    workerAlone,
} from './page.mjs';
import { houseCatalogue, publicCatalogue, randomFile, startStandIn } from './service.mjs';

const { values: options } = parseArgs({
    options: {
        mode: { type: 'string', default: 'all' },
        work: { type: 'string' },
        root: { type: 'string' },
        binary: { type: 'string' },
        sizes: { type: 'string', default: '1000,10000' },
        rounds: { type: 'string', default: '3' },
        'file-mib': { type: 'string', default: '64' },
        monitor: { type: 'string', default: 'window' },
        'private-network': { type: 'boolean', default: false },
        headless: { type: 'boolean', default: false },
    },
});
const SIZES = options.sizes.split(',').map(Number);
const LARGE = Math.max(...SIZES);
const ROUNDS = Math.max(1, Number(options.rounds));
const FILE_BYTES = Number(options['file-mib']) * 1048576;
const TARGETS = { uncached: 300, cached: 1000, verifyRatio: 0.5, block: 16 };
const MIB = 1048576;
const MONITORS = {
    window: 'window message ping-pong',
    channel: 'MessageChannel ping-pong',
    timeout: 'setTimeout(0) chain',
};
if (!(options.monitor in MONITORS)) throw new Error(`--monitor is one of ${Object.keys(MONITORS).join(', ')}`);

const log = (text) => console.log(text);
const rate = (bytes, millis) => (millis > 0 ? bytes / MIB / (millis / 1000) : null);
const mibs = (value) => (value == null ? '—' : `${value.toFixed(0)} MiB/s`);
const count = (value) => value.toLocaleString('en');

/** The service address a build names: from the host's generated header, or the page's generated module. */
function serviceAddress(file) {
    if (!existsSync(file)) return null;
    const match = /(?:service_base_url|SERVICE_BASE_URL)\b[^=]*=\s*["']([^"']*)["']/.exec(readFileSync(file, 'utf8'));
    return match ? match[1] : null;
}

/** Wall times of `openssl dgst -sha256 file`, `rounds` runs; fails if its digest is not `sha256`. */
function opensslTimes(file, sha256, rounds) {
    const times = [];
    for (let k = 0; k < rounds; k++) {
        const start = process.hrtime.bigint();
        const out = execFileSync('openssl', ['dgst', '-sha256', file], { encoding: 'utf8' });
        times.push(Number(process.hrtime.bigint() - start) / 1e6);
        if (!out.trim().endsWith(sha256)) throw new Error(`openssl gave another digest: ${out.trim()}`);
    }
    return times;
}

/**
 * How long node itself takes to fetch the house file from the stand-in, `rounds` times, both ends in this one process:
 * the stand-in's own pace, a floor under the page's download.
 */
async function standInTimes(url, rounds) {
    const times = [];
    for (let k = 0; k < rounds; k++) {
        const start = process.hrtime.bigint();
        const size = await new Promise((done, fail) => {
            get(url, (response) => {
                let received = 0;
                response.on('data', (chunk) => {
                    received += chunk.length;
                });
                response.on('end', () => done(received));
                response.on('error', fail);
            }).on('error', fail);
        });
        times.push(Number(process.hrtime.bigint() - start) / 1e6);
        if (size !== FILE_BYTES) throw new Error(`the stand-in sent ${size} bytes`);
    }
    return times;
}

/** The figures of one start: the first build that produced all `size` records, and what else was built. */
function buildFigures(size, answer) {
    const name = `kelvo-cloud-build:${size}`;
    const full = answer.builds.filter((span) => span.name === name);
    const first = full[0];
    return {
        duration: first.duration,
        readyAt: first.start + first.duration,
        started: first.start,
        fullBuilds: full.length,
        laterDurations: full.slice(1).map((span) => span.duration),
        builds: answer.builds,
        catalogueAt: answer.catalogue[0]?.end ?? null,
        objectUrls: answer.objectUrls,
    };
}

async function measureBuilds(target, size, cached, result) {
    const samples = [];
    for (let round = 0; round < ROUNDS; round++) {
        await target.restart();
        const figures = buildFigures(size, await target.run(cloudBuilds, size, 120000));
        samples.push(figures);
        const others = figures.builds.map((span) => `${span.name.split(':')[1]}: ${ms(span.duration)}`).join(', ');
        log(
            `   restart ${round + 1}: ${ms(figures.duration)} (records in place ${ms(figures.readyAt)} after the ` +
                `start, catalogue answered at ${ms(figures.catalogueAt)}; every build, records: time: ${others})`,
        );
    }
    result.builds[`${size}:${cached ? 'cached' : 'uncached'}`] = samples;
}

/** The whole scenario for one program; every figure ends up in the returned record. */
async function scenario(target, service, audio) {
    const result = { name: target.name, builds: {}, seeded: {}, cacheReads: {}, kept: {} };
    for (const size of SIZES) {
        service.setCatalogue(publicCatalogue(size));
        log(`== ${target.name}: ${count(size)} catalogue entries, nothing cached (a first start keeps the catalogue)`);
        await target.restart();
        result.kept[size] = (await target.run(cloudBuilds, size, 120000)).kept;
        await target.run(clearCache);
        await measureBuilds(target, size, false, result);

        log(`== ${target.name}: ${count(size)} catalogue entries, every one cached`);
        const seeded = await target.run(seedCache, audio.serviceBase);
        if (seeded.count !== size) throw new Error(`seeded ${seeded.count} files, not ${size}`);
        result.seeded[size] = seeded.ms;
        log(`   ${count(seeded.count)} files written into the offline cache in one transaction: ${ms(seeded.ms)}`);
        await measureBuilds(target, size, true, result);
        // The bench's own reads of the cache: first in a start where the page has not read it yet (no catalogue
        // kept, the service's held back), then again once the page has, in a build that counts its object URLs.
        await target.run(forgetService, false);
        service.hold();
        let cold;
        try {
            await target.restart();
            await target.run(countObjectUrls);
            cold = await target.run(cacheReads);
        } finally {
            service.release();
        }
        const fresh = buildFigures(size, await target.run(cloudBuilds, size, 120000));
        const warm = await target.run(cacheReads);
        result.cacheReads[size] = { cold, warm, fresh };
        log(
            `   the bench's own read of the cache after a start: keys ${ms(cold.keys.ms)}, their Blobs ` +
                `${ms(cold.values.ms)}; again after the page's: ${ms(warm.keys.ms)}, ${ms(warm.values.ms)}`,
        );
        log(
            `   a start that kept no catalogue: the build of ${count(size)} ${ms(fresh.duration)}, making ` +
                `${count(fresh.objectUrls.made)} object URLs in ${ms(fresh.objectUrls.ms)}`,
        );
        await target.run(clearCache);
    }

    log(`== ${target.name}: the house prefetch of one ${options['file-mib']} MiB file, ${ROUNDS}x`);
    service.setCatalogue(houseCatalogue(audio));
    await target.run(forgetService, true);
    result.openssl = opensslTimes(audio.path, audio.sha256, 5);
    log(`   openssl dgst -sha256: ${result.openssl.map(ms).join(', ')}`);
    result.standIn = await standInTimes(`${service.url}/audio/${houseCatalogue(audio).tracks[0].id}`, 3);
    log(`   node's own GET of the same file from the stand-in: ${result.standIn.map(ms).join(', ')}`);
    const before = service.requests.audio;
    result.downloads = [];
    for (let round = 0; round < ROUNDS; round++) {
        await target.restart();
        const figures = await target.run(downloadFigures, audio.sha256, 180000);
        result.downloads.push(figures);
        log(
            `   restart ${round + 1}: download ${ms(figures.download.duration)}, of which verification ` +
                `${ms(figures.verify?.duration)}${figures.stored ? '' : ' (the page did not store it)'}`,
        );
    }

    log(`== ${target.name}: the same download with the page's main thread watched, ${ROUNDS}x`);
    result.watched = [];
    for (let round = 0; round < ROUNDS; round++) {
        // The page gets its catalogue (and so starts the download) only once the monitor runs and the page has
        // finished starting (no gap over 8 ms for 500 ms).
        service.hold();
        try {
            await target.restart({ monitor: options.monitor });
            await target.run(quietPage, 8, 500, 5000);
        } finally {
            service.release();
        }
        const figures = await target.run(downloadFigures, audio.sha256, 180000);
        result.watched.push(figures);
        const top = figures.monitor.top.map(([from, , length]) => `${ms(length)} at +${ms(from)}`).join(', ');
        log(
            `   restart ${round + 1}: longest gap ${ms(figures.monitor.longest)} (download ` +
                `${ms(figures.download.duration)}, verification ${ms(figures.verify?.duration)}; ` +
                `${count(figures.monitor.ticks)} ticks; longest gaps: ${top})`,
        );
    }
    result.audioRequests = service.requests.audio - before;
    result.pageDigest = await target.run(digestTimes, FILE_BYTES, 3);
    log(
        `   the page's own crypto.subtle.digest of ${options['file-mib']} MiB: ${result.pageDigest.map(ms).join(', ')}`,
    );
    if (audio.workerPath) {
        try {
            const alone = await target.run(workerAlone, audio.workerPath, FILE_BYTES, 3);
            result.workerAlone = alone;
            const seals = alone.seals.map((seal) => `${ms(seal.ms)} (gap ${ms(seal.gap)})`).join(', ');
            log(
                `   the page's worker alone: started in ${ms(alone.start)} (main-thread gap ${ms(alone.startGap)}); ` +
                    `SHA-256: ${seals}; a Blob on the page's thread: ${ms(alone.blobMs)} ` +
                    `(gap ${ms(alone.blobGap)})`,
            );
        } catch (error) {
            log(`   the page's worker alone: not measured: ${error.message ?? error}`);
        }
    }
    await target.close();
    return result;
}

// ---- report ----

function summarise(result) {
    if (result.skipped) return { skipped: result.skipped };
    if (result.error) return { error: result.error };
    const builds = Object.fromEntries(
        Object.entries(result.builds).map(([key, samples]) => [
            key,
            {
                duration: median(samples.map((s) => s.duration)),
                readyAt: median(samples.map((s) => s.readyAt)),
                later: samples.flatMap((s) => s.laterDurations),
            },
        ]),
    );
    const verify = Math.min(...result.downloads.map((d) => d.verify?.duration ?? Number.POSITIVE_INFINITY));
    const download = Math.min(...result.downloads.map((d) => d.download.duration));
    const openssl = Math.min(...result.openssl);
    const pageRate = rate(FILE_BYTES, verify);
    const opensslRate = rate(FILE_BYTES, openssl);
    const blocks = result.watched.map((w) => w.monitor.longest);
    return {
        builds,
        seeded: result.seeded,
        cacheReads: result.cacheReads,
        kept: result.kept,
        verify,
        download,
        openssl,
        pageRate,
        opensslRate,
        ratio: pageRate / opensslRate,
        downloadRate: rate(FILE_BYTES, download),
        block: median(blocks),
        blockWorst: Math.max(...blocks),
        watchedDownload: median(result.watched.map((w) => w.download.duration)),
        digest: Math.min(...result.pageDigest),
        workerStart: result.workerAlone?.start ?? null,
        workerSeal: result.workerAlone ? Math.min(...result.workerAlone.seals.map((seal) => seal.ms)) : null,
        workerGap: result.workerAlone ? Math.max(...result.workerAlone.seals.map((seal) => seal.gap)) : null,
        standIn: Math.min(...result.standIn),
        stored: [...result.downloads, ...result.watched].every((d) => d.stored),
        audioRequests: result.audioRequests,
    };
}

function printTable(summaries) {
    const table = comparisonTable(summaries);
    const row = table.row;

    for (const size of SIZES) {
        const large = size === LARGE;
        for (const cached of [false, true]) {
            const key = `${size}:${cached ? 'cached' : 'uncached'}`;
            const limit = cached ? TARGETS.cached : TARGETS.uncached;
            row(
                `cloud track build, ${count(size)} entries, ${cached ? 'all cached' : 'nothing cached'}`,
                large ? `<= ${count(limit)} ms` : 'info',
                (s) => (large ? timed(s.builds[key].duration, limit) : ms(s.builds[key].duration)),
            );
            row('  records in place after the start (navigation start)', 'info', (s) => ms(s.builds[key].readyAt));
            row('  later builds of all the records in the same starts', 'info', (s) =>
                s.builds[key].later.length === 0 ? 'none' : s.builds[key].later.map(ms).join(', '),
            );
            if (cached) {
                row("  the bench's own read of the cache, getAllKeys; getAll", 'info', (s) => {
                    const { cold } = s.cacheReads[size];
                    return `${ms(cold.keys.ms)}; ${ms(cold.values.ms)}`;
                });
                row('    the same once the page has read it', 'info', (s) => {
                    const { warm } = s.cacheReads[size];
                    return `${ms(warm.keys.ms)}; ${ms(warm.values.ms)}`;
                });
                row('  a start that kept no catalogue: the build; object URLs made', 'info', (s) => {
                    const { fresh } = s.cacheReads[size];
                    return `${ms(fresh.duration)}; ${count(fresh.objectUrls.made)} in ${ms(fresh.objectUrls.ms)}`;
                });
            }
        }
    }
    row(`  writing ${count(LARGE)} files into the cache (one transaction)`, 'info', (s) => ms(s.seeded[LARGE]));
    const file = `${options['file-mib']} MiB`;
    row(
        `verification of ${file} (kelvo-audio-verify), best of ${ROUNDS}`,
        'info',
        (s) => `${ms(s.verify)} = ${mibs(s.pageRate)}`,
    );
    row(`openssl dgst -sha256 of the same file, best of 5`, 'info', (s) => `${ms(s.openssl)} = ${mibs(s.opensslRate)}`);
    row(
        '  verification / openssl throughput',
        `>= ${TARGETS.verifyRatio}`,
        (s) => `${s.ratio.toFixed(2)} ${verdict(s.ratio, TARGETS.verifyRatio, true)}`,
    );
    row(
        `  the page's own crypto.subtle.digest of ${file}, best of 3`,
        'info',
        (s) => `${ms(s.digest)} = ${mibs(rate(FILE_BYTES, s.digest))}`,
    );
    row("  the page's worker alone: its start; SHA-256, best of 3", 'info', (s) =>
        s.workerSeal == null ? 'n/a' : `${ms(s.workerStart)}; ${ms(s.workerSeal)}`,
    );
    row('    the longest main-thread gap meanwhile', 'info', (s) =>
        s.workerGap == null ? 'n/a' : ms(s.workerGap),
    );
    row(
        `download of ${file} (kelvo-audio-download), best of ${ROUNDS}`,
        'info',
        (s) => `${ms(s.download)} = ${mibs(s.downloadRate)}`,
    );
    row(
        "  node's own GET of the file from the stand-in, best of 3",
        'info',
        (s) => `${ms(s.standIn)} = ${mibs(rate(FILE_BYTES, s.standIn))}`,
    );
    row(`longest main-thread block during it, median of ${ROUNDS}`, `<= ${TARGETS.block} ms`, (s) =>
        timed(s.block, TARGETS.block),
    );
    row(
        '  worst of those; download while watched (median)',
        'info',
        (s) => `${ms(s.blockWorst)}; ${ms(s.watchedDownload)}`,
    );

    table.print(log);
}

async function main() {
    const root = options.root;
    const work = options.work;
    const wanted = options.mode === 'all' ? ['chromium', 'host'] : [options.mode];
    const pageAddress = serviceAddress(join(root, 'ui/src/generated/buildInfo.ts'));
    const hostAddress =
        serviceAddress(join(dirname(options.binary ?? ''), 'generated/base/build_info.hpp')) ?? pageAddress;
    if (!pageAddress) throw new Error('the page names no service address (ui/src/generated/buildInfo.ts)');
    const port = /^http:\/\/127\.0\.0\.1:(\d+)$/.exec(hostAddress ?? '')?.[1];

    // In a network of its own the stand-in takes the build's address itself; elsewhere a free port, and Chromium's
    // requests to the build's address are sent there.
    const hostSkipped = !options['private-network']
        ? 'no network of its own for the run, so the service address is not ours alone'
        : port === undefined
          ? `the host's service address ${hostAddress} is not on 127.0.0.1`
          : null;
    const service = await startStandIn(options['private-network'] && port !== undefined ? Number(port) : 0);
    log(`== the stand-in service answers on ${service.url}; the page's service address is ${pageAddress}`);
    const file = join(work, 'house.mp3');
    const sha256 = await randomFile(file, FILE_BYTES);
    const worker = readdirSync(join(root, 'dist/assets')).find((name) => /^verifyWorker-.*\.js$/.test(name));
    const audio = {
        path: file,
        bytes: FILE_BYTES,
        sha256,
        serviceBase: pageAddress,
        workerPath: worker === undefined ? null : `/assets/${worker}`,
    };
    service.setAudio(houseCatalogue(audio).tracks[0].id, file, FILE_BYTES);

    const results = {};
    try {
        for (const name of wanted) {
            if (name === 'host' && hostSkipped) {
                log(`== host: skipped: ${hostSkipped}`);
                results[name] = { name, skipped: hostSkipped };
                continue;
            }
            let target = null;
            try {
                target =
                    name === 'chromium'
                        ? await openChromium({
                              dist: join(root, 'dist'),
                              uiModules: join(root, 'ui/node_modules'),
                              profile: join(work, 'chromium-profile'),
                              headless: options.headless,
                              serviceBase: pageAddress,
                              service: service.url,
                          })
                        : await openHost({ binary: options.binary, log: join(work, 'webdriver.log') });
                results[name] = await scenario(target, service, audio);
            } catch (error) {
                log(`== ${name}: failed: ${error.stack ?? error}`);
                results[name] = { name, error: String(error) };
                await target?.close().catch(() => {});
            }
        }
    } finally {
        await service.close();
    }
    writeFileSync(join(work, 'results.json'), JSON.stringify(results, null, 1));

    const summaries = Object.fromEntries(Object.entries(results).map(([name, result]) => [name, summarise(result)]));
    log('');
    log(`A stand-in music service with ${SIZES.map(count).join(' and ')} public catalogue entries; times are medians`);
    log(`of ${ROUNDS} starts of the program on a profile that kept the catalogue, unless said otherwise.`);
    log("cloud track build: the page's span kelvo-cloud-build:<N>, the first of a start that produced all N records");
    log('  (from the build start to the records being in place); later ones are listed. All cached: the cache held a');
    log("  small Blob under every entry's SHA-256, written straight into the page's object database. A build the kept");
    log("  catalogue starts is dropped when the service's answer starts another before it ends; that one waits on the");
    log('  same read of the cache, so its span starts at the answer: "records in place" counts from the start.');
    log(`verification: the span kelvo-audio-verify (the gathered bytes to their SHA-256, in the worker) of the house`);
    log(`  prefetch's download of a ${options['file-mib']} MiB file of random bytes, against openssl's wall time on`);
    log("  the same file; download: the span kelvo-audio-download (the request's start to the verification's end).");
    log(`main-thread block: the longest gap between consecutive ticks of a ${MONITORS[options.monitor]} on the`);
    log("  page's thread that overlaps kelvo-audio-download, in starts of their own (the watching costs a core),");
    log('  the catalogue (and so the download) held back until the page had been quiet for 500 ms.');
    log("the page's worker alone: the page's built verification worker, started by the bench in the page and");
    log('  handed the same number of random bytes 3 times: what it spends beyond the hashing.');
    if (summaries.host && !summaries.host.error && !summaries.host.skipped) {
        log('host: the driver gets in only after the page has loaded, so the monitor goes in then (in Chromium with');
        log('  the document); the catalogue being held back, the download starts under watch all the same.');
    }
    for (const [name, summary] of Object.entries(summaries)) {
        if (summary.error || summary.skipped) continue;
        for (const size of SIZES) {
            if (summary.kept[size] !== size) {
                log(
                    `note: ${name} kept a catalogue of ${count(summary.kept[size] ?? 0)} entries, not ${count(size)}, ` +
                        'for its next start (the local storage took no newer one)',
                );
            }
        }
        if (!summary.stored) log(`note: ${name} did not store every downloaded file`);
        if (summary.audioRequests !== 2 * ROUNDS) {
            log(`note: ${name} asked for the house audio ${summary.audioRequests} times in ${2 * ROUNDS} starts`);
        }
    }
    const dist = /src="([^"]+\.js)"/.exec(readFileSync(join(root, 'dist/index.html'), 'utf8'))?.[1];
    log(`origins seen by the stand-in: ${[...service.requests.origins].join(', ') || 'none'}; page script ${dist}`);
    printTable(summaries);
    try {
        const version = execFileSync('/usr/bin/chromium', ['--version'], { stdio: ['ignore', 'pipe', 'ignore'] });
        const webkit = execFileSync('pkg-config', ['--modversion', 'webkit2gtk-4.1']).toString().trim();
        const openssl = execFileSync('openssl', ['version']).toString().trim();
        log(`\n${String(version).trim()}; WebKitGTK ${webkit}; ${openssl}`);
    } catch {
        // versions are a courtesy
    }
    log(`load average after the run: ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
    const measured = Object.values(results).filter((result) => !result.skipped);
    process.exitCode = measured.length === 0 || measured.some((result) => result.error) ? 1 : 0;
}

await main();
