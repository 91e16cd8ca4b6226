/// <reference types="vitest/config" />
import preact from '@preact/preset-vite';
import { defineConfig } from 'vite';

// The host embeds dist/ verbatim: one HTML page, one script, one style sheet, the verification worker's script and
// whatever public/ holds. No inline script and no data: URL — the page's security policy admits only its own files.
const uiRoot = decodeURIComponent(new URL('.', import.meta.url).pathname);

export default defineConfig({
    root: uiRoot,
    base: '/',
    publicDir: 'public',
    plugins: [preact()],
    build: {
        outDir: '../dist',
        emptyOutDir: true,
        assetsDir: 'assets',
        // Nothing may be inlined as a data: URL; code splitting is off below, so one script and one style sheet result.
        assetsInlineLimit: 0,
        modulePreload: { polyfill: false },
        sourcemap: false,
        copyPublicDir: true,
        rolldownOptions: {
            output: {
                codeSplitting: false,
            },
        },
    },
    test: {
        include: ['tests/**/*.test.ts'],
        environment: 'node',
    },
});
