// The side panel's store and what its tabs list.
import { afterEach, describe, expect, test, vi } from 'vitest';
import '../src/canvas';
import {
  elementRows,
  sameListing,
  tagChips,
  assetRows,
  rowIcon,
  rowLine,
  rowTitle,
  ROW_LINE_MAX,
} from '../src/side_panel/panel_rules';
import { clampWidth, CLOSE_MS, createSidePanelStore, OPEN_KEY, WIDTH_KEY } from '../src/side_panel/side_panel_store';
import { browserStorage } from '../src/host/browser_storage';
import { visibleRows } from '../src/util/windowed';
import type { Asset } from '../src/stores/asset_store';
import { node } from './workflow_fixture';

afterEach(() => {
  browserStorage.removeItem(WIDTH_KEY);
  browserStorage.removeItem(OPEN_KEY);
  vi.useRealTimers();
});

describe('side panel store', () => {
  test.each([
    ['1000', 480],
    ['abc', 280],
    ['0', 280],
    ['100', 220],
    ['300', 300],
    [null, 280],
  ])('a stored width of %j opens %i wide', (stored, width) => {
    if (stored !== null) browserStorage.setItem(WIDTH_KEY, stored);
    expect(createSidePanelStore().getState().width).toBe(width);
    expect(clampWidth(stored)).toBe(width);
  });

  test.each([
    [null, true],
    ['1', true],
    ['0', false],
    ['', true],
    ['false', true],
  ])('a stored open state of %j starts open: %s', (stored, open) => {
    if (stored !== null) browserStorage.setItem(OPEN_KEY, stored);
    expect(createSidePanelStore().getState()).toMatchObject({
      panelOpen: open,
      panelMounted: open,
      panelClosing: false,
    });
  });

  test('closing stays closed for the next load; the panel leaves the layout after the animation', () => {
    vi.useFakeTimers();
    const store = createSidePanelStore();
    expect(store.getState()).toMatchObject({ panelOpen: true, panelMounted: true });
    store.getState().toggle();
    expect(browserStorage.getItem(OPEN_KEY)).toBe('0');
    expect(store.getState()).toMatchObject({ panelOpen: false, panelMounted: true, panelClosing: true });
    vi.advanceTimersByTime(CLOSE_MS);
    expect(store.getState()).toMatchObject({ panelMounted: false, panelClosing: false });
    expect(createSidePanelStore().getState()).toMatchObject({ panelOpen: false, panelMounted: false });
  });

  test('opening during the close animation keeps the panel, and opens it on the next load', () => {
    vi.useFakeTimers();
    const store = createSidePanelStore();
    store.getState().close();
    store.getState().open();
    vi.advanceTimersByTime(CLOSE_MS);
    expect(store.getState()).toMatchObject({ panelOpen: true, panelMounted: true, panelClosing: false });
    expect(createSidePanelStore().getState().panelOpen).toBe(true);
  });
});

