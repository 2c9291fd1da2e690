// The plane a document is drawn on: wheel zoom, panning, the background pattern, and one layer
// transformed by the viewport that holds nodes and connections in world units.
import {
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type DragEvent,
  type MouseEvent as ReactMouseEvent,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
  type Ref,
} from 'react';
import type { BackgroundMode, Viewport } from '../types';
import { usePalette } from '../canvas_theme';
import { backgroundPattern, wheelZoom } from './surface_math';
import { isTextTarget, useSpaceHeld } from './space_key';
import './surface.css';

export type CanvasTool = 'select' | 'hand';

// Places where wheel, press and double-click belong to the element, not the plane.
const NO_ZOOM = '[data-canvas-no-zoom]';
const KIT_POPUPS =
  '.ant-modal-root, .ant-modal, .ant-popover, .ant-dropdown, .ant-select-dropdown, .ant-picker-dropdown, [role="dialog"]';
const ON_CONTENT = '[data-node-id], [data-connection-id]';

function closest(target: EventTarget | null, selector: string): Element | null {
  return target instanceof Element ? target.closest(selector) : null;
}

export interface SurfaceProps {
  viewport: Viewport;
  backgroundMode?: BackgroundMode;
  tool?: CanvasTool;
  onViewportChange: (v: Viewport) => void;
  onEmptyPress?: (e: ReactPointerEvent<HTMLDivElement>) => void;
  onDeselect?: () => void;
  onEmptyDoubleClick?: (e: ReactMouseEvent<HTMLDivElement>) => void;
  onContextMenu?: (e: ReactMouseEvent<HTMLDivElement>) => void;
  onDrop?: (e: DragEvent<HTMLDivElement>) => void;
  surfaceRef?: Ref<HTMLDivElement>;
  // world content (nodes, connections) inside the transformed layer
  children?: ReactNode;
  // controls drawn over the plane, not transformed
  overlay?: ReactNode;
}

interface PanState {
  pointerId: number;
  startX: number;
  startY: number;
  viewX: number;
  viewY: number;
  moved: boolean;
}

export function Surface(props: SurfaceProps) {
  const { viewport, backgroundMode = 'dots', tool = 'select' } = props;
  const palette = usePalette();
  const el = useRef<HTMLDivElement | null>(null);
  const spaceHeld = useSpaceHeld();
  const [panning, setPanning] = useState(false);

  // latest inputs for listeners that live across renders
  const latest = useRef(props);
  const view = useRef(viewport);
  useLayoutEffect(() => {
    latest.current = props;
    view.current = viewport;
  });

  // One viewport change per animation frame: input between frames folds into the pending one.
  const pending = useRef<Viewport | null>(null);
  const frame = useRef(0);
  const push = (v: Viewport) => {
    pending.current = v;
    view.current = v;
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      const next = pending.current;
      pending.current = null;
      if (next) latest.current.onViewportChange(next);
    });
  };
  useEffect(() => () => cancelAnimationFrame(frame.current), []);

  useEffect(() => {
    const node = el.current;
    if (!node) return;
    const onWheel = (e: WheelEvent) => {
      if (closest(e.target, NO_ZOOM) || closest(e.target, KIT_POPUPS)) return;
      e.preventDefault();
      const box = node.getBoundingClientRect();
      const step = e.deltaMode === 1 ? e.deltaY * 33 : e.deltaMode === 2 ? e.deltaY * 100 : e.deltaY;
      push(wheelZoom(view.current, step, { x: e.clientX - box.left, y: e.clientY - box.top }));
    };
    node.addEventListener('wheel', onWheel, { passive: false });
    return () => node.removeEventListener('wheel', onWheel);
  }, []);

  const pan = useRef<PanState | null>(null);

  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (closest(e.target, NO_ZOOM) || closest(e.target, '[data-connection-create-menu]')) return;
    if (closest(e.target, KIT_POPUPS)) return;
    const empty = !closest(e.target, ON_CONTENT);
    const startsPan = e.button === 1 || (e.button === 0 && empty && (spaceHeld.current || tool === 'hand'));
    if (startsPan) {
      e.preventDefault();
      e.currentTarget.setPointerCapture?.(e.pointerId);
      pan.current = {
        pointerId: e.pointerId,
        startX: e.clientX,
        startY: e.clientY,
        viewX: view.current.x,
        viewY: view.current.y,
        moved: false,
      };
      setPanning(true);
      return;
    }
    if (e.button === 0 && empty) latest.current.onEmptyPress?.(e);
  };

  const onPointerMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const p = pan.current;
    if (!p || p.pointerId !== e.pointerId) return;
    const dx = e.clientX - p.startX;
    const dy = e.clientY - p.startY;
    if (Math.abs(dx) > 3 || Math.abs(dy) > 3) p.moved = true;
    push({ x: p.viewX + dx, y: p.viewY + dy, k: view.current.k });
  };

  const endPan = (e: ReactPointerEvent<HTMLDivElement>) => {
    const p = pan.current;
    if (!p || p.pointerId !== e.pointerId) return;
    pan.current = null;
    setPanning(false);
    e.currentTarget.releasePointerCapture?.(e.pointerId);
    if (!p.moved) latest.current.onDeselect?.();
  };

  // the browser's middle-button autoscroll would steal the drag
  const onMouseDown = (e: ReactMouseEvent<HTMLDivElement>) => {
    if (e.button === 1) e.preventDefault();
  };

  const onDoubleClick = (e: ReactMouseEvent<HTMLDivElement>) => {
    if (closest(e.target, NO_ZOOM) || closest(e.target, ON_CONTENT) || closest(e.target, KIT_POPUPS)) return;
    latest.current.onEmptyDoubleClick?.(e);
  };

  const setRef = (node: HTMLDivElement | null) => {
    el.current = node;
    const r = props.surfaceRef;
    if (typeof r === 'function') r(node);
    else if (r) (r as { current: HTMLDivElement | null }).current = node;
  };

  const cursor = panning ? 'grabbing' : tool === 'hand' ? 'grab' : undefined;
  return (
    <div
      ref={setRef}
      className="canvas-surface"
      data-canvas-surface=""
      style={{ background: palette.canvas.background, cursor }}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={endPan}
      onPointerCancel={endPan}
      onMouseDown={onMouseDown}
      onDoubleClick={onDoubleClick}
      onContextMenu={props.onContextMenu}
      onDragOver={(e) => e.preventDefault()}
      onDrop={props.onDrop}
    >
      <Background mode={backgroundMode} viewport={viewport} dot={palette.canvas.dot} line={palette.canvas.line} />
      <div
        className="canvas-layer"
        data-canvas-layer=""
        style={{ transform: `translate(${viewport.x}px, ${viewport.y}px) scale(${viewport.k})` }}
      >
        {props.children}
      </div>
      {props.overlay}
    </div>
  );
}

