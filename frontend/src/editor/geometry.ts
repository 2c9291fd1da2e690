// Geometry rules over the node list that the editor's commands share.
import { MIN_ZOOM, type CanvasNode, type Connection, type Viewport } from '../canvas/types';
import { spatialIndexOf } from '../canvas/surface/spatial_index';
import { boundingBox, boxOf, connectionBounds, type Box } from '../canvas/surface/surface_math';

export { boundingBox, type Box };

export interface Size {
  width: number;
  height: number;
}

// A folded batch's children are hidden; `unfolding` names roots whose fold animation still runs.
export function hiddenBatchChildren(
  nodes: readonly CanvasNode[],
  unfolding: ReadonlySet<string> = new Set(),
): Set<string> {
  const roots = new Map<string, CanvasNode>();
  for (const n of nodes) roots.set(n.id, n);
  const hidden = new Set<string>();
  for (const n of nodes) {
    const rootId = n.metadata?.batchRootId;
    if (typeof rootId !== 'string') continue;
    const root = roots.get(rootId);
    if (root && !root.metadata?.imageBatchExpanded && !unfolding.has(rootId)) hidden.add(n.id);
  }
  return hidden;
}

export const DRAW_MARGIN = 280;

// The world rectangle a surface of `size` shows, grown by the drawing margin.
export function drawnRect(v: Viewport, size: Size): Box {
  return {
    x: -v.x / v.k - DRAW_MARGIN,
    y: -v.y / v.k - DRAW_MARGIN,
    width: size.width / v.k + 2 * DRAW_MARGIN,
    height: size.height / v.k + 2 * DRAW_MARGIN,
  };
}

export function overlaps(b: Box, r: Box): boolean {
  return b.x < r.x + r.width && b.x + b.width > r.x && b.y < r.y + r.height && b.y + b.height > r.y;
}

// A node already mounted stays mounted until it is this many pixels beyond the view: a pan back
// and forth, or a zoom in and out, then mounts and paints nothing again.
export const KEEP_MARGIN_PX = 640;

export function keptRect(v: Viewport, size: Size): Box {
  const m = Math.max(DRAW_MARGIN, KEEP_MARGIN_PX / v.k);
  return { x: -v.x / v.k - m, y: -v.y / v.k - m, width: size.width / v.k + 2 * m, height: size.height / v.k + 2 * m };
}

// Nodes to mount: not hidden batch children, and overlapping the grown view, or (`kept`, the ids
// mounted so far) still near it. `nodes` holds only drawable nodes (text ids).
export function drawnNodes(
  nodes: readonly CanvasNode[],
  v: Viewport,
  size: Size,
  hidden: ReadonlySet<string>,
  kept?: ReadonlySet<string>,
): CanvasNode[] {
  return nodesIn(nodes, drawnRect(v, size), kept?.size ? keptRect(v, size) : null, hidden, kept);
}

// Nodes overlapping `r`, and of `kept` those still overlapping `outer`, found through the
// list's spatial index.
function nodesIn(
  nodes: readonly CanvasNode[],
  r: Box,
  outer: Box | null,
  hidden: ReadonlySet<string>,
  kept?: ReadonlySet<string>,
): CanvasNode[] {
  const index = spatialIndexOf(nodes);
  const near = index.query(r);
  const visible = (n: CanvasNode) => !hidden.has(n.id);
  // once every node is near, the kept ones add nothing
  if (!outer || !kept?.size || near.length === nodes.length) return near.filter(visible);
  const inNear = new Set(near);
  const extra = index.query(outer).filter((n) => kept.has(n.id) && !inNear.has(n));
  if (!extra.length) return near.filter(visible);
  const order = new Map(nodes.map((n, i) => [n, i]));
  return [...near, ...extra].sort((a, b) => order.get(a)! - order.get(b)!).filter(visible);
}

// How far, in pixels, the region a drawn list is made for reaches beyond the drawn rectangle.
export const REGION_SLACK_PX = 200;
// zooming in further than this since the list was made draws a smaller list
const REGION_ZOOM = 1.5;

export interface DrawnRegion {
  rect: Box;
  k: number;
  // the list made for it holds every drawable node: only zooming in calls for a smaller one
  whole?: boolean;
}

// The region around the view that a drawn list is made for: while the view's drawn rectangle
// stays inside it, the list holds every node it must, and a frame that only moves the view
// works out nothing per node.
export function drawnRegion(v: Viewport, size: Size): DrawnRegion {
  const r = drawnRect(v, size);
  const m = REGION_SLACK_PX / v.k;
  return { rect: { x: r.x - m, y: r.y - m, width: r.width + 2 * m, height: r.height + 2 * m }, k: v.k };
}

