import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The plugin frame is its own build (`--mode plugin-frame`) into plugin-frame/, with its own copy
// of React: nothing of the page's bundle runs in a frame, and its scripts are the only ones the
// servers answer to a sandboxed (opaque-origin) frame.
const pluginFrame = defineConfig({
  plugins: [react()],
  build: {
    outDir: 'dist',
    emptyOutDir: false,
    assetsDir: 'plugin-frame',
    rolldownOptions: { input: 'plugin-frame.html' },
  },
});

export default defineConfig(({ mode }) => (mode === 'plugin-frame' ? pluginFrame : page));

const page = defineConfig({
  plugins: [react()],
  // Workers are built into sandbox/, which every server of the page answers with the sandbox's
  // own policy (code from text allowed, no connections).
  worker: {
    format: 'iife',
    rolldownOptions: { output: { entryFileNames: 'sandbox/[name]-[hash].js' } },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    chunkSizeWarningLimit: 1500,
    rolldownOptions: {
      output: {
        codeSplitting: {
          groups: [{ name: 'canvas-generation-helpers', test: /src[\\/]canvas[\\/]generation_helpers/ }],
        },
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['test/**/*.test.ts', 'test/**/*.test.tsx'],
    setupFiles: ['test/setup.ts'],
    globalSetup: ['test/global_setup.ts'],
    // A loaded machine renders far slower than the 5 s default allows; a hang still fails.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
