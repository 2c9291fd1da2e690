// The part of the surface that no fixed control covers: the header along the top, the tool bar
// on the left, the zoom control (with the minimap above it when shown) along the bottom and the
// side panel on the right while it is open. New content lands in it, the view is fitted into it
// and floating controls are kept inside it.
import type { CanvasNode, Point, Viewport } from '../canvas/types';
import { boxOf } from '../canvas/surface/surface_math';
import { boundingBox, fitView, type Box, type Size } from './geometry';
import { TITLE_BAND } from './toolbar/toolbar_rules';

export interface Insets {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export const NO_INSETS: Insets = { left: 0, top: 0, right: 0, bottom: 0 };

// Where the fixed controls end, in pixels from each edge of the surface (see the surface's and
// the header's styles): header 8 + 48, tool bar 16 + 48, zoom control 16 + 40, minimap 160
// above it with a gap of 12.
export const CHROME_TOP = 56;
export const CHROME_LEFT = 64;
export const CHROME_BOTTOM = 56;
export const CHROME_BOTTOM_MINIMAP = 228;
// the side panel's grip and edge beside its content width
export const SIDE_PANEL_EDGE = 12;

export function chromeInsets(c: { sidePanelWidth?: number; minimap?: boolean }): Insets {
  return {
    left: CHROME_LEFT,
    top: CHROME_TOP,
    right: c.sidePanelWidth ? c.sidePanelWidth + SIDE_PANEL_EDGE : 0,
    bottom: c.minimap ? CHROME_BOTTOM_MINIMAP : CHROME_BOTTOM,
  };
}

// The uncovered rectangle in surface pixels; a surface too small for its controls keeps at least
// one pixel each way, at its own centre.
export function planeBox(size: Size, insets: Insets): Box {
  const width = size.width - insets.left - insets.right;
  const height = size.height - insets.top - insets.bottom;
  return {
    x: width >= 1 ? insets.left : size.width / 2,
    y: height >= 1 ? insets.top : size.height / 2,
    width: Math.max(1, width),
    height: Math.max(1, height),
  };
}

// The world point under the middle of the uncovered plane.
export function planeCentre(v: Viewport, size: Size, insets: Insets): Point {
  const p = planeBox(size, insets);
  return { x: (p.x + p.width / 2 - v.x) / v.k, y: (p.y + p.height / 2 - v.y) / v.k };
}

// The whole drawing fitted into the uncovered plane.
export function fitInPlane(
  nodes: readonly CanvasNode[],
  size: Size,
  insets: Insets,
  hidden: ReadonlySet<string> = new Set(),
): Viewport {
  const p = planeBox(size, insets);
  const fitted = fitView(nodes, p, hidden);
  return { ...fitted, x: fitted.x + p.x, y: fitted.y + p.y };
}

// Where a floating control of `size` whose anchor is its bottom middle goes so that it stays in
// the plane: moved sideways to fit, and when there is no room above the anchor, held at the
// plane's top.
export function keepInPlane(anchor: Point, size: Size, plane: Box): Point {
  const half = size.width / 2;
  const minX = plane.x + half;
  const maxX = plane.x + plane.width - half;
  const x = maxX < minX ? plane.x + plane.width / 2 : Math.min(maxX, Math.max(minX, anchor.x));
  const y = Math.max(plane.y + size.height, anchor.y);
  return { x, y };
}

// Where a menu of `size` opened at `at` (its top left corner) goes so that it stays in the plane:
// flipped above or to the left of the point when there is no room below or to the right, then
// moved to fit; a menu larger than the plane keeps its top left corner in it.
export function menuInPlane(at: Point, size: Size, plane: Box): Point {
  const place = (p: number, len: number, start: number, span: number) => {
    const end = start + span;
    const flipped = p + len > end && p - len >= start ? p - len : p;
    return Math.max(start, Math.min(end - len, flipped));
  };
  return {
    x: place(at.x, size.width, plane.x, plane.width),
    y: place(at.y, size.height, plane.y, plane.height),
  };
}

// Room kept around nodes brought into sight, in screen pixels: none ends flush against the
// header, the tool bar or the side panel, where the header would hide its title.
export const SHOW_MARGIN = 24;

// The view that shows nodes that just came in, with their titles above them: the same view when
// they lie in the plane already; moved just enough when they fit at this zoom; else the view
// fitted to them.
export function viewShowing(nodes: readonly CanvasNode[], v: Viewport, size: Size, insets: Insets): Viewport {
  const b = boundingBox(nodes.map(boxOf));
  if (!b) return v;
  const plane = planeBox(size, insets);
  const p = {
    x: plane.x + SHOW_MARGIN,
    y: plane.y + SHOW_MARGIN,
    width: plane.width - 2 * SHOW_MARGIN,
    height: plane.height - 2 * SHOW_MARGIN,
  };
  const shift = (start: number, len: number, planeStart: number, planeLen: number) => {
    if (start < planeStart) return planeStart - start;
    const over = start + len - (planeStart + planeLen);
    return over > 0 ? -over : 0;
  };
  const w = b.width * v.k;
  const h = (b.height + TITLE_BAND) * v.k;
  if (w > p.width || h > p.height) return fitInPlane(nodes, size, insets);
  const dx = shift(b.x * v.k + v.x, w, p.x, p.width);
  const dy = shift((b.y - TITLE_BAND) * v.k + v.y, h, p.y, p.height);
  return dx || dy ? { ...v, x: v.x + dx, y: v.y + dy } : v;
}
