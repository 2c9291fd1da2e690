import { describe, expect, test, vi } from 'vitest';
import '../src/canvas';
import type { CanvasNode, Connection } from '../src/canvas/types';
import {
  CANNOT_CONNECT,
  CONFIG_CANNOT_CONNECT,
  connectByHand,
  copyMetadata,
  createConnected,
  deleteNodes,
} from '../src/editor/actions/commands';
import { actionForKey, runAction, type ActionContext, RENAME_TITLE } from '../src/editor/actions/registry';

const node = (
  id: string,
  type: string,
  x: number,
  y: number,
  metadata: Record<string, unknown> = {},
  title = id,
): CanvasNode => ({ id, type, title, position: { x, y }, width: 100, height: 100, metadata });

// The editor's working copy in plain variables.
function editor(nodes: CanvasNode[], connections: Connection[] = [], selected: string[] = []) {
  const s = { nodes, connections, selection: new Set(selected) as ReadonlySet<string>, panel: null as string | null };
  const ctx: ActionContext = {
    nodes: () => s.nodes,
    connections: () => s.connections,
    selection: () => s.selection,
    selectedConnection: () => null,
    hidden: () => new Set(),
    viewCentre: () => ({ x: 5000, y: 5000 }),
    clipboard: { current: null },
    setNodes: (l) => (s.nodes = l),
    setConnections: (l) => (s.connections = l),
    select: (ids) => (s.selection = new Set(ids)),
    openPanel: (id) => (s.panel = id),
    closePanel: () => (s.panel = null),
    escape: () => (s.selection = new Set()),
    forget: vi.fn(),
    deleteConnection: vi.fn(),
    undo: vi.fn(),
    redo: vi.fn(),
    prompt: vi.fn(() => Promise.resolve('  新名字 ')),
    configDefaults: () => ({ model: 'm', size: '1:1', count: 1 }),
  };
  const prompt = vi.fn(() => Promise.resolve<string | null>('  新名字 '));
  ctx.prompt = prompt;
  return {
    s,
    ctx,
    prompt,
    run: (id: string, arg?: unknown) => void runAction(ctx, id, arg),
    runAsync: (id: string, arg?: unknown) => Promise.resolve(runAction(ctx, id, arg)),
  };
}

const byId = (list: CanvasNode[], id: string) => list.find((n) => n.id === id)!;

