// The box swept by a marquee and the selection it makes.
import type { CanvasNode, Point } from '../../canvas/types';
import { spatialIndexOf } from '../../canvas/surface/spatial_index';
import type { Box } from '../geometry';

export function marqueeBox(start: Point, current: Point): Box {
  return {
    x: Math.min(start.x, current.x),
    y: Math.min(start.y, current.y),
    width: Math.abs(current.x - start.x),
    height: Math.abs(current.y - start.y),
  };
}

// Every node the box overlaps, drawn or not, except hidden batch children; an additive
// marquee keeps the selection it started with. The nodes are found through the list's spatial
// index: a move of the marquee reads only the cells it covers.
export function marqueeSelection(
  nodes: readonly CanvasNode[],
  box: Box,
  hidden: ReadonlySet<string>,
  base: ReadonlySet<string> = new Set(),
): Set<string> {
  const out = new Set(base);
  for (const n of spatialIndexOf(nodes).query(box)) if (!hidden.has(n.id)) out.add(n.id);
  return out;
}

// The marquee adds to the selection with Shift, and with Ctrl or Cmd as the shortcuts list says.
export const isAdditive = (e: { shiftKey: boolean; ctrlKey: boolean; metaKey: boolean }) =>
  e.shiftKey || e.ctrlKey || e.metaKey;
