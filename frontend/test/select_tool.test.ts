import { describe, expect, test, vi } from 'vitest';
import '../src/canvas';
import type { CanvasNode, Viewport } from '../src/canvas/types';
import { LiveGesture } from '../src/canvas/surface/live_gesture';
import { SelectTool, type ToolEnv } from '../src/editor/tools/select_tool';

const node = (
  id: string,
  type: string,
  x: number,
  y: number,
  width = 100,
  height = 100,
  metadata: Record<string, unknown> = {},
): CanvasNode => ({ id, type, title: id, position: { x, y }, width, height, metadata });

const none = { shiftKey: false, ctrlKey: false, metaKey: false };
const shift = { ...none, shiftKey: true };
const ctrl = { ...none, ctrlKey: true };

// A page without React: frames run when the test says so; the surface sits at the origin.
function setup(list: CanvasNode[], viewport: Viewport = { x: 0, y: 0, k: 1 }, selected: string[] = []) {
  let nodes = list;
  let selection: ReadonlySet<string> = new Set(selected);
  const frames = new Map<number, () => void>();
  let seq = 0;
  const writes: CanvasNode[][] = [];
  const calls = {
    setDragging: vi.fn(),
    click: vi.fn(),
    connect: vi.fn(),
    openCreateMenu: vi.fn(),
  };
  const live = new LiveGesture();
  const env: ToolEnv = {
    live,
    nodes: () => nodes,
    viewport: () => viewport,
    selection: () => selection,
    hidden: () => new Set(),
    toWorld: (x, y) => ({ x: (x - viewport.x) / viewport.k, y: (y - viewport.y) / viewport.k }),
    setNodes: (u) => {
      nodes = u(nodes);
      writes.push(nodes);
    },
    setSelection: (s) => {
      selection = s;
    },
    ...calls,
    changed: () => undefined,
    frame: (run) => {
      frames.set(++seq, run);
      return seq;
    },
    cancelFrame: (id) => frames.delete(id),
  };
  const runFrames = () => {
    const list = [...frames.values()];
    frames.clear();
    list.forEach((f) => f());
  };
  const tool = new SelectTool(env);
  return {
    tool,
    env,
    live,
    calls,
    writes,
    runFrames,
    pending: () => frames.size,
    nodes: () => nodes,
    selection: () => [...selection].sort(),
    pos: (id: string) => nodes.find((n) => n.id === id)!.position,
  };
}

