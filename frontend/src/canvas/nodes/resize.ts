// Resizing a node from one corner: pointer deltas in world units, a floor on each side, the ratio
// kept for pictures and videos, the opposite corner fixed.
import type { NodeBox } from '../document';

export type Corner = 'nw' | 'ne' | 'sw' | 'se';

export interface ResizeStart {
  corner: Corner;
  box: NodeBox;
  // width / height to keep, or null for a free resize
  ratio: number | null;
  min: { width: number; height: number };
}

export const MIN_WIDTH = 220;
export const MIN_HEIGHT = 160;

// The floor never exceeds the type's own default size, so small types do not jump on a resize.
export function resizeMinimum(defaultSize: { width: number; height: number }) {
  return { width: Math.min(MIN_WIDTH, defaultSize.width), height: Math.min(MIN_HEIGHT, defaultSize.height) };
}

export function resizedBox(start: ResizeStart, dx: number, dy: number): NodeBox {
  const { corner, box, ratio, min } = start;
  const left = corner === 'nw' || corner === 'sw';
  const top = corner === 'nw' || corner === 'ne';
  const wx = left ? -dx : dx;
  const hy = top ? -dy : dy;
  let width = Math.max(min.width, box.width + wx);
  let height = Math.max(min.height, box.height + hy);
  if (ratio && ratio > 0 && Number.isFinite(ratio)) {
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
  const x = left ? box.x + box.width - width : box.x;
  const y = top ? box.y + box.height - height : box.y;
  return { x, y, width, height };
}
