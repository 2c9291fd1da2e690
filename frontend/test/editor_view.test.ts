import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { CanvasNode, Viewport } from '../src/canvas/types';
import '../src/canvas';
import {
  drawnConnections,
  drawnNodes,
  drawnRegion,
  fitView,
  hiddenBatchChildren,
  nodesForRegion,
  regionHolds,
  sameOrNext,
} from '../src/editor/geometry';
import { EditHistory } from '../src/editor/edit_history';
import {
  focusViewport,
  interpolateViewport,
  screenToWorld,
  viewCentre,
  zoomAtCentre,
} from '../src/editor/view_helpers';
import { RunningRegistry } from '../src/editor/running_registry';
import { act, renderHook } from '@testing-library/react';
import { EditorController } from '../src/editor/editor_controller';
import { DRAWN_REST_MS, useDrawn } from '../src/editor/use_drawn';

const node = (
  id: string,
  x: number,
  y: number,
  width = 100,
  height = 100,
  metadata: Record<string, unknown> = {},
): CanvasNode => ({
  id,
  type: 'image',
  title: id,
  position: { x, y },
  width,
  height,
  metadata,
});

describe('fit view', () => {
  const size = { width: 1160, height: 660 };
  test.each([
    ['no nodes', [], size, { x: 580, y: 330, k: 1 }],
    ['no width', [node('a', 0, 0)], { width: 0, height: 600 }, { x: 0, y: 300, k: 1 }],
    // one small node: never zoomed in beyond 1, centred
    ['one node', [node('a', 0, 0)], size, { x: 530, y: 280, k: 1 }],
    // 2000 x 500 box: (1160-160)/2000 = 0.5
    [
      'wide box',
      [node('a', 0, 0, 1000, 500), node('b', 1000, 0, 1000, 500)],
      size,
      { x: 580 - 1000 * 0.5, y: 330 - 250 * 0.5, k: 0.5 },
    ],
    // far apart: clamped at 0.05
    ['huge box', [node('a', 0, 0), node('b', 1e6, 0)], size, { x: 580 - 500050 * 0.05, y: 330 - 50 * 0.05, k: 0.05 }],
  ] as const)('%s', (_n, nodes, s, want) => {
    const v = fitView(nodes, s);
    expect(v.k).toBeCloseTo(want.k, 10);
    expect(v.x).toBeCloseTo(want.x, 6);
    expect(v.y).toBeCloseTo(want.y, 6);
  });

  test('hidden batch children do not count; non-finite boxes draw as defaults', () => {
    const nodes = [
      node('root', 0, 0, 100, 100, { isBatchRoot: true }),
      node('child', 5000, 5000, 100, 100, { batchRootId: 'root' }),
      { ...node('bad', Number.NaN, 0), width: Number.POSITIVE_INFINITY },
    ];
    const hidden = hiddenBatchChildren(nodes);
    expect([...hidden]).toEqual(['child']);
    // the bad node is drawn at x 0 with the image default width 340: the box is 340 x 100
    const v = fitView(nodes, { width: 1160, height: 660 }, hidden);
    expect(v).toEqual({ x: 580 - 170, y: 330 - 50, k: 1 });
  });

  test('an expanded batch shows its children', () => {
    const nodes = [
      node('root', 0, 0, 100, 100, { imageBatchExpanded: true }),
      node('child', 200, 0, 100, 100, { batchRootId: 'root' }),
    ];
    expect(hiddenBatchChildren(nodes).size).toBe(0);
    expect(hiddenBatchChildren([node('child', 0, 0, 1, 1, { batchRootId: 'gone' })]).size).toBe(0);
  });
});

describe('drawn nodes', () => {
  // the view at k 1 over 1000 x 500 shows world -280..1280 x -280..780
  const v = { x: 0, y: 0, k: 1 };
  const size = { width: 1000, height: 500 };
  test.each([
    ['inside', node('a', 10, 10), true],
    ['within the margin', node('a', -370, 10), true],
    ['touching the margin edge', node('a', -380, 10), false],
    ['far right', node('a', 1280, 10), false],
    ['below', node('a', 10, 779), true],
    ['below, past the margin', node('a', 10, 780), false],
  ] as const)('%s', (_n, n, want) => {
    expect(drawnNodes([n], v, size, new Set()).length).toBe(want ? 1 : 0);
  });

  test('the rectangle follows pan and zoom; hidden children never draw', () => {
    const far = node('far', 5000, 0);
    expect(drawnNodes([far], { x: -5000, y: 0, k: 1 }, size, new Set())).toEqual([far]);
    expect(drawnNodes([far], { x: 0, y: 0, k: 0.2 }, size, new Set())).toEqual([far]);
    expect(drawnNodes([far], { x: -5000, y: 0, k: 1 }, size, new Set(['far']))).toEqual([]);
  });
});