describe('copy, paste and duplicate', () => {
  test('a paste copies ids, titles, offset, groups and only the inner connection; a second paste keeps " Copy"', () => {
    const e = editor(
      [
        node('g', 'group', 0, 0),
        node('a', 'image', 20, 20, { groupId: 'g', status: 'loading', runState: 'running' }),
        node('b', 'text', 200, 0, {}, 'b Copy'),
        node('x', 'image', 900, 900),
      ],
      [
        { id: 'c1', fromNodeId: 'a', toNodeId: 'b' },
        { id: 'c2', fromNodeId: 'x', toNodeId: 'b' },
      ],
      ['g', 'a', 'b'],
    );
    e.run('copy');
    e.run('paste');
    const pasted = e.s.nodes.slice(4);
    expect(pasted.map((n) => n.id)).toEqual([
      expect.stringMatching(/^group-\d+-0-[0-9a-z]{5}$/),
      expect.stringMatching(/^image-\d+-1-[0-9a-z]{5}$/),
      expect.stringMatching(/^text-\d+-2-[0-9a-z]{5}$/),
    ]);
    expect(pasted.map((n) => n.title)).toEqual(['g Copy', 'a Copy', 'b Copy']);
    const [g, a, b] = pasted;
    expect(a.metadata.groupId).toBe(g.id);
    expect(a.metadata.status).toBeUndefined();
    expect(a.metadata.runState).toBeUndefined();
    expect(g.position.x + 150).toBe(5000);
    expect(a.position.x - g.position.x).toBe(20);
    const added = e.s.connections.slice(2);
    expect(added.map((c) => [c.fromNodeId, c.toNodeId])).toEqual([[a.id, b.id]]);
    expect(added[0].id).toMatch(/^conn-\d+-0-[0-9a-z]{5}$/);
    expect([...e.s.selection]).toEqual(pasted.map((n) => n.id));
    expect(e.s.panel).toBeNull();
  });

  test('pasting group members without the group leaves them ungrouped; an empty clipboard pastes nothing', () => {
    const e = editor([node('g', 'group', 0, 0), node('a', 'image', 20, 20, { groupId: 'g' })], [], ['a']);
    e.run('paste');
    expect(e.s.nodes).toHaveLength(2);
    e.run('copy');
    e.run('paste');
    expect(e.s.nodes[2].metadata.groupId).toBeUndefined();
    expect(e.s.panel).toBe(e.s.nodes[2].id);
  });

  test.each([
    ['one node: a plain id, +36, same group, no connections', ['a'], 1, 0],
    ['several: pasted ids at +36 with their inner connection', ['a', 'b'], 2, 1],
  ])('Mod+D duplicates %s; the clipboard stays', (_w, sel, made, conns) => {
    const e = editor(
      [node('g', 'group', -100, -100), node('a', 'image', 0, 0, { groupId: 'g' }), node('b', 'image', 300, 0)],
      [{ id: 'c', fromNodeId: 'a', toNodeId: 'b' }],
      sel,
    );
    e.ctx.clipboard.current = null;
    e.run('duplicate');
    const copies = e.s.nodes.slice(3);
    expect(copies).toHaveLength(made);
    expect(copies[0].position).toEqual({ x: 36, y: 36 });
    expect(copies[0].title).toBe('a Copy');
    expect(copies[0].metadata.groupId).toBe(made === 1 ? 'g' : undefined);
    expect(copies[0].id).toMatch(made === 1 ? /^image-\d+-[0-9a-z]{5}$/ : /^image-\d+-0-[0-9a-z]{5}$/);
    expect(e.s.connections.length - 1).toBe(conns);
    expect(e.ctx.clipboard.current).toBeNull();
  });

  test.each([
    ['a child copied without its root loses the link', ['c1'], { batchRootId: undefined }],
    [
      'a root copied without children is a plain image',
      ['r'],
      { batchChildIds: undefined, isBatchRoot: undefined, primaryImageId: undefined },
    ],
  ])('%s', (_w, ids, expected) => {
    const m = {
      r: { isBatchRoot: true, batchChildIds: ['c1', 'c2'], primaryImageId: 'c1', imageBatchExpanded: true },
      c1: { batchRootId: 'r' },
    };
    const renamed = new Map(ids.map((id) => [id, `${id}-new`]));
    const out = copyMetadata(m[ids[0] as 'r' | 'c1'], renamed);
    for (const [k, v] of Object.entries(expected)) expect(out[k]).toBe(v);
  });

  test('a root copied with one child keeps the link to that copy only', () => {
    const out = copyMetadata(
      { isBatchRoot: true, batchChildIds: ['c1', 'c2'], primaryImageId: 'c2' },
      new Map([
        ['r', 'R'],
        ['c1', 'C1'],
      ]),
    );
    expect(out).toEqual({ isBatchRoot: true, batchChildIds: ['C1'] });
  });
});

describe('delete, group and ungroup', () => {
  test('deleting the primary child of a batch shows the next one; a root takes its children; groups free members', () => {
    const nodes = [
      node('g', 'group', 0, 0),
      node('r', 'image', 0, 0, { isBatchRoot: true, batchChildIds: ['c1', 'c2'], primaryImageId: 'c1', groupId: 'g' }),
      node('c1', 'image', 0, 0, { batchRootId: 'r', content: 'one' }),
      node('c2', 'image', 0, 0, { batchRootId: 'r', content: 'two', naturalWidth: 7 }),
    ];
    const conns = [{ id: 'k', fromNodeId: 'c1', toNodeId: 'r' }];
    const one = deleteNodes(['c1', 'g'], nodes, conns);
    const r = byId(one.nodes, 'r');
    expect(r.metadata).toMatchObject({ batchChildIds: ['c2'], primaryImageId: 'c2', content: 'two', naturalWidth: 7 });
    expect(r.metadata.groupId).toBeUndefined();
    expect(one.connections).toEqual([]);
    expect(deleteNodes(['r'], nodes, conns).nodes.map((n) => n.id)).toEqual(['g']);
  });

  test('Mod+G groups the selection in a box grown by 24, selects the group and closes the open panel; Mod+Shift+G removes it', () => {
    const e = editor([node('a', 'image', 0, 0), node('b', 'image', 200, 50)], [], ['a', 'b']);
    e.s.panel = 'b';
    e.run('group');
    expect(e.s.panel).toBeNull();
    const g = e.s.nodes[0];
    expect(g.type).toBe('group');
    expect([g.position, g.width, g.height]).toEqual([{ x: -24, y: -24 }, 348, 198]);
    expect(e.s.nodes.slice(1).map((n) => n.metadata.groupId)).toEqual([g.id, g.id]);
    expect([...e.s.selection]).toEqual([g.id]);
    e.run('ungroup');
    expect(e.s.nodes.map((n) => [n.id, n.metadata.groupId])).toEqual([
      ['a', undefined],
      ['b', undefined],
    ]);
  });

  test('rename asks with the current title and keeps a blank answer out', async () => {
    const e = editor([node('a', 'image', 0, 0, {}, '旧')]);
    await e.runAsync('rename', 'a');
    expect(e.prompt).toHaveBeenCalledWith(RENAME_TITLE, '旧', expect.any(String));
    expect(e.s.nodes[0].title).toBe('新名字');
    e.prompt.mockImplementation(() => Promise.resolve('   '));
    await e.runAsync('rename', 'a');
    expect(e.s.nodes[0].title).toBe('新名字');
  });

  test('adding a node from the tool bar places it free of others and opens panels by type', () => {
    const e = editor([node('a', 'image', 4950, 4950)]);
    e.run('addNode', { type: 'image' });
    const n = e.s.nodes[1];
    expect(n.position).not.toEqual({ x: 5000 - 170, y: 5000 - 120 });
    expect(e.s.panel).toBe(n.id);
    e.run('addNode', { type: 'text', point: { x: 0, y: 0 } });
    expect(e.s.panel).toBe(n.id);
    e.run('addNode', { type: 'config' });
    expect(e.s.nodes[3].metadata).toMatchObject({ model: 'm', size: '1:1', count: 1 });
  });
});

