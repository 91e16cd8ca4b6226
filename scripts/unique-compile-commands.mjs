// Writes a compile database with one entry per source file, for tools that would otherwise analyse a file once for
// every library that compiles it (the tests' instrumented copies, the two programs). The entry kept is the
// program's own: the first without sanitizer flags, else the first.
//   node scripts/unique-compile-commands.mjs <build dir> <output dir>
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [build, output] = process.argv.slice(2);
if (!build || !output) {
    console.error('usage: unique-compile-commands.mjs <build dir> <output dir>');
    process.exit(2);
}
const entries = JSON.parse(readFileSync(join(build, 'compile_commands.json'), 'utf8'));
const instrumented = (entry) => /-fsanitize=/.test(entry.command ?? (entry.arguments ?? []).join(' '));
const chosen = new Map();
for (const entry of entries) {
    const kept = chosen.get(entry.file);
    if (kept === undefined || (instrumented(kept) && !instrumented(entry))) chosen.set(entry.file, entry);
}
mkdirSync(output, { recursive: true });
writeFileSync(join(output, 'compile_commands.json'), `${JSON.stringify([...chosen.values()], null, 1)}\n`);
