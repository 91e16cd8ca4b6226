// The real host, started by WebKitWebDriver with --automation and driven through the driver's HTTP interface on a
// loopback port. Each WebDriver session is one run of the program: ending the session quits it, so a new session is a
// restart that finds the web storage the last one left under $XDG_DATA_HOME.
import { spawn } from 'node:child_process';
import { openSync } from 'node:fs';
import { createServer } from 'node:net';
import { benchHelpers, installProbe, probeResult } from './page.mjs';
import { descendants, executable, pssKiB, waitForExit } from './processes.mjs';

const DRIVER = '/usr/bin/WebKitWebDriver';

function freePort() {
    return new Promise((done, fail) => {
        const server = createServer();
        server.on('error', fail);
        server.listen(0, '127.0.0.1', () => {
            const { port } = server.address();
            server.close(() => done(port));
        });
    });
}

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

/** Source text for execute/async: runs `fn(...args)` in the page and hands back its value or its failure. */
function call(fn, args) {
    return `const done = arguments[arguments.length - 1];
(async () => { (${benchHelpers})(); return (${fn})(...${JSON.stringify(args)}); })().then(
    (value) => done({ value: value === undefined ? null : value }),
    (error) => done({ error: String(error) + (error && error.stack ? '\\n' + error.stack : '') }),
);`;
}

export async function openHost({ binary, log }) {
    let driver = null;
    let base = '';
    const output = openSync(log, 'a');
    for (let attempt = 0; attempt < 3 && driver === null; attempt++) {
        // A port that was free a moment ago; a lost race shows as a driver that never answers, and another is tried.
        const port = await freePort();
        const child = spawn(DRIVER, [`--port=${port}`, '--host=127.0.0.1'], { stdio: ['ignore', output, output] });
        base = `http://127.0.0.1:${port}`;
        for (let k = 0; k < 200 && child.exitCode === null; k++) {
            try {
                const answer = await (await fetch(`${base}/status`)).json();
                if (answer.value?.ready) {
                    driver = child;
                    break;
                }
            } catch {
                // not listening yet
            }
            await sleep(50);
        }
        if (driver === null) child.kill();
    }
    if (driver === null) throw new Error(`${DRIVER} did not become ready (see ${log})`);

    // Every command has a deadline: a program that never comes up must not hold the run forever.
    const command = async (method, path, body, ms = 60000) => {
        const response = await fetch(base + path, {
            method,
            signal: AbortSignal.timeout(ms),
            headers: body === undefined ? {} : { 'content-type': 'application/json; charset=utf-8' },
            body: body === undefined ? undefined : JSON.stringify(body),
        });
        const answer = await response.json();
        if (!response.ok) {
            const value = answer.value ?? {};
            throw new Error(`WebDriver ${method} ${path}: ${value.error ?? response.status}: ${value.message ?? ''}`);
        }
        return answer.value;
    };

    let session = null;
    let program = null;
    const begin = async () => {
        const value = await command('POST', '/session', {
            capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } } },
        });
        session = value.sessionId;
        await command('POST', `/session/${session}/timeouts`, { script: 600000 });
        program = descendants(driver.pid).find((pid) => executable(pid) === binary) ?? null;
        if (program === null) throw new Error(`the driver started no ${binary}`);
    };
    const end = async () => {
        if (session === null) return;
        // The web processes are the program's children until it exits; after that they can no longer be told apart.
        const processes = [program, ...descendants(program)];
        await command('DELETE', `/session/${session}`).catch(() => {});
        session = null;
        if (!(await waitForExit(processes, 20000))) throw new Error('the host still runs 20 s after its session ended');
    };
    const run = async (fn, ...args) => {
        const body = { script: call(fn, args), args: [] };
        const answer = await command('POST', `/session/${session}/execute/async`, body, 660000);
        if (answer?.error) throw new Error(`the page script failed: ${answer.error}`);
        return answer?.value;
    };

    return {
        name: 'host',
        start: begin,
        async restart() {
            await end();
            await begin();
        },
        run,
        // The driver gets in only after the page has loaded: the probe goes in then and clicks at once.
        async firstRender(ms) {
            await run(installProbe);
            return run(probeResult, ms);
        },
        async memory() {
            // WebKit offers a page no heap figure; the web process's Pss stands for it.
            const web = descendants(program).find((pid) => executable(pid).endsWith('/WebKitWebProcess'));
            const tree = [program, ...descendants(program)].map(pssKiB).filter((value) => value !== null);
            return {
                jsHeapUsed: null,
                webProcessPssKiB: web === undefined ? null : pssKiB(web),
                treePssKiB: tree.reduce((sum, value) => sum + value, 0),
            };
        },
        async close() {
            try {
                await end();
            } finally {
                driver.kill();
                await waitForExit([driver.pid], 5000);
            }
        },
    };
}
