// A stand-in for the music service: GET /catalog answers whatever catalogue the benchmark sets, GET /audio/<id> the
// file set for that id, both with CORS for the page's origin. The catalogue can be held back until the benchmark lets
// it go, so that something can be installed in the page before the page gets its catalogue.
import { createHash, randomBytes } from 'node:crypto';
import { createWriteStream, readFileSync } from 'node:fs';
import { createServer } from 'node:http';

/** A deterministic stream of numbers in [0, 1) (mulberry32). */
function generator(seed) {
    let state = seed | 0;
    return () => {
        state = (state + 0x6d2b79f5) | 0;
        let t = state;
        t = Math.imul(t ^ (t >>> 15), t | 1);
        t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
}

const RUSSIAN = (
    'ветер ночь город река звезда дорога небо море лето зима осень весна солнце луна огонь дождь снег сердце ' +
    'память тишина песня сон окно мост берег поле лес свет тень голос время любовь мечта надежда улица вокзал ' +
    'поезд север рассвет закат туман гроза волна остров парус крылья птица письмо далёкий тёплый холодный ' +
    'последний первый белый чёрный синий золотой тихий весёлый грустный новый старый ночной летний вечный ' +
    'домой навсегда снова иногда завтра сегодня здесь там всегда танцуй беги помни жди слушай лети пой дыши'
).split(' ');
const ENGLISH = (
    'night city river star road sky sea summer winter autumn spring sun moon fire rain snow heart memory silence ' +
    'song dream window bridge shore field forest light shadow voice time love hope street station train north ' +
    'sunrise sunset fog storm wave island sail wings bird letter distant warm cold last first white black blue ' +
    'golden quiet happy new old midnight electric broken endless lonely wild neon velvet crystal hollow home ' +
    'forever again tomorrow tonight here there always dance run remember wait listen fly sing breathe'
).split(' ');
const NAMES = 'Анна Мария Иван Олег Ника Лев Вера Глеб Майя Тимур Alex Mia Leo Nina Sam Eva Max Zoe Kai Ivy'.split(' ');

/**
 * A public catalogue of `count` entries of other artists (no house entries, so nothing is prefetched): ids as the
 * service makes them ("t" + 16 hex digits), Cyrillic and Latin titles, 40 collections, sizes of 2 to 12 MB, each
 * with a SHA-256 of its own. The same count always gives the same catalogue.
 */
export function publicCatalogue(count) {
    const random = generator(0x636c6f75 ^ count);
    const pick = (list) => list[Math.floor(random() * list.length)];
    const capital = (text) => text.charAt(0).toLocaleUpperCase('ru') + text.slice(1);
    const hex = (digits) => {
        let text = '';
        while (text.length < digits) {
            const word = Math.floor(random() * 4294967296);
            text += word.toString(16).padStart(8, '0');
        }
        return text.slice(0, digits);
    };
    const words = (length) => {
        const language = random();
        const list = language < 0.6 ? RUSSIAN : language < 0.9 ? ENGLISH : null;
        const out = [];
        for (let k = 0; k < length; k++) out.push(pick(list ?? (random() < 0.5 ? RUSSIAN : ENGLISH)));
        return capital(out.join(' '));
    };
    const collections = [];
    for (let k = 0; k < 40; k++) collections.push({ id: `c${hex(16)}`, name: words(1 + Math.floor(random() * 3)) });
    const artists = [];
    for (let k = 0; k < 120; k++) artists.push(random() < 0.3 ? `${pick(NAMES)} ${words(1)}` : words(1 + (k % 2)));
    const tracks = [];
    const ids = new Set();
    while (tracks.length < count) {
        const id = `t${hex(16)}`;
        if (ids.has(id)) continue;
        ids.add(id);
        const size = random();
        let title = words(size < 0.15 ? 1 : size < 0.55 ? 2 : size < 0.85 ? 3 : 4);
        const extra = random();
        if (extra < 0.06) title += ' (Remix)';
        else if (extra < 0.1) title += ' (Live)';
        else if (extra < 0.14) title += ` feat. ${pick(NAMES)}`;
        const artist = pick(artists);
        tracks.push({
            id,
            filename: `${artist} - ${title}.mp3`,
            title,
            artist,
            collection_id: pick(collections).id,
            protected: 0,
            allow_download: random() < 0.9 ? 1 : 0,
            bytes: 2000000 + Math.floor(random() * 10000000),
            sha256: createHash('sha256').update(`kelvo-cloud-bench ${id}`).digest('hex'),
            votes: Math.floor(random() ** 3 * 500),
        });
    }
    return { tracks, collections, hiddenTarvine: [] };
}

/** Writes `bytes` random bytes to `path`; resolves with their SHA-256. */
export async function randomFile(path, bytes) {
    const hash = createHash('sha256');
    const out = createWriteStream(path);
    for (let written = 0; written < bytes; ) {
        const chunk = randomBytes(Math.min(1 << 20, bytes - written));
        hash.update(chunk);
        written += chunk.length;
        if (!out.write(chunk)) await new Promise((done) => out.once('drain', done));
    }
    await new Promise((done, fail) => out.end((error) => (error ? fail(error) : done())));
    return hash.digest('hex');
}

/** The one-entry catalogue of the house collection whose audio is `file` (`bytes` long, with that SHA-256). */
export function houseCatalogue({ bytes, sha256 }) {
    return {
        tracks: [
            {
                id: 't4b454c564f484f55',
                filename: 'tarvine-белый-шум.mp3',
                title: 'Белый шум',
                artist: 'Tarvine',
                collection_id: 'tarvine',
                protected: 0,
                allow_download: 1,
                bytes,
                sha256,
                votes: 7,
            },
        ],
        collections: [{ id: 'tarvine', name: 'Tarvine' }],
        hiddenTarvine: [],
    };
}

/**
 * Starts the stand-in on `port` of 127.0.0.1 (0: any free one). `setCatalogue(value)` sets what /catalog answers,
 * `setAudio(id, path, bytes)` what /audio/<id> sends; `hold()` keeps /catalog requests waiting until `release()`
 * (or 30 s). `requests` counts the answered requests by path and keeps the origins seen.
 */
export function startStandIn(port) {
    let catalogue = Buffer.from('{"tracks":[],"collections":[],"hiddenTarvine":[]}');
    const audio = new Map();
    let gate = null;
    const requests = { catalog: 0, audio: 0, other: 0, origins: new Set() };

    const server = createServer((request, response) => {
        const origin = request.headers.origin;
        if (origin !== undefined) requests.origins.add(origin);
        const headers = {
            'Access-Control-Allow-Origin': origin ?? '*',
            'Access-Control-Expose-Headers': 'Content-Length',
            'Timing-Allow-Origin': '*',
            Vary: 'Origin',
            'Cache-Control': 'no-store',
        };
        const path = new URL(request.url ?? '/', 'http://stand-in').pathname;
        if (request.method === 'OPTIONS') {
            response.writeHead(204, {
                ...headers,
                'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
                'Access-Control-Allow-Headers': 'Authorization, Content-Type, Range',
            });
            response.end();
            return;
        }
        if (request.method === 'GET' && path === '/catalog') {
            requests.catalog += 1;
            const answer = () => {
                response.writeHead(200, {
                    ...headers,
                    'Content-Type': 'application/json; charset=utf-8',
                    'Content-Length': catalogue.length,
                });
                response.end(catalogue);
            };
            if (gate === null) answer();
            else gate.promise.then(answer);
            return;
        }
        const id = path.startsWith('/audio/') ? decodeURIComponent(path.slice('/audio/'.length)) : null;
        const file = id === null ? undefined : audio.get(id);
        if (request.method === 'GET' && file !== undefined) {
            requests.audio += 1;
            response.writeHead(200, {
                ...headers,
                'Content-Type': 'audio/mpeg',
                'Content-Length': file.bytes,
            });
            response.end(file.body);
            return;
        }
        requests.other += 1;
        response.writeHead(404, { ...headers, 'Content-Type': 'application/json' });
        response.end('{"error":"not found"}');
    });

    const release = () => {
        if (gate === null) return;
        clearTimeout(gate.timer);
        gate.open();
        gate = null;
    };

    return new Promise((done, fail) => {
        server.once('error', fail);
        server.listen(port, '127.0.0.1', () => {
            done({
                url: `http://127.0.0.1:${server.address().port}`,
                requests,
                setCatalogue(value) {
                    catalogue = Buffer.from(JSON.stringify(value));
                },
                /** The file is read into memory once: the stand-in answers as fast as loopback carries it. */
                setAudio(id, path, bytes) {
                    audio.set(id, { body: readFileSync(path), bytes });
                },
                hold() {
                    if (gate !== null) return;
                    let open;
                    const promise = new Promise((resolve) => {
                        open = resolve;
                    });
                    gate = { promise, open, timer: setTimeout(release, 30000) };
                },
                release,
                close() {
                    release();
                    server.closeAllConnections();
                    return new Promise((resolve) => server.close(resolve));
                },
            });
        });
    });
}
