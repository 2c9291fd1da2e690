import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

export default defineConfig({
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