describe('mounted nodes stay near the view', () => {
  const size = { width: 1000, height: 500 };
  // 300 units right of the drawn area at k 1 (margin 280), within the kept 640
  const near = node('near', 1000 + 280 + 300, 10);
  const far = node('far', 1000 + 700, 10);
  test.each([
    ['a node that was mounted stays while near', new Set(['near']), [near], ['near']],
    ['a node that was not is not mounted', new Set(['x']), [near], []],
    ['a mounted node far away goes', new Set(['far']), [far], []],
  ])('%s', (_name, kept, list, want) => {
    expect(drawnNodes(list, { x: 0, y: 0, k: 1 }, size, new Set(), kept).map((n) => n.id)).toEqual(want);
  });

  test('the kept distance is in screen pixels: far out it covers more of the plane', () => {
    const n = node('n', 1000 / 0.1 + 280 + 5000, 10);
    expect(drawnNodes([n], { x: 0, y: 0, k: 0.1 }, size, new Set(), new Set(['n']))).toEqual([n]);
    expect(drawnNodes([n], { x: 0, y: 0, k: 0.1 }, size, new Set())).toEqual([]);
  });
});

describe('the region a drawn list is made for', () => {
  const size = { width: 1000, height: 500 };
  const v = { x: 0, y: 0, k: 1 };
  // the drawn rectangle reaches 280 beyond the view, the region 200 pixels further
  test.each([
    ['the same view', v, true],
    ['panned 150 pixels', { x: -150, y: 120, k: 1 }, true],
    ['panned 250 pixels', { x: -250, y: 0, k: 1 }, false],
    ['zoomed in a little about the centre', { x: -50, y: -25, k: 1.1 }, true],
    ['zoomed in twice', { x: -500, y: -250, k: 2 }, false],
    ['zoomed out a little', { x: 50, y: 25, k: 0.9 }, true],
    ['zoomed out to half', { x: 250, y: 125, k: 0.5 }, false],
  ])('%s: the list holds %s', (_what, next, want) => {
    expect(regionHolds(drawnRegion(v, size), next, size)).toBe(want);
  });

  test('a region whose list holds every node holds for any pan and zoom out, not a zoom in', () => {
    const whole = { ...drawnRegion(v, size), whole: true };
    expect(regionHolds(whole, { x: 5000, y: -3000, k: 0.5 }, size)).toBe(true);
    expect(regionHolds(whole, { x: 0, y: 0, k: 2 }, size)).toBe(false);
  });

  test('while it holds, every node the view draws is in the list made for it', () => {
    const nodes = Array.from({ length: 400 }, (_, i) =>
      node(`n${i}`, (i % 20) * 150 - 1000, Math.floor(i / 20) * 120 - 800),
    );
    const region = drawnRegion(v, size);
    const list = new Set(nodesForRegion(nodes, region, v, size, new Set()).map((n) => n.id));
    for (let dx = -200; dx <= 200; dx += 40)
      for (let dy = -200; dy <= 200; dy += 40) {
        const moved = { x: dx, y: dy, k: 1 };
        if (!regionHolds(region, moved, size)) continue;
        for (const n of drawnNodes(nodes, moved, size, new Set())) expect(list.has(n.id)).toBe(true);
      }
  });
});

describe('drawn connections', () => {
  const v = { x: 0, y: 0, k: 1 };
  const size = { width: 1000, height: 500 };
  const link = (from: string, to: string) => ({ id: `${from}-${to}`, fromNodeId: from, toNodeId: to });
  const nodes = [
    node('in', 10, 10),
    node('near', 300, 10),
    // both ends off the view, left and right, but the curve crosses it
    node('farLeft', -3000, 200),
    node('farRight', 4000, 200),
    // both ends off the view and the curve too
    node('below1', 0, 2000),
    node('below2', 600, 2000),
    node('child', 50, 50, 100, 100, { batchRootId: 'root' }),
  ];
  const byId = new Map(nodes.map((n) => [n.id, n]));
  test.each([
    ['both ends in view', link('in', 'near'), true],
    ['one end in view', link('in', 'farRight'), true],
    ['crossing the view with both ends outside', link('farLeft', 'farRight'), true],
    ['entirely outside', link('below1', 'below2'), false],
    ['to a hidden batch child', link('in', 'child'), false],
    ['to a missing node', link('in', 'gone'), false],
  ])('%s', (_name, c, want) => {
    expect(drawnConnections([c], byId, v, size, new Set(['child'])).length).toBe(want ? 1 : 0);
  });

  test('the same list while it holds the same connections', () => {
    const a = [link('in', 'near')];
    expect(sameOrNext(a, [...a])).toBe(a);
    const b = [link('in', 'farRight')];
    expect(sameOrNext(a, b)).toBe(b);
  });
});

