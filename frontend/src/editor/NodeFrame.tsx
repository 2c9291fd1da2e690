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
      <div className="canvas-node-frame-body">{title}</div>
    </div>
  );
});
