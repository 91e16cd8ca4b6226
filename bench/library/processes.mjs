// Process trees and their memory, read from /proc.
import { readdirSync, readFileSync, readlinkSync } from 'node:fs';

function stat(pid) {
    try {
        const line = readFileSync(`/proc/${pid}/stat`, 'utf8');
        // "pid (name) state ppid …": the name may hold blanks and parentheses, so read after the last ')'.
        const fields = line.slice(line.lastIndexOf(')') + 2).split(' ');
        return { state: fields[0], parent: Number(fields[1]) };
    } catch {
        return null;
    }
}

export function running(pid) {
    const info = stat(pid);
    return info !== null && info.state !== 'Z' && info.state !== 'X';
}

/** Every live process below `pid`. */
export function descendants(pid) {
    const children = new Map();
    for (const name of readdirSync('/proc')) {
        if (!/^\d+$/.test(name)) continue;
        const info = stat(name);
        if (info === null || info.state === 'Z' || info.state === 'X') continue;
        if (!children.has(info.parent)) children.set(info.parent, []);
        children.get(info.parent).push(Number(name));
    }
    const out = [];
    const walk = (parent) => {
        for (const child of children.get(parent) ?? []) {
            out.push(child);
            walk(child);
        }
    };
    walk(pid);
    return out;
}

export function executable(pid) {
    try {
        return readlinkSync(`/proc/${pid}/exe`);
    } catch {
        return '';
    }
}

/** The command line as one text (some programs rewrite theirs into a single blank-separated string). */
export function commandLine(pid) {
    try {
        return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean).join(' ');
    } catch {
        return '';
    }
}

/** Proportional set size in KiB, or null when the process is gone or its memory map is not readable. */
export function pssKiB(pid) {
    try {
        const match = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
        return match ? Number(match[1]) : null;
    } catch {
        return null;
    }
}

/** Waits until none of `pids` runs; false if some still run after `ms`. */
export async function waitForExit(pids, ms) {
    const end = Date.now() + ms;
    while (pids.some(running)) {
        if (Date.now() >= end) return false;
        await new Promise((resolve) => setTimeout(resolve, 20));
    }
    return true;
}
