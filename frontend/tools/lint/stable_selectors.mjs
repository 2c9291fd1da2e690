// A store hook re-renders whenever its selector's value is not the same (Object.is) as the last
// one, so a selector that builds a new array or object each call re-renders without end (React's
// "maximum update depth"). This rule flags such selectors in `useXxxStore(selector)` calls; a
// selection wrapped in `useShallow` or a shared constant is the fix.

const HOOK = /^use[A-Z]\w*Store$/;
// hooks named like stores whose first argument is no selector
const NOT_SELECTOR_HOOKS = new Set(['useSyncExternalStore']);
// methods and functions that answer a new array or object
const NEW_VALUE_METHODS = new Set([
  'map',
  'filter',
  'slice',
  'concat',
  'flat',
  'flatMap',
  'toSorted',
  'toReversed',
  'toSpliced',
  'with',
  'split',
  'keys',
  'values',
  'entries',
  'fromEntries',
  'assign',
  'from',
  'of',
  'structuredClone',
]);

const isFunction = (n) => n && (n.type === 'ArrowFunctionExpression' || n.type === 'FunctionExpression');

function calleeName(callee) {
  if (callee.type === 'Identifier') return callee.name;
  if (callee.type === 'MemberExpression' && !callee.computed && callee.property.type === 'Identifier')
    return callee.property.name;
  return '';
}

// The first node of the selector's own body that makes a new value; nested functions (the
// callback of a find, say) are not the selector's answer and are not entered.
function freshValue(node) {
  if (!node || typeof node.type !== 'string') return null;
  switch (node.type) {
    case 'ArrayExpression':
    case 'ObjectExpression':
    case 'NewExpression':
      return node;
    case 'CallExpression':
      if (NEW_VALUE_METHODS.has(calleeName(node.callee))) return node;
      break;
    case 'ArrowFunctionExpression':
    case 'FunctionExpression':
    case 'FunctionDeclaration':
      return null;
  }
  for (const [key, value] of Object.entries(node)) {
    if (key === 'parent' || key === 'loc' || key === 'range') continue;
    const list = Array.isArray(value) ? value : [value];
    for (const child of list) {
      if (!child || typeof child.type !== 'string') continue;
      const found = freshValue(child);
      if (found) return found;
    }
  }
  return null;
}

export const stableSelectors = {
  meta: {
    type: 'problem',
    docs: { description: 'store selectors answer a value that stays the same while the state does' },
    messages: {
      fresh:
        'This selector builds a new value on every call, so the component re-renders without end; use a shared constant or useShallow.',
    },
    schema: [],
  },
  create(context) {
    return {
      CallExpression(node) {
        if (node.callee.type !== 'Identifier') return;
        const name = node.callee.name;
        if (!HOOK.test(name) || NOT_SELECTOR_HOOKS.has(name)) return;
        const selector = node.arguments[0];
        if (!isFunction(selector)) return;
        const found = freshValue(selector.body);
        if (found) context.report({ node: found, messageId: 'fresh' });
      },
    };
  },
};

export default { rules: { 'stable-selectors': stableSelectors } };
