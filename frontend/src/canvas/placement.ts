// Where new and moved nodes go: the nearest free spot and a folded batch's stack.
import { boxOf, type Box } from './surface/surface_math';
import { NodeType, type CanvasNode, type Point } from './types';

export const PLACE_GAP = 24;
export const PLACE_STEP = 40;
export const PLACE_RINGS = 30;

// Whether the box comes closer than the gap to any obstacle.
function occupied(r: Box, obstacles: readonly Box[]): boolean {
  return obstacles.some(
    (o) =>
      r.x < o.x + o.width + PLACE_GAP &&
      r.x + r.width + PLACE_GAP > o.x &&
      r.y < o.y + o.height + PLACE_GAP &&
      r.y + r.height + PLACE_GAP > o.y,
  );
}

// The requested place if free, else the nearest free one on rings of 40-unit steps around it;
// with none within 30 rings, the requested place after all. Groups and hidden batch children
// are no obstacles.
export function freeSpot(rect: Box, nodes: readonly CanvasNode[], hidden: ReadonlySet<string> = new Set()): Point {
  const obstacles = nodes.filter((n) => n.type !== NodeType.Group && !hidden.has(n.id)).map(boxOf);
  const at = (x: number, y: number) => ({ ...rect, x, y });
  if (!occupied(rect, obstacles)) return { x: rect.x, y: rect.y };
  for (let r = 1; r <= PLACE_RINGS; r++) {
    let best: Point | undefined;
    let bestDistance = Infinity;
    for (let i = -r; i <= r; i++)
      for (let j = -r; j <= r; j++) {
        if (Math.max(Math.abs(i), Math.abs(j)) !== r) continue;
        const d = i * i + j * j;
        if (d >= bestDistance) continue;
        const x = rect.x + PLACE_STEP * i;
        const y = rect.y + PLACE_STEP * j;
        if (occupied(at(x, y), obstacles)) continue;
        best = { x, y };
        bestDistance = d;
      }
    if (best) return best;
  }
  return { x: rect.x, y: rect.y };
}

// The node moved to the nearest free spot; the same record when it is free where it is.
export function placeWithoutOverlap(
  node: CanvasNode,
  nodes: readonly CanvasNode[],
  hidden: ReadonlySet<string> = new Set(),
): CanvasNode {
  const b = boxOf(node);
  const p = freeSpot(
    b,
    nodes.filter((n) => n.id !== node.id),
    hidden,
  );
  return p.x === b.x && p.y === b.y ? node : { ...node, position: p };
}

// Where a folded batch draws a child: stacked behind its root.
export function collapsedPosition(child: CanvasNode, root: CanvasNode): Point | undefined {
  const ids = root.metadata?.batchChildIds;
  const i = Array.isArray(ids) ? ids.indexOf(child.id) : -1;
  if (i < 0) return undefined;
  const b = boxOf(root);
  return { x: b.x + 34 + 14 * i, y: b.y + 14 + 8 * i };
}
