// Pure geometry of the surface: zoom, curves, the background pattern and the minimap layout.
import type { BackgroundMode, CanvasNode, Point, Viewport } from '../types';
import { clampZoom, nodeBox, type NodeBox } from '../document';

// Node records are replaced, never changed in place, so a node's drawn box is worked out once.
const boxes = new WeakMap<CanvasNode, NodeBox>();
export function boxOf(node: CanvasNode): NodeBox {
  let b = boxes.get(node);
  if (!b) {
    b = nodeBox(node);
    boxes.set(node, b);
  }
  return b;
}

// One wheel event: zoom by 1.1 per 100 units of deltaY, keeping the world point under `p` (the
// pointer relative to the surface) where it is.
export function wheelZoom(v: Viewport, deltaY: number, p: Point): Viewport {
  if (!Number.isFinite(deltaY)) return v;
  const k = clampZoom(v.k * Math.pow(1.1, -deltaY / 100));
  return zoomAround(v, k, p);
}

// The viewport at zoom `k` with the world point under screen point `p` kept in place.
export function zoomAround(v: Viewport, k: number, p: Point): Viewport {
  const wx = (p.x - v.x) / v.k;
  const wy = (p.y - v.y) / v.k;
  return { x: p.x - wx * k, y: p.y - wy * k, k };
}

// The control points of a connection from A's right-edge middle to B's left-edge middle; an
// override point makes the curve leave or enter vertically from above.
export function connectionControls(
  start: Point,
  end: Point,
  startVertical = false,
  endVertical = false,
): [Point, Point] {
  const handle = Math.max(0.5 * Math.abs(end.x - start.x), 50);
  const c1 = startVertical ? { x: start.x, y: start.y - handle } : { x: start.x + handle, y: start.y };
  const c2 = endVertical ? { x: end.x, y: end.y - handle } : { x: end.x - handle, y: end.y };
  return [c1, c2];
}

export function connectionPath(start: Point, end: Point, startVertical = false, endVertical = false): string {
  const [c1, c2] = connectionControls(start, end, startVertical, endVertical);
  return `M ${start.x} ${start.y} C ${c1.x} ${c1.y}, ${c2.x} ${c2.y}, ${end.x} ${end.y}`;
}

// A cubic curve lies inside the box of its four points: a connection outside the view can be
// left out of the drawing without losing any part that shows.
export function connectionBounds(a: NodeBox, b: NodeBox): Box {
  const start = rightMiddle(a);
  const end = leftMiddle(b);
  const [c1, c2] = connectionControls(start, end);
  const left = Math.min(start.x, c1.x, c2.x, end.x);
  const top = Math.min(start.y, end.y);
  return {
    x: left,
    y: top,
    width: Math.max(start.x, c1.x, c2.x, end.x) - left,
    height: Math.max(start.y, end.y) - top,
  };
}

export function previewPath(from: Point, to: Point): string {
  const h = 0.5 * Math.abs(to.x - from.x);
  return `M ${from.x} ${from.y} C ${from.x + h} ${from.y}, ${to.x - h} ${to.y}, ${to.x} ${to.y}`;
}

export const rightMiddle = (b: NodeBox): Point => ({ x: b.x + b.width, y: b.y + b.height / 2 });
export const leftMiddle = (b: NodeBox): Point => ({ x: b.x, y: b.y + b.height / 2 });

const SHOT_SOURCES = new Set(['character', 'scene', 'prop']);

// Ends of the preview line while a connection is drawn from `start`'s port.
export interface PreviewEnd {
  type: string;
  box: NodeBox;
}

export function previewEnds(
  start: PreviewEnd,
  handle: 'source' | 'target',
  pointer: Point,
  over?: PreviewEnd | null,
): { from: Point; to: Point } {
  if (handle === 'source') {
    if (!over) return { from: rightMiddle(start.box), to: pointer };
    const reversed = start.type === 'shot' && SHOT_SOURCES.has(over.type);
    return { from: rightMiddle(start.box), to: reversed ? rightMiddle(over.box) : leftMiddle(over.box) };
  }
  return { from: over ? rightMiddle(over.box) : pointer, to: leftMiddle(start.box) };
}

export interface BackgroundPattern {
  // the cell of the plane's grid in pixels
  cell: number;
  // the spacing drawn: the cell, doubled far out until it is at least MIN_GRID_STEP pixels
  step: number;
  // where the drawn pattern starts, 0 to step: it moves with the plane
  offsetX: number;
  offsetY: number;
  dotRadius: number;
}

