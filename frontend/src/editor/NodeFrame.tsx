// A node drawn as its frame with its title, until the node views take over.
import { memo } from 'react';
import type { CanvasNode } from '../canvas/types';
import type { CanvasPalette } from '../canvas/canvas_theme';
import { boxOf } from '../canvas/surface/surface_math';

export interface NodeFrameProps {
  node: CanvasNode;
  selected: boolean;
  palette: CanvasPalette;
}

export const NodeFrame = memo(function NodeFrame({ node, selected, palette }: NodeFrameProps) {
  const b = boxOf(node);
  const title = typeof node.title === 'string' ? node.title : '';
  return (
    <div
      className="canvas-node-frame"
      data-node-id={node.id}
      data-node-type={typeof node.type === 'string' ? node.type : undefined}
      style={{
        transform: `translate(${b.x}px, ${b.y}px)`,
        width: b.width,
        height: b.height,
        background: palette.node.fill,
        borderColor: selected ? palette.node.activeStroke : palette.node.stroke,
        color: palette.node.text,
      }}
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
  return nodes.map((n) => <NodeFrame key={n.id} node={n} selected={selection.has(n.id)} palette={palette} />);
});
