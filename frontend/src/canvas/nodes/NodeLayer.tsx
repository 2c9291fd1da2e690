// The drawn nodes, each as its view. A view gets only plain flags, so a selection change renders
// again only the nodes whose flag flipped, and a pan or zoom renders none.
import { memo, useMemo } from 'react';
import type { CanvasNode } from '../types';
import { meta, str } from './read';
import { NodeView } from './NodeView';
import { NodeViewContext, type NodeViewHandlers } from './view_context';

export interface NodeLayerProps {
  nodes: readonly CanvasNode[];
  // every node of the document, for group member counts and stacking order
  all: readonly CanvasNode[];
  selection: ReadonlySet<string>;
  handlers: NodeViewHandlers;
  showImageInfo?: boolean;
  editRequests?: ReadonlyMap<string, number>;
}

export const NodeLayer = memo(function NodeLayer({
  nodes,
  all,
  selection,
  handlers,
  showImageInfo,
  editRequests,
}: NodeLayerProps) {
  const { order, members } = useMemo(() => {
    const order = new Map<string, number>();
    const members = new Map<string, number>();
    all.forEach((n, i) => {
      order.set(n.id, i);
      const g = str(meta(n).groupId);
      if (g && g !== n.id) members.set(g, (members.get(g) ?? 0) + 1);
    });
    return { order, members };
  }, [all]);
  return (
    <NodeViewContext.Provider value={handlers}>
      {nodes.map((n) => {
        const children = meta(n).batchChildIds;
        return (
          <NodeView
            key={n.id}
            node={n}
            order={order.get(n.id) ?? 0}
            selected={selection.has(n.id)}
            showImageInfo={showImageInfo}
            groupMembers={n.type === 'group' ? (members.get(n.id) ?? 0) : undefined}
            batchCount={Array.isArray(children) ? children.length : undefined}
            editRequest={editRequests?.get(n.id)}
          />
        );
      })}
    </NodeViewContext.Provider>
  );
});