describe('view helpers', () => {
  test('screen to world and the view centre', () => {
    expect(screenToWorld({ x: 300, y: 200 }, { x: 100, y: 50 }, { x: 20, y: 30, k: 2 })).toEqual({ x: 90, y: 60 });
    expect(viewCentre({ x: 100, y: 0, k: 0.5 }, { width: 800, height: 600 })).toEqual({ x: 600, y: 600 });
  });

  test('set zoom keeps the world point under the centre and clamps', () => {
    const size = { width: 800, height: 600 };
    const before = viewCentre({ x: 13, y: 7, k: 1 }, size);
    const v = zoomAtCentre({ x: 13, y: 7, k: 1 }, 2.5, size);
    expect(viewCentre(v, size).x).toBeCloseTo(before.x, 9);
    expect(viewCentre(v, size).y).toBeCloseTo(before.y, 9);
    expect(zoomAtCentre(v, 99, size).k).toBe(5);
    expect(zoomAtCentre(v, 0, size).k).toBe(0.05);
  });

  test('focus centres the node at 60 % of the surface, at most 1.5x', () => {
    const size = { width: 1000, height: 600 };
    expect(focusViewport(node('a', 0, 0, 100, 100), size)).toEqual({ x: 500 - 50 * 1.5, y: 300 - 50 * 1.5, k: 1.5 });
    const big = focusViewport(node('a', 100, 100, 1000, 200), size);
    expect(big.k).toBeCloseTo(0.6, 10);
    expect(big.x + 600 * big.k).toBeCloseTo(500, 9);
  });

  test('the focus animation eases out and ends on the target', () => {
    const a = { x: 0, y: 0, k: 1 };
    const b = { x: 100, y: -100, k: 2 };
    expect(interpolateViewport(a, b, 0)).toEqual(a);
    expect(interpolateViewport(a, b, 0.5).x).toBeCloseTo(87.5, 9);
    expect(interpolateViewport(a, b, 1.7)).toEqual(b);
  });
});

describe('edit history', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup() {
    let state = { v: 0 };
    const flags: Array<[boolean, boolean]> = [];
    const h = new EditHistory<{ v: number }>((u, r) => flags.push([u, r]));
    h.reset(state);
    const edit = (v: number) => {
      state = { v };
      h.changed(() => state);
    };
    const apply = (s: { v: number } | null) => {
      if (!s) return null;
      state = s;
      h.applied(s);
      return s.v;
    };
    return { h, edit, apply, flags, get: () => state };
  }

  test('changes 100 ms apart make one step, 300 ms apart two', () => {
    const a = setup();
    a.edit(1);
    vi.advanceTimersByTime(100);
    a.edit(2);
    vi.advanceTimersByTime(200);
    expect(a.apply(a.h.undo())).toBe(0);
    expect(a.h.canUndo).toBe(false);

    const b = setup();
    b.edit(1);
    vi.advanceTimersByTime(300);
    b.edit(2);
    vi.advanceTimersByTime(300);
    expect(b.apply(b.h.undo())).toBe(1);
    expect(b.apply(b.h.undo())).toBe(0);
  });

  test('51 edits keep the last 50', () => {
    const t = setup();
    for (let i = 1; i <= 51; i++) {
      t.edit(i);
      vi.advanceTimersByTime(200);
    }
    let steps = 0;
    let last: number | null = null;
    for (let s = t.h.undo(); s; s = t.h.undo()) {
      last = t.apply(s);
      steps++;
    }
    expect(steps).toBe(50);
    expect(last).toBe(1);
  });

  test('an undo within 180 ms of an edit undoes that edit', () => {
    const t = setup();
    t.edit(1);
    vi.advanceTimersByTime(300);
    t.edit(2);
    vi.advanceTimersByTime(50);
    expect(t.apply(t.h.undo())).toBe(1);
    expect(t.apply(t.h.redo())).toBe(2);
    expect(t.h.canRedo).toBe(false);
  });

  test('redo after undo, and a new edit empties the future', () => {
    const t = setup();
    t.edit(1);
    vi.advanceTimersByTime(200);
    expect(t.apply(t.h.undo())).toBe(0);
    expect(t.flags.at(-1)).toEqual([false, true]);
    t.edit(5);
    vi.advanceTimersByTime(200);
    expect(t.h.canRedo).toBe(false);
    expect(t.h.redo()).toBeNull();
  });

  test('while a snapshot is applied, changes are not steps; a reset forgets everything', () => {
    const t = setup();
    t.edit(1);
    vi.advanceTimersByTime(200);
    const s = t.h.undo()!;
    t.h.changed(() => ({ v: 99 }));
    vi.advanceTimersByTime(200);
    t.apply(s);
    expect(t.h.canRedo).toBe(true);
    expect(t.h.canUndo).toBe(false);
    t.h.reset({ v: 7 });
    expect(t.h.canRedo).toBe(false);
    expect(t.h.undo()).toBeNull();
  });
});

