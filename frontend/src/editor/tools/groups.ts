// Group membership after a drag: the group a drop lands in, and where its new members go.
import { NodeType, type CanvasNode } from '../../canvas/types';
import { boundingBox, boxOf } from '../../canvas/surface/surface_math';
import type { Box } from '../geometry';
import { contains } from './hit_test';

// Members are kept this far inside their group's box.
export const GROUP_INSET = 24;

const isGroup = (n: CanvasNode) => n.type === NodeType.Group;

function centre(n: CanvasNode) {
  const b = boxOf(n);
  return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
}

// The topmost group, not itself moving, holding the centre of some moving node; none while a
// group is among the moving nodes.
export function groupDropTarget(moving: ReadonlySet<string>, nodes: readonly CanvasNode[]): CanvasNode | undefined {
  const movers = nodes.filter((n) => moving.has(n.id));
  if (movers.some(isGroup)) return undefined;
  for (let i = nodes.length - 1; i >= 0; i--) {
    const g = nodes[i];
    if (!isGroup(g) || moving.has(g.id)) continue;
    const b = boxOf(g);
    if (movers.some((n) => contains(b, centre(n)))) return g;
  }
  return undefined;
}

// The topmost other group holding the node's centre.
export function containingGroup(node: CanvasNode, nodes: readonly CanvasNode[]): CanvasNode | undefined {
  const c = centre(node);
  for (let i = nodes.length - 1; i >= 0; i--) {
    const g = nodes[i];
    if (isGroup(g) && g.id !== node.id && contains(boxOf(g), c)) return g;
  }
  return undefined;
}

// How far a span must move to lie inside another: to its start when wider or starting before
// it, to its end when ending after it.
function shiftInto(start: number, size: number, innerStart: number, innerSize: number): number {
  if (size > innerSize || start < innerStart) return innerStart - start;
  if (start + size > innerStart + innerSize) return innerStart + innerSize - (start + size);
  return 0;
}

// The shift that puts the moving nodes' box inside the group's inner box.
export function groupShift(moving: readonly CanvasNode[], group: CanvasNode): { x: number; y: number } {
  const box = boundingBox(moving.filter((n) => !isGroup(n)).map(boxOf));
  if (!box) return { x: 0, y: 0 };
  const g = boxOf(group);
  const inner: Box = {
    x: g.x + GROUP_INSET,
    y: g.y + GROUP_INSET,
    width: g.width - 2 * GROUP_INSET,
    height: g.height - 2 * GROUP_INSET,
  };
  return {
    x: shiftInto(box.x, box.width, inner.x, inner.width),
    y: shiftInto(box.y, box.height, inner.y, inner.height),
  };
}

function withGroup(n: CanvasNode, groupId: string | undefined, dx = 0, dy = 0): CanvasNode {
  if (n.metadata?.groupId === groupId && dx === 0 && dy === 0) return n;
  const metadata = { ...n.metadata };
  if (groupId === undefined) delete metadata.groupId;
  else metadata.groupId = groupId;
  const b = boxOf(n);
  return { ...n, position: dx || dy ? { x: b.x + dx, y: b.y + dy } : n.position, metadata };
}

// The end of a drag that moved: into the group it was dropped on (pushed inside its inner box),
// or else each moved node into the group that now holds it, which also takes a node out of a
// group it was dragged from.
export function dropGrouping(moving: ReadonlySet<string>, nodes: readonly CanvasNode[]): CanvasNode[] {
  const target = groupDropTarget(moving, nodes);
  if (target) {
    const shift = groupShift(
      nodes.filter((n) => moving.has(n.id)),
      target,
    );
    return nodes.map((n) => (moving.has(n.id) && !isGroup(n) ? withGroup(n, target.id, shift.x, shift.y) : n));
  }
  return nodes.map((n) => (moving.has(n.id) && !isGroup(n) ? withGroup(n, containingGroup(n, nodes)?.id) : n));
}