describe('connecting by hand', () => {
  const nodes = [node('c1', 'config', 0, 0), node('c2', 'config', 300, 0), node('i', 'image', 0, 300)];
  test.each([
    ['config to config is refused', 'c1', 'source', 'c2', { refused: CANNOT_CONNECT }],
    ['an image onto a config feeds it', 'i', 'source', 'c1', { fromNodeId: 'i', toNodeId: 'c1' }],
    ['from a config input onto an image', 'c1', 'target', 'i', { fromNodeId: 'i', toNodeId: 'c1' }],
    ['the node itself makes nothing', 'i', 'source', 'i', null],
  ])('%s', (_w, from, handle, to, want) => {
    const r = connectByHand({ nodeId: from, handle: handle as 'source' }, to, nodes, [], 1000);
    if (want && 'fromNodeId' in want) expect(r).toEqual({ connection: { id: 'conn-1000', ...want } });
    else expect(r).toEqual(want);
  });

  test('an existing pair is not drawn twice; the create menu refuses a config for a config', () => {
    expect(
      connectByHand({ nodeId: 'i', handle: 'source' }, 'c1', nodes, [{ id: 'x', fromNodeId: 'i', toNodeId: 'c1' }]),
    ).toBe(null);
    expect(createConnected({ nodeId: 'c1', handle: 'target' }, 'config', { x: 0, y: 0 }, nodes)).toEqual({
      refused: CONFIG_CANNOT_CONNECT,
    });
    const made = createConnected({ nodeId: 'i', handle: 'source' }, 'video', { x: 500, y: 500 }, nodes);
    expect('node' in made && made.connection.fromNodeId === 'i' && made.connection.toNodeId === made.node.id).toBe(
      true,
    );
  });
});

describe('keys', () => {
  const key = (k: string, o: Partial<KeyboardEventInit> = {}, target: EventTarget | null = document.body) => ({
    key: k,
    ctrlKey: false,
    metaKey: false,
    shiftKey: false,
    altKey: false,
    ...o,
    target,
  });
  test.each([
    [key('z', { ctrlKey: true }), 'undo'],
    [key('Z', { metaKey: true, shiftKey: true }), 'redo'],
    [key('y', { ctrlKey: true }), 'redo'],
    [key('a', { ctrlKey: true }), 'selectAll'],
    [key('d', { metaKey: true }), 'duplicate'],
    [key('g', { ctrlKey: true }), 'group'],
    [key('G', { ctrlKey: true, shiftKey: true }), 'ungroup'],
    [key('Delete'), 'delete'],
    [key('Backspace'), 'delete'],
    [key('Escape'), 'escape'],
    [key('c', { ctrlKey: true, altKey: true }), undefined],
    [key('d'), undefined],
  ])('%j runs %s', (e, id) => {
    expect(actionForKey(e)?.id).toBe(id);
  });

  test('fields, marked areas and a page text selection keep their keys', () => {
    const input = document.createElement('input');
    const area = document.createElement('div');
    area.setAttribute('data-canvas-shortcuts-ignore', '');
    const inner = document.createElement('span');
    area.append(inner);
    expect(actionForKey(key('Delete', {}, input))).toBeUndefined();
    expect(actionForKey(key('c', { ctrlKey: true }, inner))).toBeUndefined();
    expect(actionForKey(key('c', { ctrlKey: true }), true)).toBeUndefined();
    expect(actionForKey(key('c', { ctrlKey: true }))?.id).toBe('copy');
  });
});
