// The real music service for the page's end-to-end tests: the kelvo-service binary of the test build on a free
// loopback port, with a data folder of its own, the given page origin allowed, and the house owner made.
import { type ChildProcess, execFile, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

// The test build's binary; KELVO_SERVICE_BINARY names another one.
const BINARY = resolve(
    process.env.KELVO_SERVICE_BINARY ??
        resolve(
            decodeURIComponent(new URL('.', import.meta.url).pathname),
            '../../../build/test/service/kelvo-service',
        ),
);

const REPOSITORY = resolve(decodeURIComponent(new URL('.', import.meta.url).pathname), '../../..');
/** The built-in catalogue of the house collection, and the demo audio it names. */
export const HOUSE_MANIFEST = resolve(REPOSITORY, 'ui/public/music/manifest.json');
export const HOUSE_MUSIC = resolve(REPOSITORY, 'music');
export const HOUSE_OWNER_PASSWORD = 'a long enough password';

/** The first 48,000 bytes of a demo MP3: whole frames the service accepts, and bytes of their own. */
export async function mp3Excerpt(): Promise<Buffer<ArrayBuffer>> {
    const file = (await readdir(HOUSE_MUSIC)).find((name) => name.endsWith('.mp3')) as string;
    return (await readFile(resolve(HOUSE_MUSIC, file))).subarray(0, 48_000);
}

export interface MusicService {
    /** The base URL, e.g. http://127.0.0.1:40123 (no trailing slash). */
    readonly url: string;
    /** Runs `kelvo-service admin …` on this service's data folder; resolves with what it printed. */
    admin(args: readonly string[], input?: string): Promise<string>;
    /**
     * A call of the service from the test itself, as an artist's own tools would make it: GET, or POST with a JSON
     * body or a form; the answer's JSON, or a failure naming the status and the answer.
     */
    call<T>(path: string, init?: ServiceCall): Promise<T>;
    /** Makes the house owner `tarvine` and publishes the demo house collection; the built-in catalogue's entries. */
    publishHouse(): Promise<{ title: string }[]>;
    /** Publishes `audio` (a demo MP3 excerpt unless given) under `title` into a collection of the token's account. */
    publish(token: string, collection: string, title: string, audio?: Buffer<ArrayBuffer>): Promise<void>;
    stop(): Promise<void>;
}

export interface ServiceCall {
    readonly token?: string;
    readonly json?: unknown;
    readonly form?: FormData;
}

export async function startMusicService(allowedOrigin: string): Promise<MusicService> {
    if (!existsSync(BINARY)) {
        throw new Error(`${BINARY} is missing: build the test build first (see the README's test command)`);
    }
    const data = await mkdtemp(join(tmpdir(), 'kelvo-e2e-service-'));
    const child: ChildProcess = spawn(
        BINARY,
        ['serve', '--data', data, '--listen', '127.0.0.1:0', '--allow-origin', allowedOrigin],
        { stdio: ['ignore', 'pipe', 'pipe'] },
    );
    let log = '';
    const url = await new Promise<string>((resolveUrl, reject) => {
        const collect = (chunk: Buffer): void => {
            log += chunk.toString();
            const found = /serving (http:\/\/127\.0\.0\.1:\d+)/.exec(log);
            if (found !== null) {
                resolveUrl(found[1] as string);
            }
        };
        child.stdout?.on('data', collect);
        child.stderr?.on('data', collect);
        child.once('exit', (code) => reject(new Error(`kelvo-service exited with ${code}: ${log}`)));
    });

    async function admin(args: readonly string[], input?: string): Promise<string> {
        const command = run(BINARY, ['admin', ...args, '--data', data]);
        if (input !== undefined) {
            command.child.stdin?.end(input);
        }
        return (await command).stdout;
    }

    async function call<T>(path: string, init: ServiceCall = {}): Promise<T> {
        const headers: Record<string, string> = {};
        if (init.token !== undefined) headers.Authorization = `Bearer ${init.token}`;
        if (init.json !== undefined) headers['Content-Type'] = 'application/json';
        const response = await fetch(url + path, {
            method: init.json === undefined && init.form === undefined ? 'GET' : 'POST',
            headers,
            body: init.form ?? (init.json === undefined ? null : JSON.stringify(init.json)),
        });
        const body = (await response.json()) as T;
        if (!response.ok) throw new Error(`${path}: ${response.status} ${JSON.stringify(body)}`);
        return body;
    }

    async function publishHouse(): Promise<{ title: string }[]> {
        await admin(['create-owner', '--login', 'tarvine', '--password-stdin'], `${HOUSE_OWNER_PASSWORD}\n`);
        await admin(['publish-house', '--manifest', HOUSE_MANIFEST, '--music', HOUSE_MUSIC]);
        return JSON.parse(await readFile(HOUSE_MANIFEST, 'utf8')) as { title: string }[];
    }

    async function publish(
        token: string,
        collection: string,
        title: string,
        audio?: Buffer<ArrayBuffer>,
    ): Promise<void> {
        const form = new FormData();
        form.set('collection', collection);
        form.set('title', title);
        form.set('audio', new Blob([audio ?? (await mp3Excerpt())], { type: 'audio/mpeg' }), 'song.mp3');
        await call('/upload', { token, form });
    }

    return {
        url,
        admin,
        call,
        publishHouse,
        publish,
        async stop() {
            if (child.exitCode === null) {
                const exited = new Promise((done) => child.once('exit', done));
                child.kill('SIGTERM');
                await exited;
            }
            await rm(data, { recursive: true, force: true });
        },
    };
}