// Far out a grid cell shrinks to a pixel or two; drawing every one of them costs a full-screen
// repaint of tens of thousands of dots and shows only a grey haze, so every second (fourth, …)
// line of the same world grid is drawn instead.
export const MIN_GRID_STEP = 10;

const mod = (a: number, n: number) => ((a % n) + n) % n;

export function backgroundPattern(mode: BackgroundMode, v: Viewport): BackgroundPattern | null {
  if (mode === 'blank') return null;
  const cell = (mode === 'lines' ? 48 : 22) * v.k;
  let step = cell;
  while (step < MIN_GRID_STEP) step *= 2;
  return { cell, step, offsetX: mod(v.x, step), offsetY: mod(v.y, step), dotRadius: v.k < 0.12 ? 0.8 : 1 };
}

// While the view zooms, the grid drawn at an earlier view is scaled by the compositor instead of
// painted again: a paint on a frame of a zoom walks every node of the plane. Gives the transform
// that shows the pattern drawn at `drawn` for the view `now` on a surface of `size`, or null when
// it is to be drawn afresh: at the same zoom (a pan moves the drawn pattern), scaled beyond
// these bounds, or when the scaled layer would leave part of the surface bare.
export const HELD_GRID_SCALE = { min: 0.5, max: 4 };

export interface HeldGrid {
  scale: number;
  x: number;
  y: number;
}

export function heldGrid(
  mode: BackgroundMode,
  drawn: Viewport,
  now: Viewport,
  size: { width: number; height: number },
): HeldGrid | null {
  const p = backgroundPattern(mode, drawn);
  if (!p || drawn.k === now.k || !(size.width > 0 && size.height > 0)) return null;
  const scale = now.k / drawn.k;
  if (!(scale >= HELD_GRID_SCALE.min && scale <= HELD_GRID_SCALE.max)) return null;
  // a world point drawn at screen d is shown at scale * d + (x, y)
  const x = now.x - scale * drawn.x;
  const y = now.y - scale * drawn.y;
  // the drawn layer spans from offset - step to size + offset on each axis
  const covers = (offset: number, side: number, t: number) =>
    scale * (offset - p.step) + t <= 0 && scale * (side + offset) + t >= side;
  if (!covers(p.offsetX, size.width, x) || !covers(p.offsetY, size.height, y)) return null;
  return { scale, x, y };
}

export const MINIMAP_WIDTH = 240;
export const MINIMAP_HEIGHT = 160;

export interface MinimapFrame {
  scale: number;
  offsetX: number;
  offsetY: number;
  minX: number;
  minY: number;
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

// The smallest box holding every given box; null for none.
export function boundingBox(list: readonly NodeBox[]): Box | null {
  if (list.length === 0) return null;
  let left = Infinity;
  let top = Infinity;
  let right = -Infinity;
  let bottom = -Infinity;
  for (const b of list) {
    left = Math.min(left, b.x);
    top = Math.min(top, b.y);
    right = Math.max(right, b.x + b.width);
    bottom = Math.max(bottom, b.y + b.height);
  }
  return { x: left, y: top, width: right - left, height: bottom - top };
}

// How the world maps into the minimap: the nodes' box grown by 500, centred and scaled to fit.
export function minimapFrame(boxes: readonly NodeBox[]): MinimapFrame {
  const box = boundingBox(boxes);
  if (!box) return { scale: 0.16, offsetX: 40, offsetY: 0, minX: -500, minY: -500 };
  const minX = box.x - 500;
  const minY = box.y - 500;
  const w = box.width + 1000;
  const h = box.height + 1000;
  const scale = Math.min(MINIMAP_WIDTH / w, MINIMAP_HEIGHT / h);
  return { scale, offsetX: (MINIMAP_WIDTH - w * scale) / 2, offsetY: (MINIMAP_HEIGHT - h * scale) / 2, minX, minY };
}

export function minimapRect(f: MinimapFrame, x: number, y: number, w: number, h: number, least: number) {
  return {
    x: f.offsetX + (x - f.minX) * f.scale,
    y: f.offsetY + (y - f.minY) * f.scale,
    width: Math.max(least, w * f.scale),
    height: Math.max(least, h * f.scale),
  };
}

// A press at minimap point `m` puts the world point under it at the surface centre.
export function minimapJump(f: MinimapFrame, m: Point, v: Viewport, size: { width: number; height: number }): Viewport {
  const wx = (m.x - f.offsetX) / f.scale + f.minX;
  const wy = (m.y - f.offsetY) / f.scale + f.minY;
  return { x: size.width / 2 - wx * v.k, y: size.height / 2 - wy * v.k, k: v.k };
}
