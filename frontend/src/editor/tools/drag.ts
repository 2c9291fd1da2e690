// Moving nodes by a pointer drag: what moves with the pressed selection, and where it goes.
import { NodeType, type CanvasNode, type Point } from '../../canvas/types';
import { boxOf } from '../../canvas/surface/surface_math';

// More than this many pixels on either axis makes a press a drag; less is a click.
export const DRAG_THRESHOLD = 3;

export const isDragMove = (dx: number, dy: number) => Math.abs(dx) > DRAG_THRESHOLD || Math.abs(dy) > DRAG_THRESHOLD;

// A pointer move in screen pixels as a move on the plane.
export const worldDelta = (dx: number, dy: number, k: number): Point => ({ x: dx / k, y: dy / k });

// The group a node belongs to: only a `groupId` that names another group node counts, and
// groups belong to none.
export function groupOf(node: CanvasNode, byId: ReadonlyMap<string, CanvasNode>): string | undefined {
  const id = node.metadata?.groupId;
  if (typeof id !== 'string' || id === node.id || node.type === NodeType.Group) return undefined;
  return byId.get(id)?.type === NodeType.Group ? id : undefined;
}

// A batch root's children: only those that name the root, and that the root lists.
export function batchChildren(root: CanvasNode, byId: ReadonlyMap<string, CanvasNode>): string[] {
  const listed = root.metadata?.batchChildIds;
  if (!Array.isArray(listed)) return [];
  return listed.filter((id): id is string => typeof id === 'string' && byId.get(id)?.metadata?.batchRootId === root.id);
}

// The selection plus the members of moving groups and the children of moving batch roots.
export function movingSet(selection: Iterable<string>, nodes: readonly CanvasNode[]): Set<string> {
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const out = new Set([...selection].filter((id) => byId.has(id)));
  for (const n of nodes) {
    const g = groupOf(n, byId);
    if (g && out.has(g)) out.add(n.id);
  }
  for (const id of [...out]) for (const c of batchChildren(byId.get(id)!, byId)) out.add(c);
  return out;
}

// Where the moving nodes started.
export function startPositions(moving: ReadonlySet<string>, nodes: readonly CanvasNode[]): Map<string, Point> {
  const out = new Map<string, Point>();
  for (const n of nodes) {
    if (!moving.has(n.id)) continue;
    const b = boxOf(n);
    out.set(n.id, { x: b.x, y: b.y });
  }
  return out;
}

// The nodes with the moving ones at their start plus the delta; others are the same records.
export function movedNodes(nodes: readonly CanvasNode[], starts: ReadonlyMap<string, Point>, d: Point): CanvasNode[] {
  return nodes.map((n) => {
    const s = starts.get(n.id);
    if (!s) return n;
    const x = s.x + d.x;
    const y = s.y + d.y;
    return n.position?.x === x && n.position?.y === y ? n : { ...n, position: { x, y } };
  });
}
