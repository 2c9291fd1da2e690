// Connection curves (an invisible wide hit path and the visible line) and the preview line of a
// connection being drawn; both sit in the transformed layer, in world units.
import { memo, type MouseEvent as ReactMouseEvent } from 'react';
import type { CanvasNode, Connection, Point } from '../types';
import { usePalette } from '../canvas_theme';
import { boxOf, connectionPath, leftMiddle, previewEnds, previewPath, rightMiddle } from './surface_math';

export interface ConnectionLayerProps {
  nodes: readonly CanvasNode[];
  connections: readonly Connection[];
  active?: ReadonlySet<string>;
  onSelect?(id: string, e: ReactMouseEvent): void;
  onContextMenu?(id: string, e: ReactMouseEvent): void;
}

export const ConnectionLayer = memo(function ConnectionLayer(props: ConnectionLayerProps) {
  const palette = usePalette();
  const byId = new Map(props.nodes.map((n) => [n.id, n]));
  return (
    <svg className="canvas-connections" aria-hidden>
      {props.connections.map((c) => {
        const a = byId.get(c.fromNodeId);
        const b = byId.get(c.toNodeId);
        if (!a || !b) return null;
        const d = connectionPath(rightMiddle(boxOf(a)), leftMiddle(boxOf(b)));
        const on = props.active?.has(c.id) ?? false;
        return (
          <g key={c.id}>
            <path
              d={d}
              data-connection-id={c.id}
              fill="none"
              stroke="transparent"
              strokeWidth={16}
              onClick={(e) => props.onSelect?.(c.id, e)}
              onContextMenu={(e) => props.onContextMenu?.(c.id, e)}
            />
            <path
              d={d}
              fill="none"
              stroke={on ? palette.node.activeStroke : palette.node.muted}
              strokeWidth={on ? 3 : 2}
              opacity={on ? 1 : 0.82}
              style={on ? { filter: `drop-shadow(0 0 4px ${palette.node.activeStroke})` } : undefined}
              pointerEvents="none"
            />
          </g>
        );
      })}
    </svg>
  );
});

export interface ConnectionPreviewProps {
  start: CanvasNode;
  handle: 'source' | 'target';
  pointer: Point;
  over?: CanvasNode | null;
}

export function ConnectionPreview({ start, handle, pointer, over }: ConnectionPreviewProps) {
  const palette = usePalette();
  const end = (n: CanvasNode) => ({ type: n.type, box: boxOf(n) });
  const { from, to } = previewEnds(end(start), handle, pointer, over ? end(over) : null);
  return (
    <svg className="canvas-connections" aria-hidden data-connection-preview="">
      <path
        d={previewPath(from, to)}
        fill="none"
        stroke={palette.node.activeStroke}
        strokeWidth={2}
        strokeDasharray="5 5"
      />
    </svg>
  );
}
