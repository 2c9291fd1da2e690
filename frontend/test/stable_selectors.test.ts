// @vitest-environment node
import { RuleTester } from 'eslint';
import { describe, test } from 'vitest';
import { stableSelectors } from '../tools/lint/stable_selectors.mjs';

RuleTester.describe = describe;
RuleTester.it = test;

const tester = new RuleTester({ languageOptions: { ecmaVersion: 2024, sourceType: 'module' } });
const fresh = [{ messageId: 'fresh' }];

tester.run('stable-selectors', stableSelectors, {
  valid: [
    'useAssetStore((s) => s.assets)',
    'useAssetStore((s) => s.projectAssets[id] ?? NO_ASSETS)',
    'useAssetStore((s) => (on ? (s.projectAssets[id] ?? NO_ASSETS) : s.assets))',
    'useCanvasStore((s) => s.projects.find((d) => d.id === id)?.title ?? "")',
    // the callback of a find answers to the find, not to the hook
    'useCanvasStore((s) => s.projects.find((d) => [d.a].includes(id)))',
    'useAuthStore((s) => s.user?.id)',
    'useAiConfigStore(useShallow((s) => ({ a: s.a, b: s.b })))',
    'useSidePanelStore()',
    'useSyncExternalStore(subscribe, () => read())',
    'useMemo(() => [a, b], [a, b])',
    'store.getState((s) => [])',
  ],
  invalid: [
    { code: 'useAssetStore((s) => s.projectAssets[id] ?? [])', errors: fresh },
    { code: 'useAssetStore((s) => (on ? (s.projectAssets[id] ?? []) : s.assets))', errors: fresh },
    { code: 'useAssetStore((s) => s.map[id] || {})', errors: fresh },
    { code: 'useAssetStore((s) => ({ a: s.a, b: s.b }))', errors: fresh },
    { code: 'useAssetStore((s) => [s.a, s.b])', errors: fresh },
    { code: 'useCanvasStore((s) => s.projects.filter((d) => d.open))', errors: fresh },
    { code: 'useCanvasStore((s) => s.projects.map((d) => d.id))', errors: fresh },
    { code: 'useCanvasStore((s) => Object.keys(s.byId))', errors: fresh },
    { code: 'useCanvasStore((s) => new Set(s.ids))', errors: fresh },
    { code: 'useCanvasStore(function (s) { return s.ids.slice(1); })', errors: fresh },
  ],
});