export function regionHolds(region: DrawnRegion, v: Viewport, size: Size): boolean {
  return regionCovers(region, v, size) && !regionTooLarge(region, v);
}

// Whether the list made for the region holds every node the view must draw.
export function regionCovers(region: DrawnRegion, v: Viewport, size: Size): boolean {
  if (region.whole) return true;
  const r = drawnRect(v, size);
  const o = region.rect;
  return r.x >= o.x && r.y >= o.y && r.x + r.width <= o.x + o.width && r.y + r.height <= o.y + o.height;
}

// Zoomed in so far since the region was made that its list holds many nodes out of sight.
export function regionTooLarge(region: DrawnRegion, v: Viewport): boolean {
  return v.k > region.k * REGION_ZOOM;
}

// The nodes to mount for a region: all that overlap it, and of those mounted so far (`kept`)
// the ones still near the view.
export function nodesForRegion(
  nodes: readonly CanvasNode[],
  region: DrawnRegion,
  v: Viewport,
  size: Size,
  hidden: ReadonlySet<string>,
  kept?: ReadonlySet<string>,
): CanvasNode[] {
  return nodesIn(nodes, region.rect, kept?.size ? keptRect(v, size) : null, hidden, kept);
}

// Connections to draw: both ends drawable and neither a hidden batch child, and some part of the
// curve inside the grown view. Every connection that shows is drawn, wherever its ends lie.
export function drawnConnections(
  connections: readonly Connection[],
  byId: ReadonlyMap<string, CanvasNode>,
  v: Viewport,
  size: Size,
  hidden: ReadonlySet<string>,
  kept?: ReadonlySet<Connection>,
): Connection[] {
  return connectionsIn(connections, byId, drawnRect(v, size), kept?.size ? keptRect(v, size) : null, hidden, kept);
}

// The connections for a region, as the nodes for it.
export function connectionsForRegion(
  connections: readonly Connection[],
  byId: ReadonlyMap<string, CanvasNode>,
  region: DrawnRegion,
  v: Viewport,
  size: Size,
  hidden: ReadonlySet<string>,
  kept?: ReadonlySet<Connection>,
): Connection[] {
  return connectionsIn(connections, byId, region.rect, kept?.size ? keptRect(v, size) : null, hidden, kept);
}

function connectionsIn(
  connections: readonly Connection[],
  byId: ReadonlyMap<string, CanvasNode>,
  r: Box,
  outerBox: Box | null,
  hidden: ReadonlySet<string>,
  kept?: ReadonlySet<Connection>,
): Connection[] {
  const outer = outerBox ?? r;
  return connections.filter((c) => {
    if (!c || hidden.has(c.fromNodeId) || hidden.has(c.toNodeId)) return false;
    const a = byId.get(c.fromNodeId);
    const b = byId.get(c.toNodeId);
    if (!a || !b) return false;
    const box = curveBox(c, a, b);
    return overlaps(box, r) || (kept?.has(c) === true && overlaps(box, outer));
  });
}

// Records are replaced, not changed: a curve's box is worked out again only when it or an end is.
const curveBoxes = new WeakMap<Connection, { a: CanvasNode; b: CanvasNode; box: Box }>();
function curveBox(c: Connection, a: CanvasNode, b: CanvasNode): Box {
  const hit = curveBoxes.get(c);
  if (hit && hit.a === a && hit.b === b) return hit.box;
  const box = connectionBounds(boxOf(a), boxOf(b));
  curveBoxes.set(c, { a, b, box });
  return box;
}

// The same list as `prev` when it holds the same items, so that what is drawn from it is not
// rendered again.
export function sameOrNext<T>(prev: T[], next: T[]): T[] {
  return next.length === prev.length && next.every((x, i) => x === prev[i]) ? prev : next;
}

// The whole drawing in view: 80 pixels of margin on each side, never zoomed in beyond 1.
export function fitView(nodes: readonly CanvasNode[], size: Size, hidden: ReadonlySet<string> = new Set()): Viewport {
  const { width: W, height: H } = size;
  const box = boundingBox(nodes.filter((n) => !hidden.has(n.id)).map(boxOf));
  if (!box || !(W > 0) || !(H > 0)) return { x: W / 2, y: H / 2, k: 1 };
  const bw = Math.max(1, box.width);
  const bh = Math.max(1, box.height);
  const k = Math.min(1, Math.max(MIN_ZOOM, Math.min(Math.max(1, W - 160) / bw, Math.max(1, H - 160) / bh)));
  return { x: W / 2 - (box.x + bw / 2) * k, y: H / 2 - (box.y + bh / 2) * k, k };
}
