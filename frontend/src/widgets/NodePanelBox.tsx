// The box a node's panel is drawn in: on the canvas plane, centred under the node.
import type { CSSProperties, ReactNode } from 'react';
import { PlaneKit } from './PlaneKit';

// between the node's lower edge and its panel
export const PANEL_GAP = 16;

// How a panel is drawn: its scale on the plane and the room (its own pixels) it may take.
export interface PanelFrame {
  scale: number;
  maxWidth: number;
  maxHeight: number;
}

export interface NodePanelBoxProps {
  nodeId: string;
  // the node's box on the plane
  box: { x: number; y: number; width: number; height: number };
  width: number;
  // relative to the plane, from the panel's top middle; 1 draws it in world units
  scale?: number;
  color: string;
  style?: CSSProperties;
  children: ReactNode;
}

export function NodePanelBox({ nodeId, box: b, width, scale = 1, color, style, children }: NodePanelBoxProps) {
  return (
    <div
      className="canvas-node-panel"
      data-canvas-node-panel={nodeId}
      data-canvas-no-zoom=""
      style={{
        transform: `translate(${b.x + b.width / 2 - width / 2}px, ${b.y + b.height + PANEL_GAP}px) scale(${scale})`,
        transformOrigin: '50% 0',
        width,
        ...style,
        background: 'var(--qf-elevated)',
        color,
      }}
    >
      <PlaneKit>{children}</PlaneKit>
    </div>
  );
}
