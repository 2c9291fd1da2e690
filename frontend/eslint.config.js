// Lints the front end and the kit's test client (run from the repository root through
// `npm run lint`, so both folders sit under one base path).
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';
import stores from './tools/lint/stable_selectors.mjs';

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
);
