// The connection layer draws a curve again only when one of its ends moved: a drag frame that
// moves one node redraws the curves at that node, however many others there are.
import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import type { CanvasNode, Connection } from '../src/canvas/types';

const paths = vi.hoisted(() => ({ count: 0 }));
vi.mock('../src/canvas/surface/surface_math', async (original) => {
  const real = await original<typeof import('../src/canvas/surface/surface_math')>();
  return {
    ...real,
    connectionPath: (...args: Parameters<typeof real.connectionPath>) => {
      paths.count++;
      return real.connectionPath(...args);
    },
  };
});

const { ConnectionLayer, MovingConnections } = await import('../src/canvas/surface/Connections');
const { connectionPath, leftMiddle, rightMiddle } = await import('../src/canvas/surface/surface_math');

afterEach(cleanup);

const at = (id: string, x: number, y = 0): CanvasNode => ({
  id,
  type: 'image',
  title: id,
  position: { x, y },
  width: 200,
  height: 100,
  metadata: {},
});

// a chain n0 → n1 → … → n9
const nodes = Array.from({ length: 10 }, (_, i) => at(`n${i}`, i * 300));
const chain: Connection[] = nodes.slice(1).map((n, i) => ({ id: `c${i}`, fromNodeId: `n${i}`, toNodeId: n.id }));
const onSelect = () => undefined;

function drawn(list: CanvasNode[], active: ReadonlySet<string> = new Set()) {
  return <ConnectionLayer nodes={list} connections={chain} active={active} onSelect={onSelect} />;
}

describe('curves drawn again', () => {
  test.each<[string, (list: CanvasNode[]) => CanvasNode[], ReadonlySet<string> | undefined, number]>([
    [
      'a middle node moved: its two curves',
      (l) => l.map((n) => (n.id === 'n4' ? at('n4', 1250, 40) : n)),
      undefined,
      2,
    ],
    ['the last node moved: its one curve', (l) => l.map((n) => (n.id === 'n9' ? at('n9', 2800, 10) : n)), undefined, 1],
    [
      'a node record replaced for its content, same box: none',
      (l) => l.map((n) => (n.id === 'n4' ? { ...n, metadata: { content: 'blob:x' } } : n)),
      undefined,
      0,
    ],
    ['a resize changes its curves', (l) => l.map((n) => (n.id === 'n0' ? { ...n, height: 300 } : n)), undefined, 1],
    ['one curve highlighted: that one', (l) => [...l], new Set(['c3']), 1],
  ])('%s', (_what, change, active, redrawn) => {
    const view = render(drawn(nodes));
    expect(view.container.querySelectorAll('[data-connection-id]')).toHaveLength(9);
    paths.count = 0;
    view.rerender(drawn(change(nodes), active));
    expect(paths.count).toBe(redrawn);
  });

  test('a moved end draws its curve at the new place', () => {
    const view = render(drawn(nodes));
    const d = () => view.container.querySelector('[data-connection-id="c0"]')!.getAttribute('d');
    const before = d();
    view.rerender(drawn(nodes.map((n) => (n.id === 'n1' ? at('n1', 300, 200) : n))));
    expect(d()).not.toBe(before);
  });
});

describe('a drag in progress', () => {
  const curve = (list: CanvasNode[], from: string, to: string) => {
    const box = (id: string) => {
      const n = list.find((x) => x.id === id)!;
      return { x: n.position.x, y: n.position.y, width: n.width, height: n.height };
    };
    return connectionPath(rightMiddle(box(from)), leftMiddle(box(to)));
  };

  test('the carried curves leave the layer for an SVG of their own, at their new place, and come back on the drop', () => {
    const moving = new Set(['n4']);
    const moved = nodes.map((n) => (n.id === 'n4' ? at('n4', 1250, 80) : n));
    const scene = (list: CanvasNode[], carried?: ReadonlySet<string>, active?: ReadonlySet<string>) => (
      <>
        <ConnectionLayer nodes={list} connections={chain} active={active} moving={carried} />
        {carried ? <MovingConnections nodes={list} connections={chain} moving={carried} active={active} /> : null}
      </>
    );
    const view = render(scene(moved, moving, new Set(['c4'])));
    const ids = () =>
      [...view.container.querySelectorAll('[data-connection-id]')].map((e) => e.getAttribute('data-connection-id'));
    // the carried lines: where they are drawn and whether they are highlighted
    const carriedLines = () =>
      [...view.container.querySelectorAll('[data-moving-connections] path')].map((p) => ({
        d: p.getAttribute('d'),
        active: p.classList.contains('is-active'),
      }));
    expect(ids()).toEqual(['c0', 'c1', 'c2', 'c5', 'c6', 'c7', 'c8']);
    expect(carriedLines()).toEqual([
      { d: curve(moved, 'n3', 'n4'), active: false },
      { d: curve(moved, 'n4', 'n5'), active: true },
    ]);
    const further = moved.map((n) => (n.id === 'n4' ? at('n4', 1300, 120) : n));
    view.rerender(scene(further, moving, new Set(['c4'])));
    expect(carriedLines().map((x) => x.d)).toEqual([curve(further, 'n3', 'n4'), curve(further, 'n4', 'n5')]);
    view.rerender(scene(further));
    expect(ids()).toHaveLength(9);
    expect(view.container.querySelector('[data-moving-connections]')).toBeNull();
  });
});
