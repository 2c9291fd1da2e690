// The 240 × 160 overview: every node as a small rectangle in its type's colour, the visible area
// outlined; pressing or dragging moves the view there.
import { memo, useEffect, useMemo, useRef, type PointerEvent as ReactPointerEvent } from 'react';
import type { CanvasNode, Viewport } from '../types';
import { usePalette } from '../canvas_theme';
import { MINIMAP_HEIGHT, MINIMAP_WIDTH, boxOf, minimapFrame, minimapJump, minimapRect } from './surface_math';

export interface MinimapProps {
  nodes: readonly CanvasNode[];
  viewport: Viewport;
  surfaceSize: { width: number; height: number };
  colorOf?: (type: string) => string | undefined;
  onViewportChange: (v: Viewport) => void;
}

export const Minimap = memo(function Minimap({
  nodes,
  viewport,
  surfaceSize,
  colorOf,
  onViewportChange,
}: MinimapProps) {
  const palette = usePalette();
  const canvas = useRef<HTMLCanvasElement>(null);
  const frame = useMemo(() => minimapFrame(nodes.map(boxOf)), [nodes]);

  useEffect(() => {
    const c = canvas.current;
    const g = c?.getContext('2d');
    if (!c || !g) return;
    const dpr = window.devicePixelRatio || 1;
    c.width = MINIMAP_WIDTH * dpr;
    c.height = MINIMAP_HEIGHT * dpr;
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    g.clearRect(0, 0, MINIMAP_WIDTH, MINIMAP_HEIGHT);
    g.globalAlpha = 0.8;
    for (const n of nodes) {
      const b = boxOf(n);
      const r = minimapRect(frame, b.x, b.y, b.width, b.height, 2);
      g.fillStyle = colorOf?.(n.type) || palette.node.muted;
      g.fillRect(r.x, r.y, r.width, r.height);
    }
  }, [nodes, frame, colorOf, palette]);

  const k = viewport.k || 1;
  const view = minimapRect(frame, -viewport.x / k, -viewport.y / k, surfaceSize.width / k, surfaceSize.height / k, 4);

  const latest = useRef({ viewport, surfaceSize, frame, onViewportChange });
  latest.current = { viewport, surfaceSize, frame, onViewportChange };
  const jump = (e: ReactPointerEvent<HTMLDivElement>) => {
    const box = e.currentTarget.getBoundingClientRect();
    const l = latest.current;
    l.onViewportChange(
      minimapJump(l.frame, { x: e.clientX - box.left, y: e.clientY - box.top }, l.viewport, l.surfaceSize),
    );
  };

  return (
    <div
      className="canvas-minimap"
      data-canvas-no-zoom=""
      aria-label="小地图"
      style={{ background: 'var(--qf-toolbar-surface)', borderColor: palette.toolbar.border }}
      onPointerDown={(e) => {
        e.currentTarget.setPointerCapture?.(e.pointerId);
        jump(e);
      }}
      onPointerMove={(e) => {
        if (e.buttons & 1) jump(e);
      }}
    >
      <canvas ref={canvas} style={{ width: MINIMAP_WIDTH, height: MINIMAP_HEIGHT }} />
      {/* placed by a transform: a pan moves it in its own layer, with no layout or paint */}
      <div
        className="canvas-minimap-view"
        style={{
          transform: `translate(${view.x}px, ${view.y}px)`,
          width: view.width,
          height: view.height,
          borderColor: palette.node.activeStroke,
        }}
      />
    </div>
  );
});
