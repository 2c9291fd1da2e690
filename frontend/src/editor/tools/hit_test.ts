// Where a connection drag would land: the node under or near the pointer that may be connected.
import { connectionFor, type DragHandle } from '../../canvas/connection_rule';
import { MIN_ZOOM, type CanvasNode, type Point } from '../../canvas/types';
import { boxOf, leftMiddle, rightMiddle } from '../../canvas/surface/surface_math';
import type { Box } from '../geometry';

export const DROP_MARGIN = 32;
export const DROP_RADIUS = 40;

export function contains(b: Box, p: Point): boolean {
  return p.x >= b.x && p.x <= b.x + b.width && p.y >= b.y && p.y <= b.y + b.height;
}

export function grow(b: Box, by: number): Box {
  return { x: b.x - by, y: b.y - by, width: b.width + 2 * by, height: b.height + 2 * by };
}

// A drag from an output port ends on a candidate's input (left edge), one from an input port
// on its output (right edge).
export function handleAnchor(candidate: CanvasNode, handle: DragHandle): Point {
  const b = boxOf(candidate);
  return handle === 'source' ? leftMiddle(b) : rightMiddle(b);
}

export interface DragStart {
  nodeId: string;
  handle: DragHandle;
}

export interface DropTarget {
  node: CanvasNode | undefined;
  // the pointer was on or near some node, connectable or not: such a drop makes nothing
  near: boolean;
}

// Inside a box beats near its port beats near its box; the topmost wins a tie. Margins are
// screen distances, so they grow in world units as the view zooms out.
export function connectionDropTarget(
  p: Point,
  k: number,
  drag: DragStart,
  nodes: readonly CanvasNode[],
  hidden: ReadonlySet<string>,
): DropTarget {
  const kk = Math.max(k, MIN_ZOOM);
  const margin = DROP_MARGIN / kk;
  const radius = DROP_RADIUS / kk;
  let best: CanvasNode | undefined;
  let bestPriority = Infinity;
  let near = false;
  for (let i = nodes.length - 1; i >= 0; i--) {
    const n = nodes[i];
    if (hidden.has(n.id)) continue;
    const b = boxOf(n);
    const a = handleAnchor(n, drag.handle);
    const priority = contains(b, p)
      ? 0
      : Math.hypot(p.x - a.x, p.y - a.y) <= radius
        ? 1
        : contains(grow(b, margin), p)
          ? 2
          : -1;
    if (priority < 0) continue;
    near = true;
    if (priority >= bestPriority || n.id === drag.nodeId) continue;
    if (!connectionFor(drag.nodeId, n.id, nodes, drag.handle)) continue;
    best = n;
    bestPriority = priority;
  }
  return { node: best, near };
}
