// Writes a compile database with one entry per source file, for tools that would otherwise analyse a file once for
// every library that compiles it (the tests' instrumented copies, the two programs). The entry kept is the
// program's own: the first without sanitizer flags, else the first.
//
// A build with the tests compiles its libraries in batches (one generated file including several sources). For each
// batch holding any of the given sources, the output also gets one file with their text one after the other, each
// behind a #line naming its own file, and an entry for it: a tool reads the batch in one parse, yet finds every
// function in the file it was given and reports each place under its own file. batches.txt names those files and
// batched-sources.txt the sources they hold, one per line; batch-lines.txt, tab-separated, the line of each batch
// where each source's line 1 is.
//   node scripts/unique-compile-commands.mjs <build dir> <output dir> [<source> …]
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';

const [build, output, ...sources] = process.argv.slice(2);
if (!build || !output) {
    console.error('usage: unique-compile-commands.mjs <build dir> <output dir> [<source> …]');
    process.exit(2);
}
const entries = JSON.parse(readFileSync(join(build, 'compile_commands.json'), 'utf8'));
const instrumented = (entry) => /-fsanitize=/.test(entry.command ?? (entry.arguments ?? []).join(' '));
const isBatch = (entry) => /\/Unity\/unity_[0-9]+_cxx\.cxx$/.test(entry.file);

const chosen = new Map();
for (const entry of entries) {
    if (isBatch(entry)) continue;
    const kept = chosen.get(entry.file);
    if (kept === undefined || (instrumented(kept) && !instrumented(entry))) chosen.set(entry.file, entry);
}

// A batch names its sources with absolute paths: `#include "/…/src/x.cpp"`.
mkdirSync(output, { recursive: true });
const wanted = new Set(sources.map((source) => resolve(source)));
const batches = [];
const batched = [];
const placed = [];
// The plain libraries' batches first; the instrumented copy of a library batches the same sources alike.
const ordered = entries.filter(isBatch).sort((a, b) => Number(instrumented(a)) - Number(instrumented(b)));
for (const entry of ordered) {
    const included = [...readFileSync(entry.file, 'utf8').matchAll(/^#include "([^"]+)"$/gm)]
        .map((match) => match[1])
        .filter((source) => wanted.has(source));
    if (included.every((source) => batched.includes(source))) continue;
    const file = join(output, `batch-${batches.length}.cpp`);
    let text = '';
    for (const source of included) {
        // Where the source's line 1 falls in the batch, for turning the batch's lines back into the source's.
        placed.push(`${file}\t${text.split('\n').length}\t${source}`);
        text += `#line 1 ${JSON.stringify(source)}\n${readFileSync(source, 'utf8')}\n`;
    }
    writeFileSync(file, text);
    // Quoted includes are looked up beside the file that names them, which is now the batch.
    const beside = [...new Set(included.map((source) => dirname(source)))].map((folder) => `-iquote ${folder}`);
    const command = entry.command.replace(entry.file, `${file} ${beside.join(' ')}`);
    batches.push({ ...entry, file, command });
    batched.push(...included);
}

writeFileSync(join(output, 'compile_commands.json'), `${JSON.stringify([...chosen.values(), ...batches], null, 1)}\n`);
const lines = (list) => list.map((line) => `${line}\n`).join('');
writeFileSync(join(output, 'batches.txt'), lines(batches.map((entry) => entry.file)));
writeFileSync(join(output, 'batched-sources.txt'), lines([...new Set(batched)]));
writeFileSync(join(output, 'batch-lines.txt'), lines(placed));