// Between redraws the grid canvas is only moved and scaled by the compositor; outside this range
// of its drawn spacing it is drawn again, and once more at the exact spacing when the view rests.
const GRID_MIN_SCALE = 0.75;
const GRID_MAX_SCALE = 1.5;
const GRID_REST_MS = 150;

function drawGrid(
  c: HTMLCanvasElement,
  mode: BackgroundMode,
  step: number,
  radius: number,
  colour: string,
  w: number,
  h: number,
) {
  const g = c.getContext('2d');
  if (!g) return;
  const dpr = window.devicePixelRatio || 1;
  c.width = Math.ceil(w * dpr);
  c.height = Math.ceil(h * dpr);
  c.style.width = `${w}px`;
  c.style.height = `${h}px`;
  g.setTransform(dpr, 0, 0, dpr, 0, 0);
  g.clearRect(0, 0, w, h);
  g.beginPath();
  if (mode === 'lines') {
    for (let x = 0.5; x < w; x += step) {
      g.moveTo(x, 0);
      g.lineTo(x, h);
    }
    for (let y = 0.5; y < h; y += step) {
      g.moveTo(0, y);
      g.lineTo(w, y);
    }
    g.strokeStyle = colour;
    g.lineWidth = 1;
    g.stroke();
    return;
  }
  for (let y = radius; y < h; y += step)
    for (let x = radius; x < w; x += step) {
      g.moveTo(x + radius, y);
      g.arc(x, y, radius, 0, 2 * Math.PI);
    }
  g.fillStyle = colour;
  g.fill();
}

// The grid on a canvas larger than the surface: a pan only moves it (a compositor transform)
// and a zoom only scales it until the spacing has changed by half, so neither repaints it.
function Background({
  mode,
  viewport,
  dot,
  line,
}: {
  mode: BackgroundMode;
  viewport: Viewport;
  dot: string;
  line: string;
}) {
  const p = backgroundPattern(mode, viewport);
  const box = useRef<HTMLDivElement | null>(null);
  const canvas = useRef<HTMLCanvasElement | null>(null);
  const drawn = useRef<{ step: number; key: string } | null>(null);
  const [size, setSize] = useState({ width: 0, height: 0 });
  // measured after layout, never forcing one: the grid follows a frame after the nodes
  useEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(([entry]) => {
      const width = Math.round(entry.contentRect.width);
      const height = Math.round(entry.contentRect.height);
      setSize((s) => (s.width === width && s.height === height ? s : { width, height }));
    });
    ro.observe(el);
    return () => ro.disconnect();
  }, [mode]);

  // the spacing once the view has rested
  const step = p?.step ?? 0;
  const [rested, setRested] = useState(step);
  useEffect(() => {
    const t = setTimeout(() => setRested(step), GRID_REST_MS);
    return () => clearTimeout(t);
  }, [step]);

  const radius = p?.dotRadius ?? 0;
  const colour = mode === 'lines' ? line : dot;
  const offsetX = p?.offsetX ?? 0;
  const offsetY = p?.offsetY ?? 0;
  useLayoutEffect(() => {
    const c = canvas.current;
    if (!c || !step || !size.width || !size.height) return;
    const key = `${mode} ${radius} ${colour} ${size.width} ${size.height}`;
    let d = drawn.current;
    const f = d && d.key === key ? step / d.step : 0;
    if (!d || f < GRID_MIN_SCALE || f > GRID_MAX_SCALE || (rested === step && d.step !== step)) {
      // large enough to cover the surface and a step of pattern shift at the smallest scale
      const w = (size.width + step) / GRID_MIN_SCALE + step;
      const h = (size.height + step) / GRID_MIN_SCALE + step;
      drawGrid(c, mode, step, radius, colour, w, h);
      d = drawn.current = { step, key };
    }
    c.style.transform = `translate(${offsetX - step}px, ${offsetY - step}px) scale(${step / d.step})`;
  }, [mode, step, rested, radius, colour, offsetX, offsetY, size]);

  if (!p) return null;
  return (
    <div ref={box} className="canvas-background" data-background={mode} aria-hidden>
      <canvas ref={canvas} style={{ opacity: mode === 'lines' ? 0.4 : undefined }} />
    </div>
  );
}

export { isTextTarget };
