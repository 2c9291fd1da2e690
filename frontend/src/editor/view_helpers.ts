// Conversions between screen and world, and the view moves that editor commands ask for.
import type { CanvasNode, Point, Viewport } from '../canvas/types';
import { clampZoom } from '../canvas/document';
import { boxOf, zoomAround } from '../canvas/surface/surface_math';
import type { Size } from './geometry';

export function screenToWorld(client: Point, surfaceOrigin: Point, v: Viewport): Point {
  return { x: (client.x - surfaceOrigin.x - v.x) / v.k, y: (client.y - surfaceOrigin.y - v.y) / v.k };
}

// The world point under the middle of a surface of `size`.
export function viewCentre(v: Viewport, size: Size): Point {
  return { x: (size.width / 2 - v.x) / v.k, y: (size.height / 2 - v.y) / v.k };
}

// Zoom to k (clamped) keeping the world point under the surface centre.
export function zoomAtCentre(v: Viewport, k: number, size: Size): Viewport {
  return zoomAround(v, clampZoom(k), { x: size.width / 2, y: size.height / 2 });
}

// The view that centres a node at a size taking 60 % of the surface, at most 1.5x.
export function focusViewport(node: CanvasNode, size: Size): Viewport {
  const b = boxOf(node);
  const k = Math.min(1.5, Math.max(0.05, Math.min((0.6 * size.width) / b.width, (0.6 * size.height) / b.height)));
  const cx = b.x + b.width / 2;
  const cy = b.y + b.height / 2;
  return { x: size.width / 2 - cx * k, y: size.height / 2 - cy * k, k };
}

export const FOCUS_MS = 450;
export const easeOutCubic = (t: number) => 1 - Math.pow(1 - t, 3);

export function interpolateViewport(a: Viewport, b: Viewport, t: number): Viewport {
  const e = easeOutCubic(Math.min(1, Math.max(0, t)));
  return { x: a.x + (b.x - a.x) * e, y: a.y + (b.y - a.y) * e, k: a.k + (b.k - a.k) * e };
}
