// Every custom property the front end reads is defined by a theme (ours or the UI kit's) or by
// the code that uses it; a missing one would draw with whatever colour the browser falls back to.
import { token2CSSVar } from '@ant-design/cssinjs';
import { theme as antTheme } from 'antd';
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, test } from 'vitest';
import { canvasPalette, paletteProperties, solid } from '../src/canvas/canvas_theme';
import { themeConfig, themeProperties } from '../src/shell/ThemeProvider';

interface Source {
  path: string;
  text: string;
}

const SRC = join(__dirname, '..', 'src');

function sources(dir: string): Source[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return sources(path);
    return /\.(css|tsx?)$/.test(e.name) ? [{ path: relative(SRC, path), text: readFileSync(path, 'utf8') }] : [];
  });
}

// Properties a file sets itself: declarations in a style sheet, style keys in code.
function declared(s: Source): string[] {
  const re = s.path.endsWith('.css') ? /(--[\w-]+)\s*:/g : /['"`](--[\w-]+)['"`]/g;
  return [...s.text.matchAll(re)].map((m) => m[1]);
}

// "file: --name" for every var(--name) that neither a theme nor any file defines.
function undefinedUses(files: Source[], themes: Set<string>): string[] {
  const known = new Set([...themes, ...files.flatMap(declared)]);
  return files.flatMap((s) =>
    [...s.text.matchAll(/var\(\s*(--[\w-]+)/g)].filter((m) => !known.has(m[1])).map((m) => `${s.path}: ${m[1]}`),
  );
}

function themeDefined(): Set<string> {
  const names = new Set<string>();
  for (const t of ['light', 'dark'] as const) {
    for (const name of Object.keys(themeProperties(t))) names.add(name);
    for (const token of Object.keys(antTheme.getDesignToken(themeConfig(t)))) names.add(token2CSSVar(token, 'ant'));
  }
  return names;
}

describe('custom properties', () => {
  test('every var() in the front end names a defined property', () => {
    expect(undefinedUses(sources(SRC), themeDefined())).toEqual([]);
  });

  test('the check finds a property no theme defines, and knows those a file sets itself', () => {
    const files = [
      { path: 'a.css', text: '.m { background: var(--qf-panel, #1f1f24); color: var(--qf-node-text); }' },
      { path: 'b.css', text: '.row { --row-height: 40px; height: var(--row-height); }' },
      { path: 'c.tsx', text: "const s = { ['--lift' as string]: '2px', color: 'var(--mention-menu-fg)' };" },
      { path: 'd.css', text: '.x { transform: translateY(var(--lift)); border: var(--ant-color-border); }' },
    ];
    expect(undefinedUses(files, themeDefined())).toEqual(['a.css: --qf-panel', 'c.tsx: --mention-menu-fg']);
  });

  test('both themes define the same properties, the danger colour among them', () => {
    expect(Object.keys(themeProperties('dark')).sort()).toEqual(Object.keys(themeProperties('light')).sort());
    expect([themeProperties('light')['--qf-danger'], themeProperties('dark')['--qf-danger']]).toEqual([
      '#e5527a',
      '#f0648b',
    ]);
  });

  test('the palette maps onto properties by group and token, with opaque panel backgrounds', () => {
    const p = paletteProperties(canvasPalette.dark);
    expect(p['--qf-node-text']).toBe('#f1f0fb');
    expect(p['--qf-toolbar-item-hover']).toBe('rgba(155,153,255,.14)');
    expect(p['--qf-canvas-selection-stroke']).toBe('#9b99ff');
    expect(p['--qf-elevated']).toBe('rgb(30,27,52)');
    expect(p['--qf-toolbar-surface']).toBe(solid(canvasPalette.dark.toolbar.panel));
  });
});

describe('solid', () => {
  test.each([
    ['rgba(253,252,255,.97)', 'rgb(253,252,255)'],
    ['rgba(30, 27, 52, 0.5)', 'rgb(30,27,52)'],
    ['rgb(1,2,3)', 'rgb(1,2,3)'],
    ['#8b89f366', '#8b89f3'],
    ['#8b89f3', '#8b89f3'],
    ['red', 'red'],
  ])('%s becomes %s', (colour, out) => {
    expect(solid(colour)).toBe(out);
  });
});
