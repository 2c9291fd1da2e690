// A node drawn as its frame with its title, until the node views take over.
import { memo, type CSSProperties } from 'react';
import type { CanvasNode } from '../canvas/types';
import type { CanvasPalette } from '../canvas/canvas_theme';
import { boxOf } from '../canvas/surface/surface_math';

export interface NodeFrameProps {
  node: CanvasNode;
  selected: boolean;
}

// Placed by left and top, not by a transform of its own: a transform per node makes a paint
// chunk per node, which the compositor walks on every frame of a pan. Colours come from the
// layer's variables.
export const NodeFrame = memo(function NodeFrame({ node, selected }: NodeFrameProps) {
  const b = boxOf(node);
  const title = typeof node.title === 'string' ? node.title : '';
  return (
    <div
      className="canvas-node-frame"
      data-node-id={node.id}
      data-node-type={typeof node.type === 'string' ? node.type : undefined}
      data-selected={selected ? '' : undefined}
      style={{ left: b.x, top: b.y, width: b.width, height: b.height }}
    >
      {title}
    </div>
  );
});

// The drawn nodes; rendered again only when the drawn set, the selection or the theme changes.
export const NodeLayer = memo(function NodeLayer({
  nodes,
  selection,
  palette,
}: {
  nodes: readonly CanvasNode[];
  selection: ReadonlySet<string>;
  palette: CanvasPalette;
}) {
  const colours = {
    '--node-fill': palette.node.fill,
    '--node-stroke': palette.node.stroke,
    '--node-active': palette.node.activeStroke,
    '--node-text': palette.node.text,
  } as CSSProperties;
  return (
    <div className="canvas-node-layer" style={colours}>
      {nodes.map((n) => (
        <NodeFrame key={n.id} node={n} selected={selection.has(n.id)} />
      ))}
    </div>
  );
});
