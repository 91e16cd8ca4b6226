// The built page in Debian's Chromium: dist/ served on a loopback port, a stand-in for the host's bridge installed
// before any page script, the page's service address sent to the stand-in service, and a persistent profile so a
// restart finds the catalogue and the offline cache the page kept.
import { launchWithStandIn, serve } from '../library/chromium.mjs';
import { cloudHelpers, installMonitor } from './page.mjs';

/** Source text that runs `fn(...args)` in the page, with the helpers installed first. */
function call(fn, args) {
    return `(async () => { (${cloudHelpers})(); return (${fn})(...${JSON.stringify(args)}); })()`;
}

/**
 * `serviceBase` is the address the page was built with; `service` the stand-in's own address. When they differ, the
 * browser's requests to the first go to the second.
 */
export async function openChromium({ dist, uiModules, profile, headless, serviceBase, service }) {
    const server = await serve(dist);
    const url = `http://127.0.0.1:${server.address().port}/`;
    let context = null;
    let page = null;

    const launch = async ({ monitor = null } = {}) => {
        context = await launchWithStandIn({ uiModules, profile, headless });
        if (monitor) await context.addInitScript({ content: `(${installMonitor})(${JSON.stringify(monitor)});` });
        if (service !== serviceBase) {
            await context.route(`${serviceBase}/**`, (route) =>
                route.continue({ url: service + route.request().url().slice(serviceBase.length) }),
            );
        }
        page = context.pages()[0] ?? (await context.newPage());
        await page.goto(url);
    };

    return {
        name: 'chromium',
        /** Closes the browser (if it runs) and starts it again on the same profile; `monitor` names a watch. */
        async restart(options) {
            await context?.close();
            await launch(options);
        },
        run: (fn, ...args) => page.evaluate(call(fn, args)),
        page: () => page,
        async close() {
            await context?.close().catch(() => {});
            await new Promise((done) => server.close(done));
        },
    };
}
