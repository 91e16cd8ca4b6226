// The page's end-to-end tests: the built dist/ in a real Chromium, one file at a time.
// Run with `npm run test:e2e` after `npm run build`.
import { defineConfig } from 'vitest/config';

export default defineConfig({
    test: {
        include: ['tests/e2e/**/*.e2e.ts'],
        environment: 'node',
        fileParallelism: false,
        maxWorkers: 1,
        testTimeout: 30_000,
        hookTimeout: 60_000,
    },
});
