// The plane a document is drawn on: wheel zoom, panning, the background pattern, and one layer
// transformed by the viewport that holds nodes and connections in world units.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  type CSSProperties,
  useState,
  type DragEvent,
  type MouseEvent as ReactMouseEvent,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
  type RefObject,
  type Ref,
} from 'react';
import type { BackgroundMode, Viewport } from '../types';
import { usePalette } from '../canvas_theme';
import { backgroundPattern, heldGrid, wheelZoom } from './surface_math';
import { isTextTarget, useSpaceHeld } from './space_key';
import './surface.css';

export type CanvasTool = 'select' | 'hand';

// how long the view stays still before its layer is drawn with the page again
const VIEW_REST_MS = 400;

// Whether the moving layer is composited at zoom k. The browser rasters a composited layer shown
// between a quarter and the full size at full size, and redraws it all each time something under
// it changes; from half size down to a quarter that is 4 to 16 times the pixels shown, more than
// drawing the moving plane with the page.
export function composites(k: number): boolean {
  return k < 0.25 || k >= 0.5;
}

// Places where wheel, press and double-click belong to the element, not the plane.
const NO_ZOOM = '[data-canvas-no-zoom]';
const KIT_POPUPS =
  '.ant-modal-root, .ant-modal, .ant-popover, .ant-dropdown, .ant-select-dropdown, .ant-picker-dropdown, [role="dialog"]';
const ON_CONTENT = '[data-node-id], [data-connection-id]';

function closest(target: EventTarget | null, selector: string): Element | null {
  return target instanceof Element ? target.closest(selector) : null;
}

// Where the surface reads the view: the editor's store, which a frame that only moves the view
// changes without rendering the editor.
export interface ViewSource {
  getState(): { viewport: Viewport };
  subscribe(listener: (now: { viewport: Viewport }, was: { viewport: Viewport }) => void): () => void;
}

// The view as it is now; the component renders again when it changes.
export function useViewOf(source: ViewSource): Viewport {
  const [v, setV] = useState(() => source.getState().viewport);
  useLayoutEffect(() => {
    setV(source.getState().viewport);
    return source.subscribe((now, was) => {
      if (now.viewport !== was.viewport) setV(now.viewport);
    });
  }, [source]);
  return v;
}

export interface SurfaceProps {
  view: ViewSource;
  backgroundMode?: BackgroundMode;
  tool?: CanvasTool;
  onViewportChange: (v: Viewport) => void;
  onEmptyPress?: (e: ReactPointerEvent<HTMLDivElement>) => void;
  onDeselect?: () => void;
  onEmptyDoubleClick?: (e: ReactMouseEvent<HTMLDivElement>) => void;
  onContextMenu?: (e: ReactMouseEvent<HTMLDivElement>) => void;
  onDrop?: (e: DragEvent<HTMLDivElement>) => void;
  surfaceRef?: Ref<HTMLDivElement>;
  // a marquee runs: far out the layer stays composited meanwhile, so each move repaints the box
  // and the nodes whose mark changed, not the whole plane
  sweeping?: boolean;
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
  const { view: source, backgroundMode = 'dots', tool = 'select' } = props;
  const palette = usePalette();
  const el = useRef<HTMLDivElement | null>(null);
  const spaceHeld = useSpaceHeld();
  const [panning, setPanning] = useState(false);

  // latest inputs for listeners that live across renders
  const latest = useRef(props);
  const view = useRef(source.getState().viewport);
  useLayoutEffect(() => {
    latest.current = props;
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

  // the view as the store has it, for the listeners, unless a change of theirs waits for its frame
  useLayoutEffect(
    () =>
      source.subscribe((now, was) => {
        if (now.viewport !== was.viewport && !pending.current) view.current = now.viewport;
      }),
    [source],
  );

  // counts the view's rests: the grid held through a zoom is drawn afresh at each
  const [rests, setRests] = useState(0);
  const onRest = useCallback(() => setRests((n) => n + 1), []);
  // the surface's size as the last wheel step measured it
  const size = useRef({ width: 0, height: 0 });

  useEffect(() => {
    const node = el.current;
    if (!node) return;
    const onWheel = (e: WheelEvent) => {
      if (closest(e.target, NO_ZOOM) || closest(e.target, KIT_POPUPS)) return;
      e.preventDefault();
      const box = node.getBoundingClientRect();
      size.current = { width: box.width, height: box.height };
      const step = e.deltaMode === 1 ? e.deltaY * 33 : e.deltaMode === 2 ? e.deltaY * 100 : e.deltaY;
      push(wheelZoom(view.current, step, { x: e.clientX - box.left, y: e.clientY - box.top }));
    };
    node.addEventListener('wheel', onWheel, { passive: false });
    return () => node.removeEventListener('wheel', onWheel);
  }, []);

  const pan = useRef<PanState | null>(null);
  // lifts the moving layer into its own compositor layer ahead of the frames that move it
  const lift = useRef<(() => void) | null>(null);

  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (closest(e.target, NO_ZOOM) || closest(e.target, '[data-connection-create-menu]')) return;
    if (closest(e.target, KIT_POPUPS)) return;
    const empty = !closest(e.target, ON_CONTENT);
    // Space pans over nodes too; the hand tool over the empty plane
    const startsPan = e.button === 1 || (e.button === 0 && (spaceHeld.current || (empty && tool === 'hand')));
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
      // the layer changes layers on this press, not on the pan's first moving frame
      lift.current?.();
      setPanning(true);
      return;
    }
    if (e.button === 0 && empty) {
      // the sweep owns the pointer: nodes it crosses get no hover, which would restyle them
      e.currentTarget.setPointerCapture?.(e.pointerId);
      latest.current.onEmptyPress?.(e);
    }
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
      <Background
        mode={backgroundMode}
        view={source}
        dot={palette.canvas.dot}
        line={palette.canvas.line}
        size={size}
        rests={rests}
      />
      <PlaneLayer view={source} sweeping={!!props.sweeping} onRest={onRest} lift={lift}>
        {props.children}
      </PlaneLayer>
      {props.overlay}
    </div>
  );
}