describe('select tool: presses on nodes', () => {
  test.each([
    ['a plain press selects the node alone', [], none, ['a']],
    ['a press on a selected node keeps a multi-selection', ['a', 'b'], none, ['a', 'b']],
    ['Shift adds a node', ['b'], shift, ['a', 'b']],
    ['Ctrl takes a selected node out', ['a', 'b'], ctrl, ['b']],
  ])('%s', (_w, before, mods, after) => {
    const t = setup([node('a', 'image', 0, 0), node('b', 'image', 300, 0)], undefined, before);
    t.tool.pressNode('a', 50, 50, mods);
    expect(t.selection()).toEqual(after);
  });

  test.each([
    ['a 2-pixel jitter is a click', 2, true],
    ['3 pixels is still a click', 3, true],
    ['a 4-pixel move is a drag', 4, false],
  ])('%s', (_w, d, click) => {
    const t = setup([node('a', 'image', 0, 0)]);
    t.tool.pressNode('a', 50, 50, none);
    t.tool.move(50 + d, 50 - d);
    t.runFrames();
    t.tool.release(50 + d, 50 - d);
    expect(t.calls.click).toHaveBeenCalledTimes(click ? 1 : 0);
    expect(t.pos('a')).toEqual(click ? { x: 0, y: 0 } : { x: d, y: -d });
    expect(t.calls.setDragging).toHaveBeenCalledTimes(click ? 0 : 2);
  });

  test('a drag shows the client delta over k once a frame and writes the positions once, at the drop', () => {
    const t = setup([node('a', 'image', 10, 10), node('b', 'image', 500, 10)], { x: 0, y: 0, k: 0.5 });
    t.tool.pressNode('a', 100, 100, none);
    for (let i = 1; i <= 5; i++) t.tool.move(100 + 10 * i, 100);
    expect(t.pending()).toBe(1);
    expect(t.calls.setDragging).toHaveBeenLastCalledWith(true);
    t.runFrames();
    expect(t.live.delta()).toEqual({ x: 100, y: 0 });
    t.tool.move(160, 120);
    t.runFrames();
    expect(t.live.delta()).toEqual({ x: 120, y: 40 });
    expect(t.writes).toHaveLength(0);
    expect(t.pos('a')).toEqual({ x: 10, y: 10 });
    t.tool.move(200, 140);
    t.tool.release(200, 140);
    expect(t.pending()).toBe(0);
    expect(t.writes).toHaveLength(1);
    expect(t.pos('a')).toEqual({ x: 210, y: 90 });
    expect(t.pos('b')).toEqual({ x: 500, y: 10 });
    expect(t.live.delta()).toEqual({ x: 0, y: 0 });
    expect(t.calls.setDragging).toHaveBeenLastCalledWith(false);
  });

  test('a pointer cancel leaves the last frame and ends dragging without regrouping', () => {
    const group = node('g', 'group', 0, 0, 600, 400);
    const t = setup([group, node('a', 'image', 1000, 0)]);
    t.tool.pressNode('a', 1050, 50, none);
    t.tool.move(500, 50);
    t.runFrames();
    t.tool.move(10, 50);
    expect(t.pos('a')).toEqual({ x: 1000, y: 0 });
    t.tool.cancel();
    expect(t.writes).toHaveLength(1);
    expect(t.pos('a')).toEqual({ x: 450, y: 0 });
    expect(t.nodes()[1].metadata.groupId).toBeUndefined();
    expect(t.calls.setDragging).toHaveBeenLastCalledWith(false);
    expect(t.pending()).toBe(0);
  });

  test.each([
    ['into a group: pushed inside its inner box', 'outside', 'g'],
    ['out of a group: membership cleared', 'inside', undefined],
  ])('dropping %s', (_w, from, groupId) => {
    const group = node('g', 'group', 0, 0, 600, 400);
    const member =
      from === 'inside' ? node('a', 'image', 50, 50, 100, 100, { groupId: 'g' }) : node('a', 'image', 900, 0);
    const t = setup([group, member]);
    const start = from === 'inside' ? { x: 100, y: 100 } : { x: 950, y: 50 };
    const end = from === 'inside' ? { x: 1100, y: 100 } : { x: 5, y: 5 };
    t.tool.pressNode('a', start.x, start.y, none);
    t.tool.move(end.x, end.y);
    t.tool.release(end.x, end.y);
    const a = t.nodes().find((n) => n.id === 'a')!;
    expect(a.metadata.groupId).toBe(groupId);
    if (groupId) expect(a.position).toEqual({ x: 24, y: 24 });
  });

  test('dragging a group carries its members and batch children of moving roots', () => {
    const t = setup([
      node('g', 'group', 0, 0, 600, 400),
      node('a', 'image', 50, 50, 100, 100, { groupId: 'g', isBatchRoot: true, batchChildIds: ['c'] }),
      node('c', 'image', 2000, 0, 100, 100, { batchRootId: 'a' }),
      node('x', 'image', 3000, 0),
    ]);
    t.tool.pressNode('g', 5, 5, none);
    t.tool.move(105, 55);
    t.tool.release(105, 55);
    expect([t.pos('g'), t.pos('a'), t.pos('c'), t.pos('x')]).toEqual([
      { x: 100, y: 50 },
      { x: 150, y: 100 },
      { x: 2100, y: 50 },
      { x: 3000, y: 0 },
    ]);
    expect(t.calls.click).not.toHaveBeenCalled();
  });
});

