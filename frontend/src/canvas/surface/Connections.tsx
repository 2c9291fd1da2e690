// Connection curves (an invisible wide hit path and the visible line) and the preview line of a
// connection being drawn; both sit in the transformed layer, in world units.
import { memo, useMemo, type CSSProperties, type MouseEvent as ReactMouseEvent } from 'react';
import type { CanvasNode, Connection, Point } from '../types';
import { usePalette } from '../canvas_theme';
import { useCarried, useResized } from './live_gesture';
import { boxOf, connectionPath, leftMiddle, previewEnds, previewPath, rightMiddle, type Box } from './surface_math';

export interface ConnectionLayerProps {
  nodes: readonly CanvasNode[];
  connections: readonly Connection[];
  active?: ReadonlySet<string>;
  // nodes being dragged: their connections are drawn by MovingConnections meanwhile
  moving?: ReadonlySet<string>;
  onSelect?: (id: string, e: ReactMouseEvent) => void;
  onContextMenu?: (id: string, e: ReactMouseEvent) => void;
}

const touches = (c: Connection, moving: ReadonlySet<string> | undefined) =>
  !!moving && (moving.has(c.fromNodeId) || moving.has(c.toNodeId));

interface CurveProps {
  id: string;
  from: Box;
  to: Box;
  on: boolean;
  onSelect?: (id: string, e: ReactMouseEvent) => void;
  onContextMenu?: (id: string, e: ReactMouseEvent) => void;
}

const sameBox = (a: Box, b: Box) => a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;

// Equal when nothing drawn differs: a node record replaced for its content, or another node's
// move during a drag, draws no curve again.
export function sameCurve(a: CurveProps, b: CurveProps): boolean {
  return (
    a.id === b.id &&
    a.on === b.on &&
    a.onSelect === b.onSelect &&
    a.onContextMenu === b.onContextMenu &&
    sameBox(a.from, b.from) &&
    sameBox(a.to, b.to)
  );
}

// One connection; drawn again only when one of its ends moves or its highlight changes, so that
// connections coming into or leaving the view cost only themselves. Its look comes from the
// layer's classes: per-path presentation attributes would each be parsed and styled.
const Curve = memo(function Curve({ id, from, to, on, onSelect, onContextMenu }: CurveProps) {
  const d = connectionPath(rightMiddle(from), leftMiddle(to));
  return (
    <g>
      <path
        d={d}
        className="canvas-connection-hit"
        data-connection-id={id}
        onClick={(e) => onSelect?.(id, e)}
        onContextMenu={(e) => onContextMenu?.(id, e)}
      />
      <path d={d} className={on ? 'canvas-connection-line is-active' : 'canvas-connection-line'} />
    </g>
  );
}, sameCurve);

export const ConnectionLayer = memo(function ConnectionLayer(props: ConnectionLayerProps) {
  const palette = usePalette();
  const byId = useMemo(() => new Map(props.nodes.map((n) => [n.id, n])), [props.nodes]);
  const colours = {
    '--connection-muted': palette.node.muted,
    '--connection-active': palette.node.activeStroke,
  } as CSSProperties;
  return (
    <svg className="canvas-connections" aria-hidden style={colours}>
      {props.connections.map((c) => {
        const a = byId.get(c.fromNodeId);
        const b = byId.get(c.toNodeId);
        if (!a || !b || touches(c, props.moving)) return null;
        return (
          <Curve
            key={c.id}
            id={c.id}
            from={boxOf(a)}
            to={boxOf(b)}
            on={props.active?.has(c.id) ?? false}
            onSelect={props.onSelect}
            onContextMenu={props.onContextMenu}
          />
        );
      })}
    </svg>
  );
});

export interface MovingConnectionsProps {
  nodes: readonly CanvasNode[];
  connections: readonly Connection[];
  moving: ReadonlySet<string>;
  // the node a resize is sizing (one of `moving`): drawn at the box the resize shows
  resized?: string;
  active?: ReadonlySet<string>;
  // the part of the world in view: what lies beyond is not drawn while they move
  view?: Box;
}

// While nodes are dragged or one is resized, the connections touching them are drawn in an SVG
// of their own beneath the nodes, so a frame rewrites only their paths. Nothing here is
// composited apart: a layer of its own under the nodes (a canvas, say) makes every node over it a
// layer as well, and the page is cut into layers again on every frame. They are clipped to the
// view: a moving curve to a node far away would otherwise have the page draw its whole bounding
// box again, most of the canvas, on every frame.
export function MovingConnections({ nodes, connections, moving, resized, active, view }: MovingConnectionsProps) {
  const palette = usePalette();
  const mine = useMemo(() => connections.filter((c) => touches(c, moving)), [connections, moving]);
  const byId = useMemo(() => new Map(nodes.map((n) => [n.id, n])), [nodes]);
  // the carried ends are where the drag has them, not yet written
  const d = useCarried(true);
  const sized = useResized(resized ?? '');
  const at = (n: CanvasNode): Box => {
    if (sized && n.id === resized) return sized;
    const b = boxOf(n);
    return moving.has(n.id) ? { ...b, x: b.x + d.x, y: b.y + d.y } : b;
  };
  const colours = {
    '--connection-muted': palette.node.muted,
    '--connection-active': palette.node.activeStroke,
  } as CSSProperties;
  const box: CSSProperties = view
    ? { left: view.x, top: view.y, width: view.width, height: view.height, overflow: 'hidden' }
    : {};
  return (
    <svg className="canvas-connections" aria-hidden data-moving-connections="" style={{ ...colours, ...box }}>
      <g transform={view ? `translate(${-view.x} ${-view.y})` : undefined}>
        {mine.map((c) => {
          const a = byId.get(c.fromNodeId);
          const b = byId.get(c.toNodeId);
          if (!a || !b) return null;
          const on = active?.has(c.id) ?? false;
          return (
            <path
              key={c.id}
              d={connectionPath(rightMiddle(at(a)), leftMiddle(at(b)))}
              className={on ? 'canvas-connection-line is-active' : 'canvas-connection-line'}
            />
          );
        })}
      </g>
    </svg>
  );
}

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
