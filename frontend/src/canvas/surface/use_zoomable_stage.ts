// The zoomable, pannable stage of the image dialogs: one picture fitted into a viewport, zoomed
// 1x to 4x around the pointer and panned by scrolling the viewport.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type PointerEvent as ReactPointerEvent,
} from 'react';
import { isTextTarget } from './space_key';

export interface Size {
  width: number;
  height: number;
}

export const STAGE_MIN_ZOOM = 1;
export const STAGE_MAX_ZOOM = 4;
export const STAGE_STEP = 1.2;
const PADDING = 16;

// The picture scaled to fit inside the padded viewport, never enlarged.
export function stageFit(media: Size, viewport: Size): Size {
  if (!(media.width > 0) || !(media.height > 0)) return { width: 1, height: 1 };
  const s = Math.min((viewport.width - 2 * PADDING) / media.width, (viewport.height - 2 * PADDING) / media.height, 1);
  return {
    width: Math.max(1, Math.floor(media.width * s)),
    height: Math.max(1, Math.floor(media.height * s)),
  };
}

export interface StageLayout {
  display: Size;
  content: Size;
  offset: { x: number; y: number };
}

export function stageLayout(fitted: Size, zoom: number, viewport: Size): StageLayout {
  const display = { width: fitted.width * zoom, height: fitted.height * zoom };
  const content = { width: Math.max(viewport.width, display.width), height: Math.max(viewport.height, display.height) };
  return {
    display,
    content,
    offset: {
      x: Math.round((content.width - display.width) / 2),
      y: Math.round((content.height - display.height) / 2),
    },
  };
}

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

interface Anchor {
  fx: number;
  fy: number;
  sx: number;
  sy: number;
}

