// The nodes an open panel reads: itself and what it can reach through connections or groups (its
// inputs, a config node's other inputs, group members). A change of any other node leaves the list
// as it was, so the panel is not drawn again for it.
import { useMemo, useRef } from 'react';
import type { CanvasNode, Connection } from '../canvas/types';
import { NodeType } from '../canvas/types';

const NONE: readonly CanvasNode[] = [];

export function panelReadable(
  nodeId: string | undefined,
  nodes: readonly CanvasNode[],
  connections: readonly Connection[],
): CanvasNode[] {
  if (!nodeId) return [];
  const linked = new Set<string>();
  for (const c of connections) {
    linked.add(c.fromNodeId);
    linked.add(c.toNodeId);
  }
  return nodes.filter(
    (n) => n.id === nodeId || linked.has(n.id) || n.type === NodeType.Group || n.metadata?.groupId !== undefined,
  );
}

const sameList = (a: readonly CanvasNode[], b: readonly CanvasNode[]) =>
  a.length === b.length && a.every((n, i) => n === b[i]);

// The readable nodes, the same list while none of them changes.
export function usePanelNodes(
  nodeId: string | undefined,
  nodes: readonly CanvasNode[],
  connections: readonly Connection[],
): readonly CanvasNode[] {
  const kept = useRef<readonly CanvasNode[]>(NONE);
  return useMemo(() => {
    const next = panelReadable(nodeId, nodes, connections);
    if (!sameList(kept.current, next)) kept.current = next.length ? next : NONE;
    return kept.current;
  }, [nodeId, nodes, connections]);
}