// The grid as a repeated gradient on a layer one step of pattern larger than the surface: a pan
// only moves the layer (a compositor transform) and repaints nothing; a zoom repaints it, one
// gradient tile repeated, off the main thread. (A canvas would cost a full copy of its pixels to
// the compositor on every redraw.) While a zoom runs, the pattern drawn at its start is scaled by
// the compositor (heldGrid) and drawn afresh once the view rests.
function Background({
  mode,
  view,
  dot,
  line,
  size,
  rests,
}: {
  mode: BackgroundMode;
  view: ViewSource;
  dot: string;
  line: string;
  // read as the grid renders: the surface does not render for a wheel step
  size: RefObject<{ width: number; height: number }>;
  rests: number;
}) {
  const viewport = useViewOf(view);
  // the view the pattern was last drawn at: a frame it is not held on renders once, as before
  const drawn = useRef({ view: viewport, mode, rests });
  const last = drawn.current;
  const held = last.mode === mode && last.rests === rests ? heldGrid(mode, last.view, viewport, size.current) : null;
  const at = held ? last.view : viewport;
  useLayoutEffect(() => {
    if (!held) drawn.current = { view: viewport, mode, rests };
  });
  const p = backgroundPattern(mode, at);
  if (!p) return null;
  const r = p.dotRadius;
  const image =
    mode === 'lines'
      ? `linear-gradient(to right, ${line} 1px, transparent 1px), linear-gradient(to bottom, ${line} 1px, transparent 1px)`
      : `radial-gradient(circle at ${r}px ${r}px, ${dot} ${r}px, transparent ${r + 0.5}px)`;
  // at whole device pixels: the compositor copies a layer so placed as it is, while one placed
  // between pixels is resampled on every frame that moves it, in the window's software drawing
  // a full-surface redraw (a half pixel of the pattern's place does not show)
  const dpr = window.devicePixelRatio || 1;
  const whole = (d: number) => Math.round(d * dpr) / dpr;
  const style: CSSProperties = {
    right: -p.step,
    bottom: -p.step,
    backgroundImage: image,
    backgroundSize: `${p.step}px ${p.step}px`,
    transform: `${held ? `translate(${held.x}px, ${held.y}px) scale(${held.scale}) ` : ''}translate(${whole(p.offsetX - p.step)}px, ${whole(p.offsetY - p.step)}px)`,
    opacity: mode === 'lines' ? 0.4 : undefined,
  };
  return <div className="canvas-background" data-background={mode} aria-hidden style={style} />;
}

// The layer transformed by the view. It alone renders on a frame that moves the view (its
// children are the same elements), in the same pass as the grid and the controls that follow the
// view. While the view moves (and while a marquee sweeps) it is composited, so each frame only
// moves it or repaints what changed; once the view has rested it is drawn with the page again.
function PlaneLayer({
  view,
  sweeping,
  onRest,
  lift,
  children,
}: {
  view: ViewSource;
  sweeping: boolean;
  onRest: () => void;
  // set to what composites the layer now, as a moving frame would, until the view rests
  lift: RefObject<(() => void) | null>;
  children?: ReactNode;
}) {
  const viewport = useViewOf(view);
  const layerEl = useRef<HTMLDivElement | null>(null);
  const rest = useRef(0);
  const shown = useRef(viewport);
  const latest = useRef({ sweeping, onRest });
  latest.current = { sweeping, onRest };
  const compose = useCallback((k: number) => {
    const el = layerEl.current;
    if (!el) return;
    el.style.willChange = composites(k) ? 'transform' : '';
    clearTimeout(rest.current);
    rest.current = 0;
    if (latest.current.sweeping) return;
    rest.current = window.setTimeout(() => {
      rest.current = 0;
      el.style.willChange = '';
      latest.current.onRest();
    }, VIEW_REST_MS);
  }, []);
  useLayoutEffect(() => {
    lift.current = () => compose(shown.current.k);
    return () => {
      lift.current = null;
    };
  }, [lift, compose]);
  useLayoutEffect(() => {
    const el = layerEl.current;
    const was = shown.current;
    shown.current = viewport;
    const moved = !(was.x === viewport.x && was.y === viewport.y && was.k === viewport.k);
    if (!el || (!moved && !sweeping)) {
      if (el && !sweeping && !rest.current) el.style.willChange = '';
      return;
    }
    compose(viewport.k);
  }, [viewport, sweeping, compose]);
  useEffect(() => () => clearTimeout(rest.current), []);
  return (
    <div
      ref={layerEl}
      className="canvas-layer"
      data-canvas-layer=""
      style={{ transform: `translate(${viewport.x}px, ${viewport.y}px) scale(${viewport.k})` }}
    >
      {children}
    </div>
  );
}

export { isTextTarget };