describe('select tool: marquee, resize, connections', () => {
  test.each([
    ['a plain marquee replaces the selection', none, ['b', 'c']],
    ['Shift adds to it', shift, ['a', 'b', 'c']],
    ['Ctrl adds to it', ctrl, ['a', 'b', 'c']],
  ])('%s', (_w, mods, after) => {
    const t = setup(
      [node('a', 'image', 0, 0), node('b', 'image', 300, 0), node('c', 'image', 500, 0)],
      { x: 0, y: 0, k: 1 },
      ['a'],
    );
    t.tool.pressEmpty(250, -50, mods);
    t.tool.move(520, 20);
    t.runFrames();
    // each move shows the nodes swept beyond the start selection; the selection is written at
    // the release
    expect([...t.live.sweptNow()].sort()).toEqual(['b', 'c']);
    expect(t.selection()).toEqual(mods === none ? [] : ['a']);
    t.tool.move(320, 20);
    t.runFrames();
    expect([...t.live.sweptNow()]).toEqual(['b']);
    t.tool.move(520, 20);
    t.tool.release(520, 20);
    expect(t.selection()).toEqual(after);
    expect(t.live.sweptNow().size).toBe(0);
    expect(t.live.box()).toBeNull();
    expect(t.tool.busy).toBe(false);
  });

  test('resizing an audio node stops at its own default height', () => {
    const t = setup([node('s', 'audio', 0, 0, 340, 120)]);
    t.tool.pressCorner('s', 'se', 340, 120);
    t.tool.move(100, 20);
    t.runFrames();
    t.tool.release(100, 20);
    const s = t.nodes()[0];
    expect([s.width, s.height]).toEqual([220, 120]);
    expect(t.calls.setDragging).toHaveBeenLastCalledWith(false);
  });

  test('a resize shows its box once a frame and writes the size once, at the release', () => {
    const t = setup([node('a', 'text', 100, 100, 300, 200), node('b', 'text', 600, 100)], { x: 0, y: 0, k: 0.5 });
    // the nw corner of a at k 0.5 sits at (50, 50) on the screen
    t.tool.pressCorner('a', 'nw', 50, 50);
    for (let i = 1; i <= 4; i++) t.tool.move(50 - 10 * i, 50 - 5 * i);
    expect(t.pending()).toBe(1);
    t.runFrames();
    expect(t.live.resizedBox('a')).toEqual({ x: 20, y: 60, width: 380, height: 240 });
    expect(t.live.resizedBox('b')).toBeUndefined();
    t.tool.move(60, 70);
    t.runFrames();
    expect(t.live.resizedBox('a')).toEqual({ x: 120, y: 140, width: 280, height: 160 });
    expect(t.writes).toHaveLength(0);
    t.tool.move(0, 0);
    t.tool.release(0, 0);
    expect(t.pending()).toBe(0);
    expect(t.writes).toHaveLength(1);
    const a = t.nodes()[0];
    expect([a.position, a.width, a.height]).toEqual([{ x: 0, y: 0 }, 400, 300]);
    expect(t.live.resizedBox('a')).toBeUndefined();
    expect(t.calls.setDragging.mock.calls).toEqual([[true], [false]]);
  });

  test.each([
    ['a cancel keeps the box the last frame showed', true, 1, 360],
    ['a cancel before any frame showed a box writes nothing', false, 0, 300],
  ])('%s', (_w, frame, writes, width) => {
    const t = setup([node('a', 'text', 0, 0, 300, 200)]);
    t.tool.pressCorner('a', 'se', 300, 200);
    t.tool.move(360, 200);
    if (frame) t.runFrames();
    t.tool.move(500, 200);
    t.tool.cancel();
    expect(t.writes).toHaveLength(writes);
    expect(t.nodes()[0].width).toBe(width);
    expect(t.calls.setDragging).toHaveBeenLastCalledWith(false);
    expect(t.pending()).toBe(0);
  });

  test.each([
    ['onto a node connects', 450, 50, 'connect'],
    ['far from nodes opens the create menu', 2000, 2000, 'menu'],
    ['just outside a config node it may not reach makes nothing', 310, 50, 'nothing'],
  ])('a port drag dropped %s', (_w, x, y, outcome) => {
    const other = outcome === 'nothing' ? 'config' : 'image';
    const t = setup([node('a', 'config', 0, 0), node('b', other, 320, 0, 200, 100)]);
    t.tool.pressPort('a', outcome === 'nothing' ? 'source' : 'target', 0, 50);
    t.tool.move(x, y);
    t.tool.release(x, y);
    expect(t.calls.connect).toHaveBeenCalledTimes(outcome === 'connect' ? 1 : 0);
    expect(t.calls.openCreateMenu).toHaveBeenCalledTimes(outcome === 'menu' ? 1 : 0);
    if (outcome === 'menu')
      expect(t.calls.openCreateMenu).toHaveBeenCalledWith({ nodeId: 'a', handle: 'target' }, { x: 2000, y: 2000 });
  });

  // a shot card takes the drop first, wherever on it, even where no drop target is found
  test.each([
    ['taken by a card: nothing else', true, 0, 0],
    ['not taken: the menu as before', false, 0, 1],
  ])('a port drag released where the editor is asked first, %s', (_w, taken, connects, menus) => {
    const t = setup([node('a', 'image', 0, 0)]);
    const dropOnCard = vi.fn(() => taken);
    const tool = new SelectTool({ ...t.env, dropOnCard });
    tool.pressPort('a', 'source', 300, 50);
    tool.move(2000, 2000);
    tool.release(2000, 2000);
    expect(dropOnCard).toHaveBeenCalledWith({ nodeId: 'a', handle: 'source' }, 2000, 2000);
    expect(t.calls.connect).toHaveBeenCalledTimes(connects);
    expect(t.calls.openCreateMenu).toHaveBeenCalledTimes(menus);
  });
});
