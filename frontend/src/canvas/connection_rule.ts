// Which way a connection dragged from node a onto node b runs, if it may exist at all.
import { NodeType, type CanvasNode, type Connection } from './types';

export type DragHandle = 'source' | 'target';

export interface ConnectionEnds {
  fromNodeId: string;
  toNodeId: string;
}

const CARDS = new Set<string>([NodeType.Character, NodeType.Scene, NodeType.Prop]);

function groupOf(node: CanvasNode): unknown {
  return node.metadata?.groupId;
}

export function connectionFor(
  aId: string,
  bId: string,
  nodes: readonly CanvasNode[],
  handle: DragHandle,
): ConnectionEnds | undefined {
  const a = nodes.find((n) => n.id === aId);
  const b = nodes.find((n) => n.id === bId);
  if (!a || !b || a.id === b.id) return undefined;
  const edge = (from: CanvasNode, to: CanvasNode) => ({ fromNodeId: from.id, toNodeId: to.id });
  const isGroup = (n: CanvasNode) => n.type === NodeType.Group;
  if (isGroup(a) && isGroup(b)) return undefined;
  // A group is always the feeding end, and never feeds its own members.
  if (isGroup(a)) return groupOf(b) === a.id ? undefined : edge(a, b);
  if (isGroup(b)) return groupOf(a) === b.id ? undefined : edge(b, a);
  if (CARDS.has(a.type) && b.type === NodeType.Shot) return edge(a, b);
  if (a.type === NodeType.Shot && CARDS.has(b.type)) return edge(b, a);
  const isConfig = (n: CanvasNode) => n.type === NodeType.Config;
  if (isConfig(a) && isConfig(b)) return undefined;
  if (isConfig(b)) return edge(a, b);
  if (isConfig(a) && handle === 'target') return edge(b, a);
  return edge(a, b);
}

// The editor refuses a pair that already runs that way.
export function hasConnection(
  connections: readonly { fromNodeId: string; toNodeId: string }[],
  ends: ConnectionEnds,
): boolean {
  return connections.some((c) => c.fromNodeId === ends.fromNodeId && c.toNodeId === ends.toNodeId);
}

// The nodes connected into a node, in connection order, each once.
export function upstreamNodes(
  nodeId: string,
  nodes: readonly CanvasNode[],
  connections: readonly Connection[],
): CanvasNode[] {
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const out: CanvasNode[] = [];
  for (const c of connections) {
    const from = c.toNodeId === nodeId ? byId.get(c.fromNodeId) : undefined;
    if (from && !out.includes(from)) out.push(from);
  }
  return out;
}
