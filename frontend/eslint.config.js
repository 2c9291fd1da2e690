// Lints the front end and the kit's test client (run from the repository root through
// `npm run lint`, so both folders sit under one base path).
import path from 'node:path';
import boundaries from 'eslint-plugin-boundaries';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';
import stores from './tools/lint/stable_selectors.mjs';

// The direction of use between the rooms of frontend/src, top to bottom. A room may import its own
// files and the rooms on the levels below its own, never one on its own level or above: pages →
// editor → its feature rooms → agent · workflow → shell → stores → generation → the media rooms →
// canvas → storage → api → host, with the shared widgets and helpers under all of them.
const LEVELS = [
  ['pages'],
  ['editor'],
  // Feature rooms the editor (and pages) use; the side panel offers the templates.
  ['side_panel'],
  ['templates', 'assistant', 'storyboard', 'settings', 'plugins'],
  ['agent', 'workflow'],
  ['shell'],
  ['stores'],
  ['generation'],
  ['image_tools', 'media'],
  ['canvas'],
  ['storage'],
  ['api'],
  ['host'],
  ['widgets'],
  ['util'],
];
// The page's first script sits beside host: only the root files load it.
const BOOT_USES = ['host', 'widgets', 'util'];

const below = (level) => LEVELS.slice(level + 1).flat();
const roomPolicies = LEVELS.flatMap((rooms, level) =>
  rooms.map((room) => ({
    from: { element: { type: room } },
    allow: { to: { element: { types: [room, ...below(level)] } } },
  })),
);

export default tseslint.config(
  { ignores: ['frontend/dist/', '**/node_modules/'] },
  {
    files: ['frontend/**/*.{ts,tsx}'],
    extends: [tseslint.configs.recommendedTypeChecked],
    languageOptions: {
      parserOptions: {
        projectService: { allowDefaultProject: ['vite.config.ts'] },
        tsconfigRootDir: import.meta.dirname,
      },
    },
    rules: {
      // `async` without `await` is meant here: storage adapters must return promises (a throw
      // becomes a rejection), and tests use act(async …) so React settles pending promise work.
      '@typescript-eslint/require-await': 'off',
    },
  },
  // Scripts run by node, outside the typed project: the rules that need no types.
  {
    files: ['**/*.{js,mjs}'],
    extends: [tseslint.configs.recommended],
  },
  {
    files: ['frontend/**/*.{ts,tsx,js,mjs}'],
    plugins: { 'react-hooks': reactHooks, stores },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      'stores/stable-selectors': 'error',
    },
  },
  // Only the page's own code is held to the direction: tests, tools and browser tests sit outside
  // the rooms and may reach any of them.
  {
    files: ['frontend/src/**/*.{ts,tsx}'],
    plugins: { boundaries },
    settings: {
      'boundaries/root-path': path.resolve(import.meta.dirname, '..'),
      'boundaries/dependency-nodes': ['import', 'export', 'dynamic-import'],
      'import/resolver': { node: { extensions: ['.ts', '.tsx', '.js', '.mjs'] } },
      'boundaries/elements': [
        { type: 'boot', pattern: 'frontend/src/boot', partialMatch: false },
        ...LEVELS.flat().map((room) => ({ type: room, pattern: `frontend/src/${room}`, partialMatch: false })),
        // Whatever is left: the root files, and a folder no row names yet (which may import nothing
        // and be imported by no room).
        { type: 'unplaced', pattern: 'frontend/src', partialMatch: false },
      ],
      'boundaries/files': [{ pattern: 'frontend/src/*.{ts,tsx}', category: 'root' }],
    },
    rules: {
      'boundaries/dependencies': [
        'error',
        {
          default: 'disallow',
          policies: [
            // App.tsx and main.tsx compose the rooms and may import any of them.
            { from: { file: { categories: 'root' } }, allow: { to: { element: { types: ['*'] } } } },
            { from: { element: { type: 'boot' } }, allow: { to: { element: { types: ['boot', ...BOOT_USES] } } } },
            ...roomPolicies,
          ],
        },
      ],
    },
  },
);
