// Builds a test page from the front end's sources with the page's own build settings, for tests
// outside this folder (the kit's window test). Usage: node tools/build_page.mjs <folder> <outDir>
// (the folder holds the page's index.html).
import { build } from 'vite';
import { fileURLToPath } from 'node:url';
import { join, resolve } from 'node:path';

const [folder, outDir] = process.argv.slice(2);
if (!folder || !outDir) {
  console.error('usage: node tools/build_page.mjs <folder> <outDir>');
  process.exit(2);
}
await build({
  configFile: fileURLToPath(new URL('../vite.config.ts', import.meta.url)),
  root: resolve(folder),
  logLevel: 'warn',
  build: {
    outDir: resolve(outDir),
    emptyOutDir: true,
    rolldownOptions: { input: join(resolve(folder), 'index.html') },
  },
});
