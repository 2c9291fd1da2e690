import type { Rule } from 'eslint';

export const stableSelectors: Rule.RuleModule;
declare const plugin: { rules: Record<string, Rule.RuleModule> };
export default plugin;