describe('running registry', () => {
  function setup(nodes: CanvasNode[]) {
    const marked = new Set<string>();
    let list = nodes;
    let running: string | null = 'origin';
    const r = new RunningRegistry(
      { mark: (n) => marked.add(n), unmark: (n) => marked.delete(n) },
      (u) => (list = u(list)),
      (id) => (running = running === id ? null : running),
    );
    return { r, marked, nodes: () => list, running: () => running };
  }

  test('a newer run aborts the older; the older one releasing leaves the newer marked', () => {
    const t = setup([]);
    const first = t.r.register('target', 'origin');
    const second = t.r.register('target', 'origin');
    expect(first.signal.aborted).toBe(true);
    expect(second.signal.aborted).toBe(false);
    t.r.release('target', first);
    expect(t.marked.has('target')).toBe(true);
    t.r.release('target', second);
    expect(t.marked.has('target')).toBe(false);
  });

  test('stop aborts by running node and sets loading nodes back to idle', () => {
    const t = setup([
      node('target', 0, 0, 1, 1, { status: 'loading', errorDetails: 'x' }),
      node('origin', 0, 0, 1, 1, { status: 'loading' }),
      node('done', 0, 0, 1, 1, { status: 'success', content: 'c' }),
      node('other', 0, 0, 1, 1, { status: 'loading' }),
    ]);
    const c = t.r.register('target', 'origin');
    t.r.register('done', 'origin');
    const o = t.r.register('other', 'elsewhere');
    t.r.stop('origin');
    expect(c.signal.aborted).toBe(true);
    expect(o.signal.aborted).toBe(false);
    expect([...t.marked]).toEqual(['other']);
    expect(t.running()).toBeNull();
    expect(t.nodes().map((n) => n.metadata.status)).toEqual(['idle', 'idle', 'success', 'loading']);
    expect('errorDetails' in t.nodes()[0].metadata).toBe(false);
    expect(t.nodes()[2].metadata.content).toBe('c');
  });
});

describe('the drawn list as the view moves', () => {
  const size = { width: 1000, height: 500 };
  // 40 x 40 nodes on a 300-unit grid: fitted, every one is drawn
  const nodes = Array.from({ length: 1600 }, (_, i) => node(`n${i}`, (i % 40) * 300, Math.floor(i / 40) * 300));
  const hidden = new Set<string>();
  const at = (k: number, cx = 6000, cy = 6000) => ({ x: size.width / 2 - cx * k, y: size.height / 2 - cy * k, k });
  const setup = () => {
    const ctl = new EditorController('c');
    ctl.set('viewport', at(0.04));
    const view = renderHook(() =>
      useDrawn(ctl, { drawable: nodes, hidden, surfaceSize: size, hovered: null, collapsing: new Set() }),
    );
    const move = (v: Viewport) => act(() => ctl.moveView(v));
    return { view, move, drawn: () => view.result.current.drawn };
  };
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test('zooming in keeps the list until the view rests, then draws fewer nodes', () => {
    const t = setup();
    const whole = t.drawn();
    expect(whole).toHaveLength(1600);
    for (const k of [0.06, 0.1, 0.2, 0.3]) {
      t.move(at(k));
      act(() => {
        vi.advanceTimersByTime(DRAWN_REST_MS / 2);
      });
      expect(t.drawn()).toBe(whole);
    }
    act(() => {
      vi.advanceTimersByTime(DRAWN_REST_MS);
    });
    const rested = t.drawn();
    expect(rested.length).toBeLessThan(whole.length / 2);
    const shown = new Set(rested.map((n) => n.id));
    for (const n of drawnNodes(nodes, at(0.3), size, hidden)) expect(shown.has(n.id)).toBe(true);
  });

  test('a view that leaves the list behind gets a new one on its own frame', () => {
    const t = setup();
    t.move(at(0.3));
    act(() => {
      vi.advanceTimersByTime(DRAWN_REST_MS * 2);
    });
    const near = t.drawn();
    // panned to the far corner: the nodes there are drawn at once
    t.move(at(0.3, 11000, 11000));
    const shown = new Set(t.drawn().map((n) => n.id));
    expect(t.drawn()).not.toBe(near);
    for (const n of drawnNodes(nodes, at(0.3, 11000, 11000), size, hidden)) expect(shown.has(n.id)).toBe(true);
  });
});
