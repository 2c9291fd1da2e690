// The drawn nodes, each as its view. A view gets only plain flags, so a selection change renders
// again only the nodes whose flag flipped, and a pan or zoom renders none; a marquee's or a
// drag's moves reach the views through the live gesture, rendering no layer.
import { memo, useContext, useMemo } from 'react';
import type { CanvasNode, Point } from '../types';
import { LiveGestureContext, type LiveGesture } from '../surface/live_gesture';
import type { SentSize } from './image/ImageView';
import { meta } from './read';
import { NodeView, type BatchMotion } from './NodeView';
import { NodeViewContext, type NodeViewHandlers } from './view_context';
import { PictureZoom, PictureZoomContext } from './picture_zoom';
import { PlaneKit } from '../../widgets/PlaneKit';
import { text as str } from '../../util/read';

const NONE: ReadonlySet<string> = new Set();
const FIXED_ZOOM = new PictureZoom(1);

export interface NodeLayerProps {
  nodes: readonly CanvasNode[];
  // every node of the document, for group member counts and stacking order
  all: readonly CanvasNode[];
  selection: ReadonlySet<string>;
  // what a marquee or a drag shows on each move (the nodes it sweeps, how far it carries)
  live?: LiveGesture;
  handlers: NodeViewHandlers;
  showImageInfo?: boolean;
  editRequests?: ReadonlyMap<string, number>;
  // empty image nodes whose run sends a larger size than the one set, with that size
  sentSizes?: ReadonlyMap<string, SentSize>;
  // the hovered or only selected node, and the nodes connected with it
  focus?: string | null;
  related?: ReadonlySet<string>;
  // batch roots whose children are folding under them, or coming out
  collapsing?: ReadonlySet<string>;
  expanding?: ReadonlySet<string>;
  // the nodes a drag carries, each with its place when the drag began
  carriedFrom?: ReadonlyMap<string, Point>;
  // zoomed far out: nodes are drawn as their boxes
  far?: boolean;
  // the zoom band pictures are fetched for, which the editor sets as the view zooms without
  // rendering the layer (band 1 when none is given)
  pictureZoom?: PictureZoom;
}

// Where a folded batch child lies: stacked behind its root, a step further for each index.
export function stackedOffset(index: number): { x: number; y: number } {
  return { x: 34 + 14 * index, y: 14 + 8 * index };
}

// The motion of a batch child whose root folds or unfolds: from (or to) its stacked place.
export function batchMotionOf(
  child: CanvasNode,
  byId: ReadonlyMap<string, CanvasNode>,
  collapsing: ReadonlySet<string>,
  expanding: ReadonlySet<string>,
): BatchMotion | undefined {
  const rootId = str(meta(child).batchRootId);
  const phase = collapsing.has(rootId) ? 'out' : expanding.has(rootId) ? 'in' : null;
  const root = phase ? byId.get(rootId) : undefined;
  const listed = root ? meta(root).batchChildIds : undefined;
  const index = Array.isArray(listed) ? listed.indexOf(child.id) : -1;
  if (!root || !phase || index < 0) return undefined;
  const at = stackedOffset(index);
  return {
    phase,
    index,
    dx: root.position.x + at.x - child.position.x,
    dy: root.position.y + at.y - child.position.y,
  };
}

export const NodeLayer = memo(function NodeLayer({
  nodes,
  all,
  selection,
  live,
  handlers,
  showImageInfo,
  editRequests,
  sentSizes,
  focus,
  related,
  collapsing = NONE,
  expanding = NONE,
  carriedFrom,
  far,
  pictureZoom = FIXED_ZOOM,
}: NodeLayerProps) {
  const { order, members, byId } = useMemo(() => {
    const order = new Map<string, number>();
    const members = new Map<string, number>();
    const byId = new Map<string, CanvasNode>();
    all.forEach((n, i) => {
      order.set(n.id, i);
      byId.set(n.id, n);
      const g = str(meta(n).groupId);
      if (g && g !== n.id) members.set(g, (members.get(g) ?? 0) + 1);
    });
    return { order, members, byId };
  }, [all]);
  const moving = collapsing.size > 0 || expanding.size > 0;
  const outer = useContext(LiveGestureContext);
  const layer = (
    <LiveGestureContext.Provider value={live ?? outer}>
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
              sentSize={sentSizes?.get(n.id)}
              focusRelated={focus === n.id}
              related={related?.has(n.id) === true && focus !== n.id}
              batchOpening={expanding.has(n.id)}
              carriedFrom={carriedFrom?.get(n.id)}
              batchMotion={moving ? batchMotionOf(n, byId, collapsing, expanding) : undefined}
              far={far}
            />
          );
        })}
      </NodeViewContext.Provider>
    </LiveGestureContext.Provider>
  );
  return (
    <PictureZoomContext.Provider value={pictureZoom}>
      <PlaneKit>{layer}</PlaneKit>
    </PictureZoomContext.Provider>
  );
});