describe('panel lists', () => {
  const nodes = [
    node('t', 'text', { content: 'A Cat sits' }),
    node('i', 'image', { prompt: 'dog' }),
    { ...node('c', 'config', {}), title: 'CATALOGUE' },
  ];
  test.each([
    ['cat', 'all', ['t', 'c']],
    ['  DOG ', 'all', ['i']],
    ['cat', 'text', ['t']],
    ['', 'image', ['i']],
    ['bird', 'all', []],
  ])('search %j in %s', (q, type, ids) => {
    expect(elementRows(nodes, type, q).map((n) => n.id)).toEqual(ids);
  });

  test.each([
    ['a text node: its content', node('t', 'text', { content: 'A Cat sits', prompt: 'p' }), 'A Cat sits'],
    ['without content: its prompt', node('t', 'text', { prompt: '提示' }), '提示'],
    ['another type: its title', node('i', 'image', { prompt: 'dog' }), '图片'],
    [
      'a whole document: a leading run',
      node('t', 'text', { content: '文'.repeat(800_000) }),
      '文'.repeat(ROW_LINE_MAX),
    ],
    [
      'no character cut in half',
      node('t', 'text', { content: '😀'.repeat(ROW_LINE_MAX + 5) }),
      '😀'.repeat(ROW_LINE_MAX),
    ],
  ])('second line: %s', (_name, n, line) => {
    expect(rowLine(n)).toBe(line);
  });

  // every shot carries the default title 镜头: its row names it by its number and its fields
  const shot = (metadata: Record<string, unknown>, title = '镜头') => ({ ...node('s', 'shot', metadata), title });
  test.each([
    ['its scene', shot({ shotNumber: 3, shotSceneName: '校门口', shotDialogue: '林夏奔跑' }), '镜头 03 · 校门口'],
    [
      'the first words of what happens',
      shot({ shotNumber: 12, shotDialogue: '红色的校门前  林夏奔跑,书包在身后甩动着,她回头大喊' }),
      '镜头 12 · 红色的校门前 林夏奔跑,书包在身',
    ],
    ['the prompt without dialogue', shot({ shotNumber: 2, prompt: '远山' }), '镜头 02 · 远山'],
    ['its number alone', shot({}), '镜头 01'],
    ['a blank title', shot({ shotNumber: 4 }, '  '), '镜头 04'],
    ["the user's own title", shot({ shotNumber: 5, shotSceneName: '教室' }, '开场'), '开场'],
  ])('a shot row names %s', (_what, n, title) => {
    expect(rowTitle(n)).toBe(title);
  });

  test('shot rows read apart; their second line is the framing', () => {
    const rows = [1, 2, 3].map((i) => rowTitle(shot({ shotNumber: i })));
    expect(new Set(rows).size).toBe(3);
    expect(rowLine(shot({ shotType: '特写', shotScene: '外景' }))).toBe('特写 · 外景');
    expect(rowLine(shot({}))).toBe('中景 · 内景');
  });

  // a drag rewrites node records on every frame; the rows change only with what they show
  const moved = (n: (typeof nodes)[number]) => ({ ...n, position: { x: n.position.x + 40, y: 7 }, width: 999 });
  const withMeta = (i: number, patch: Record<string, unknown>) =>
    nodes.map((n, j) => (j === i ? { ...n, metadata: { ...n.metadata, ...patch } } : n));
  test.each([
    ['moved and resized nodes', nodes.map(moved), true],
    ['another key of the metadata', withMeta(1, { naturalWidth: 640 }), true],
    ['a new title', nodes.map((n, i) => (i === 2 ? { ...n, title: 'CAT' } : n)), false],
    ['a new content', withMeta(0, { content: 'A Cat naps' }), false],
    ['a new prompt', withMeta(1, { prompt: 'bird' }), false],
    ['a new status', withMeta(1, { status: 'loading' }), false],
    ['a renumbered shot', withMeta(1, { shotNumber: 4 }), false],
    ['a new scene of a shot', withMeta(1, { shotSceneName: '教室' }), false],
    ['a new type', nodes.map((n, i) => (i === 0 ? { ...n, type: 'image' } : n)), false],
    ['another order', [nodes[1], nodes[0], nodes[2]], false],
    ['one node fewer', nodes.slice(1), false],
  ])('listing after %s: the same rows %s', (_what, next, same) => {
    expect(sameListing(nodes, next)).toBe(same);
  });

  const asset = (id: string, title: string, tags: string[]): Asset => ({
    id,
    title,
    tags,
    kind: 'image',
    data: {},
    coverUrl: '',
    source: '',
    cloudId: '',
    createdAt: '',
    updatedAt: '',
  });
  test('assets by title and tags; chips are the first 20 distinct tags', () => {
    const list = [
      asset('1', 'Red Car', ['车']),
      asset('2', 'x', ['红色', '车']),
      ...Array.from({ length: 25 }, (_, i) => asset(`t${i}`, 't', [`tag${i}`])),
    ];
    expect(assetRows(list, '红色', null).map((a) => a.id)).toEqual(['2']);
    expect(assetRows(list, 'red', '车').map((a) => a.id)).toEqual(['1']);
    expect(tagChips(list)).toHaveLength(20);
    expect(tagChips(list).slice(0, 3)).toEqual(['车', '红色', 'tag0']);
  });
});

describe('row icons', () => {
  test.each([
    ['image', 'image'],
    ['video', 'video'],
    ['audio', 'audio'],
    ['text', 'text'],
    ['config', 'config'],
    ['group', 'group'],
    ['character', 'file'],
    ['shot', 'file'],
    ['plugin:weather', 'file'],
    ['', 'file'],
  ])('a %s node shows the %s icon', (type, icon) => {
    expect(rowIcon(type)).toBe(icon);
  });
});

describe('the element list draws the rows in view', () => {
  // rows 52 high, the list 120 pixels into its scroller, 8 rows drawn beyond each edge
  test.each<[string, number, number, number, { first: number; end: number }]>([
    ['at the top', 0, 600, 10000, { first: 0, end: 18 }],
    ['scrolled into the list', 120 + 52 * 100, 600, 10000, { first: 92, end: 120 }],
    ['at the end', 120 + 52 * 9990, 600, 10000, { first: 9982, end: 10000 }],
    ['a short list', 0, 600, 5, { first: 0, end: 5 }],
    ['not laid out yet', 0, 0, 10000, { first: 0, end: 40 }],
    ['an empty list', 0, 600, 0, { first: 0, end: 0 }],
  ])('%s', (_what, scrollTop, viewHeight, count, want) => {
    expect(visibleRows(scrollTop, viewHeight, 120, 52, count)).toEqual(want);
  });
});
