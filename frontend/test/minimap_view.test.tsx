// The minimap's view rectangle follows the view by a transform: a pan moves it without a change
// of the box it lays out.
import { cleanup, render } from '@testing-library/react';
import { afterEach, expect, test } from 'vitest';
import { Minimap } from '../src/canvas/surface/Minimap';
import { minimapFrame, minimapRect } from '../src/canvas/surface/surface_math';
import type { CanvasNode, Viewport } from '../src/canvas/types';

afterEach(cleanup);

const node = (id: string, x: number, y: number): CanvasNode => ({
  id,
  type: 'text',
  title: id,
  position: { x, y },
  width: 340,
  height: 240,
  metadata: {},
});
const nodes = [node('a', 0, 0), node('b', 4000, 2000)];
const size = { width: 1280, height: 800 };

function drawn(v: Viewport) {
  const view = render(<Minimap nodes={nodes} viewport={v} surfaceSize={size} onViewportChange={() => undefined} />);
  const rect = view.container.querySelector<HTMLElement>('.canvas-minimap-view')!;
  return { view, rect };
}

test.each<[string, Viewport, Viewport]>([
  ['a pan', { x: 100, y: 50, k: 0.2 }, { x: -300, y: 140, k: 0.2 }],
  ['a pan far out', { x: 10.5, y: 3.25, k: 0.06 }, { x: 90.5, y: -40.75, k: 0.06 }],
])('%s moves the rectangle by its transform alone', (_what, from, to) => {
  const { view, rect } = drawn(from);
  const box = () => ({
    left: rect.style.left,
    top: rect.style.top,
    width: rect.style.width,
    height: rect.style.height,
  });
  const before = box();
  expect(before.left).toBe('');
  expect(before.top).toBe('');
  view.rerender(<Minimap nodes={nodes} viewport={to} surfaceSize={size} onViewportChange={() => undefined} />);
  expect(box()).toEqual(before);
  // where the visible area lies in the minimap
  const f = minimapFrame(nodes.map((n) => ({ x: n.position.x, y: n.position.y, width: n.width, height: n.height })));
  const want = minimapRect(f, -to.x / to.k, -to.y / to.k, size.width / to.k, size.height / to.k, 4);
  const m = /translate\(([-\d.e]+)px, ([-\d.e]+)px\)/.exec(rect.style.transform)!;
  expect(Number(m[1])).toBeCloseTo(want.x, 6);
  expect(Number(m[2])).toBeCloseTo(want.y, 6);
  expect(parseFloat(rect.style.width)).toBeCloseTo(want.width, 6);
});

test('a zoom gives the rectangle the size of the visible area', () => {
  const { view, rect } = drawn({ x: 0, y: 0, k: 0.2 });
  const wide = parseFloat(rect.style.width);
  view.rerender(
    <Minimap nodes={nodes} viewport={{ x: 0, y: 0, k: 0.4 }} surfaceSize={size} onViewportChange={() => undefined} />,
  );
  expect(parseFloat(rect.style.width)).toBeCloseTo(wide / 2, 6);
});
