/// <reference types="vitest/config" />
import preact from '@preact/preset-vite';
import { defineConfig } from 'vite';

// The host embeds dist/ verbatim: one HTML page, its entry script and the rest of the page's script, one style sheet,
// the workers' scripts and whatever public/ holds. No inline script and no data: URL — the page's security policy
// admits only its own files.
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
        // Nothing may be inlined as a data: URL.
        assetsInlineLimit: 0,
        modulePreload: { polyfill: false },
        sourcemap: false,
        copyPublicDir: true,
    },
    test: {
        include: ['tests/**/*.test.ts'],
        environment: 'node',
    },
});