export function useZoomableStage(mediaSize: Size | null | undefined, open: boolean) {
  const viewportEl = useRef<HTMLDivElement | null>(null);
  const stageEl = useRef<HTMLDivElement | null>(null);
  const [viewportSize, setViewportSize] = useState<Size>({ width: 0, height: 0 });
  const [zoom, setZoom] = useState(1);
  const [isPanning, setPanning] = useState(false);
  const [spacePressed, setSpacePressed] = useState(false);
  const anchor = useRef<Anchor | null>(null);
  const space = useRef(false);

  const media = mediaSize && mediaSize.width > 0 && mediaSize.height > 0 ? mediaSize : null;
  const fitted = media ? stageFit(media, viewportSize) : { width: 1, height: 1 };
  const layout = stageLayout(fitted, zoom, viewportSize);
  const latest = useRef({ layout, zoom });
  latest.current = { layout, zoom };

  // opening, or a new picture, starts fitted
  useEffect(() => {
    setZoom(1);
    anchor.current = null;
  }, [open, media?.width, media?.height]);

  const observer = useRef<ResizeObserver | null>(null);
  const viewportRef = useCallback((el: HTMLDivElement | null) => {
    observer.current?.disconnect();
    viewportEl.current = el;
    if (!el) return;
    const measure = () => {
      const w = el.clientWidth;
      const h = el.clientHeight;
      setViewportSize((s) => (s.width === w && s.height === h ? s : { width: w, height: h }));
    };
    measure();
    if (typeof ResizeObserver !== 'undefined') {
      observer.current = new ResizeObserver(measure);
      observer.current.observe(el);
    }
  }, []);
  const stageRef = useCallback((el: HTMLDivElement | null) => {
    stageEl.current = el;
  }, []);

  const zoomTo = useCallback((target: number, screen?: { x: number; y: number }) => {
    const z = Math.min(STAGE_MAX_ZOOM, Math.max(STAGE_MIN_ZOOM, target));
    const { layout: l, zoom: current } = latest.current;
    if (Math.abs(z - current) < 0.001) return;
    const vp = viewportEl.current;
    if (vp) {
      const box = vp.getBoundingClientRect();
      const sx = screen ? screen.x - box.left : vp.clientWidth / 2;
      const sy = screen ? screen.y - box.top : vp.clientHeight / 2;
      anchor.current = {
        fx: clamp01((vp.scrollLeft + sx - l.offset.x) / l.display.width),
        fy: clamp01((vp.scrollTop + sy - l.offset.y) / l.display.height),
        sx,
        sy,
      };
    }
    setZoom(z);
  }, []);

  // after the new layout, scroll so the recorded picture point is under the same screen point
  useLayoutEffect(() => {
    const a = anchor.current;
    const vp = viewportEl.current;
    anchor.current = null;
    if (!vp) return;
    if (zoom <= 1) {
      vp.scrollLeft = 0;
      vp.scrollTop = 0;
      return;
    }
    if (!a) return;
    vp.scrollLeft = layout.offset.x + a.fx * layout.display.width - a.sx;
    vp.scrollTop = layout.offset.y + a.fy * layout.display.height - a.sy;
  }, [zoom, layout.offset.x, layout.offset.y, layout.display.width, layout.display.height]);

  useEffect(() => {
    const vp = viewportEl.current;
    if (!vp || !open) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const z = latest.current.zoom;
      zoomTo(e.deltaY < 0 ? z * STAGE_STEP : z / STAGE_STEP, { x: e.clientX, y: e.clientY });
    };
    vp.addEventListener('wheel', onWheel, { passive: false });
    return () => vp.removeEventListener('wheel', onWheel);
  }, [open, zoomTo, viewportSize]);

  // Space belongs to the stage while the dialog is open
  useEffect(() => {
    if (!open) return;
    const set = (v: boolean) => {
      space.current = v;
      setSpacePressed(v);
    };
    const down = (e: KeyboardEvent) => {
      if (e.code !== 'Space' || e.repeat || isTextTarget(e.target)) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      const active = document.activeElement;
      if (active instanceof HTMLButtonElement || active instanceof HTMLAnchorElement) active.blur();
      set(true);
    };
    const up = (e: KeyboardEvent) => {
      if (e.code === 'Space') set(false);
    };
    const blur = () => set(false);
    window.addEventListener('keydown', down, true);
    window.addEventListener('keyup', up, true);
    window.addEventListener('blur', blur);
    return () => {
      window.removeEventListener('keydown', down, true);
      window.removeEventListener('keyup', up, true);
      window.removeEventListener('blur', blur);
      set(false);
    };
  }, [open]);

  const pan = useRef<{ id: number; x: number; y: number; left: number; top: number } | null>(null);
  const onPointerDown = (e: ReactPointerEvent<HTMLElement>) => {
    const vp = viewportEl.current;
    if (!vp || !(e.button === 1 || (e.button === 0 && space.current))) return;
    e.preventDefault();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    pan.current = { id: e.pointerId, x: e.clientX, y: e.clientY, left: vp.scrollLeft, top: vp.scrollTop };
    setPanning(true);
  };
  const onPointerMove = (e: ReactPointerEvent<HTMLElement>) => {
    const p = pan.current;
    const vp = viewportEl.current;
    if (!p || !vp || p.id !== e.pointerId) return;
    vp.scrollLeft = p.left - (e.clientX - p.x);
    vp.scrollTop = p.top - (e.clientY - p.y);
  };
  const onPointerUp = (e: ReactPointerEvent<HTMLElement>) => {
    if (!pan.current || pan.current.id !== e.pointerId) return;
    pan.current = null;
    setPanning(false);
    e.currentTarget.releasePointerCapture?.(e.pointerId);
  };

  return {
    viewportRef,
    stageRef,
    zoom,
    isPanning,
    spacePressed,
    canZoomIn: zoom < STAGE_MAX_ZOOM - 0.001,
    canZoomOut: zoom > STAGE_MIN_ZOOM + 0.001,
    imageScale: media ? layout.display.width / media.width : 1,
    zoomIn: () => zoomTo(latest.current.zoom * STAGE_STEP),
    zoomOut: () => zoomTo(latest.current.zoom / STAGE_STEP),
    resetZoom: () => zoomTo(1),
    panHandlers: { onPointerDown, onPointerMove, onPointerUp, onPointerCancel: onPointerUp },
    displaySize: layout.display,
    contentSize: layout.content,
    offset: layout.offset,
    scrollable: zoom > 1,
  };
}
