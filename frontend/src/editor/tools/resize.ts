// Resizing a node by one of its corners, in world units.
import { nodeTypeDefinition, nodeTypeSize } from '../../canvas/node_types';
import type { CanvasNode } from '../../canvas/types';
import type { Box } from '../geometry';
import type { Size } from '../geometry';

export type Corner = 'nw' | 'ne' | 'sw' | 'se';

export const RESIZE_MIN_WIDTH = 220;
export const RESIZE_MIN_HEIGHT = 160;

// No type shrinks below 220 x 160, but a type that is smaller by default (audio, shot, the
// cards) keeps its default size as its floor instead of jumping up to it on the first move.
export function resizeMinimum(type: string): Size {
  const d = nodeTypeSize(type);
  return { width: Math.min(RESIZE_MIN_WIDTH, d.width), height: Math.min(RESIZE_MIN_HEIGHT, d.height) };
}

// Images unless free, videos, and plugin types that say so.
export function keepsRatio(node: CanvasNode): boolean {
  try {
    return !!nodeTypeDefinition(node.type)?.keepAspectRatio?.(node);
  } catch {
    return false;
  }
}

const positive = (v: unknown) => typeof v === 'number' && Number.isFinite(v) && v > 0;

// The medium's own shape, else the node's.
export function ratioOf(node: CanvasNode, box: Box): number {
  const { naturalWidth: w, naturalHeight: h } = node.metadata ?? {};
  if (positive(w) && positive(h)) return (w as number) / (h as number);
  return box.width / box.height;
}

export interface ResizeStart {
  box: Box;
  corner: Corner;
  // width / height to keep, when the ratio is kept
  ratio?: number;
  min: Size;
}

// The box after a pointer move of (dx, dy) world units from the press; the opposite corner
// stays where it was.
export function resizedBox(start: ResizeStart, dx: number, dy: number): Box {
  const { box, corner, ratio, min } = start;
  const left = corner === 'nw' || corner === 'sw';
  const top = corner === 'nw' || corner === 'ne';
  let width = Math.max(min.width, box.width + (left ? -dx : dx));
  let height = Math.max(min.height, box.height + (top ? -dy : dy));
  if (ratio !== undefined && ratio > 0 && Number.isFinite(ratio)) {
    if (Math.abs(dx) >= Math.abs(dy)) height = width / ratio;
    else width = height * ratio;
    if (height < min.height) {
      height = min.height;
      width = height * ratio;
    }
    if (width < min.width) {
      width = min.width;
      height = width / ratio;
    }
  }
  return {
    x: left ? box.x + box.width - width : box.x,
    y: top ? box.y + box.height - height : box.y,
    width,
    height,
  };
}
