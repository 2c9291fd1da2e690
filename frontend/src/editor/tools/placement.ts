// The view shift that brings an opened panel into sight, and the room the panel may take.
import type { Point } from '../../canvas/types';
import { NO_INSETS, type Insets } from '../visible_plane';

// The room left around an opened panel for the header, the tool bar and the edges; beyond the
// fixed controls that cover the surface, the panel keeps this margin from them.
export const PANEL_SAFE = { left: 88, top: 76, right: 16, bottom: 16 };
export const PANEL_MARGIN = { left: 24, top: 20, right: 16, bottom: 16 };
// Room kept above a node for its title.
export const PANEL_TITLE_ROOM = 56;

export interface ScreenBox {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

function axisShift(want: [number, number], panel: [number, number], safe: [number, number]): number {
  const fits = (a: [number, number]) => a[1] - a[0] <= safe[1] - safe[0];
  // how far a span moves to lie inside: its start is checked first, or its end
  const into = (a: [number, number], endFirst: boolean) => {
    const before = a[0] < safe[0] ? safe[0] - a[0] : 0;
    const after = a[1] > safe[1] ? safe[1] - a[1] : 0;
    return endFirst ? after || before : before || after;
  };
  if (fits(want)) return into(want, false);
  if (fits(panel)) return into(panel, true);
  return safe[0] - panel[0];
}

// The room a panel keeps from one edge of the surface.
function panelRoom(insets: Insets, side: keyof Insets): number {
  return Math.max(PANEL_SAFE[side], insets[side] + PANEL_MARGIN[side]);
}

// The height (world units at zoom k) a panel may take to be shown whole between the fixed
// controls; a taller one scrolls inside.
export function panelMaxHeight(surfaceHeight: number, insets: Insets, k: number): number {
  return Math.max(PANEL_MIN_HEIGHT, surfaceHeight - panelRoom(insets, 'top') - panelRoom(insets, 'bottom')) / k;
}
export const PANEL_MIN_HEIGHT = 160;

// The width (world units at zoom k) a panel asked to be `width` wide is drawn at: narrower only
// when the room between the tool bar and the side panel cannot hold it, so that no fixed control
// covers its right part.
export function panelDrawnWidth(width: number, surfaceWidth: number, insets: Insets, k: number): number {
  const room = surfaceWidth - panelRoom(insets, 'left') - panelRoom(insets, 'right');
  return Math.min(width, Math.max(PANEL_MIN_WIDTH, room) / k);
}
export const PANEL_MIN_WIDTH = 320;

// How far the view moves (screen pixels) so that the node with its title and its panel lie in
// the safe area, clear of the controls that cover the surface by `insets`; the panel alone when
// both do not fit; nothing under a pixel.
export function panelAutoPan(
  surface: ScreenBox,
  node: ScreenBox,
  panel: ScreenBox,
  insets: Insets = NO_INSETS,
): Point | undefined {
  const room = (side: keyof Insets) => panelRoom(insets, side);
  const safe = {
    left: surface.left + room('left'),
    top: surface.top + room('top'),
    right: surface.right - room('right'),
    bottom: surface.bottom - room('bottom'),
  };
  const want = {
    left: Math.min(node.left, panel.left),
    top: node.top - PANEL_TITLE_ROOM,
    right: Math.max(node.right, panel.right),
    bottom: Math.max(node.bottom, panel.bottom),
  };
  const x = axisShift([want.left, want.right], [panel.left, panel.right], [safe.left, safe.right]);
  const y = axisShift([want.top, want.bottom], [panel.top, panel.bottom], [safe.top, safe.bottom]);
  return Math.abs(x) < 1 && Math.abs(y) < 1 ? undefined : { x, y };
}
