// The real host through WebKitWebDriver, as the large-library benchmark drives it (each session one run of the
// program, ending it quits the program), with this benchmark's helpers in the page. The program's service address is
// compiled in: the stand-in listens on that address itself, in the network of its own run.sh gives this run.
import { openHost as openLibraryHost } from '../library/host.mjs';
import { cloudHelpers, installMonitor } from './page.mjs';

/** `fn` as the source of a function that installs the helpers first (the library's driver sends it as it is). */
const withHelpers = (fn) => `async (...args) => { (${cloudHelpers})(); return (${fn})(...args); }`;

export async function openHost({ binary, log }) {
    const host = await openLibraryHost({ binary, log });
    const run = (fn, ...args) => host.run(withHelpers(fn), ...args);
    return {
        name: 'host',
        async restart({ monitor = null } = {}) {
            await host.restart();
            if (monitor) await run(installMonitor, monitor);
        },
        run,
        close: () => host.close(),
    };
}
