// Where a settings popover goes: 356 wide, 8 above or below its button, at least 260 high and
// at most the space left minus 24, kept 12 from the window's edges.
export const POPOVER_WIDTH = 356;
const GAP = 8;
const EDGE = 12;
const MIN_HEIGHT = 260;
const SPARE = 24;

export type PopoverSide = 'top' | 'bottom';

export interface PopoverBox {
  left: number;
  top?: number;
  bottom?: number;
  maxHeight: number;
}

export function popoverBox(
  button: { left: number; top: number; bottom: number },
  view: { width: number; height: number },
  side: PopoverSide,
): PopoverBox {
  const left = Math.max(EDGE, Math.min(button.left, view.width - EDGE - POPOVER_WIDTH));
  const within = (offset: number, maxHeight: number) =>
    Math.max(EDGE, Math.min(offset, view.height - EDGE - maxHeight));
  if (side === 'bottom') {
    const top = button.bottom + GAP;
    const maxHeight = Math.max(MIN_HEIGHT, view.height - top - SPARE);
    return { left, top: within(top, maxHeight), maxHeight };
  }
  const bottom = view.height - (button.top - GAP);
  const maxHeight = Math.max(MIN_HEIGHT, button.top - GAP - SPARE);
  return { left, bottom: within(bottom, maxHeight), maxHeight };
}
