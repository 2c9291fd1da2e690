// The view shift that brings an opened panel into sight, and the room the panel may take.
import type { Point } from '../../canvas/types';
import { PANEL_GAP, type PanelFrame } from '../../widgets/NodePanelBox';
import type { Size } from '../geometry';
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

// The shifts that keep a span's seen part seen: one wholly inside stays inside; one cut at an
// end moves no further out past that end. A span not seen at all is not held.
function keepSeen(span: [number, number], safe: [number, number]): [number, number] {
  if (span[1] <= safe[0] || span[0] >= safe[1]) return [-Infinity, Infinity];
  return [span[0] >= safe[0] ? safe[0] - span[0] : 0, span[1] <= safe[1] ? safe[1] - span[1] : 0];
}

// The room a panel keeps from one edge of the surface.
function panelRoom(insets: Insets, side: keyof Insets): number {
  return Math.max(PANEL_SAFE[side], insets[side] + PANEL_MARGIN[side]);
}

// A panel under a node is drawn at the plane's scale, held between these: zoomed far out its
// text stays readable, zoomed far in it still fits the window.
export const PANEL_SCALE_MIN = 0.8;
export const PANEL_SCALE_MAX = 1.25;
export const PANEL_MIN_HEIGHT = 160;
export const PANEL_MIN_WIDTH = 320;

// How a panel is drawn at zoom k: its scale, and a width that leaves no part of it under the tool
// bar or the side panel. With `nodeHeight` (world units) the height is what is left below the
// node and its title, so that both can be seen with the panel; else the whole room.
export function panelFrame(surface: Size, insets: Insets, k: number, nodeHeight?: number): PanelFrame {
  const drawn = Math.min(PANEL_SCALE_MAX, Math.max(PANEL_SCALE_MIN, k));
  const width = surface.width - panelRoom(insets, 'left') - panelRoom(insets, 'right');
  let height = surface.height - panelRoom(insets, 'top') - panelRoom(insets, 'bottom');
  if (nodeHeight !== undefined) height -= PANEL_TITLE_ROOM + (nodeHeight + PANEL_GAP) * k;
  return {
    scale: drawn / k,
    maxWidth: Math.max(PANEL_MIN_WIDTH, width) / drawn,
    maxHeight: Math.max(PANEL_MIN_HEIGHT, height) / drawn,
  };
}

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
  // a panel seen whole stays so; the node seen stays seen, whatever the panel needs
  const panelSeen =
    panel.left >= safe.left && panel.right <= safe.right && panel.top >= safe.top && panel.bottom <= safe.bottom;
  const axis = (w: [number, number], p: [number, number], n: [number, number], sa: [number, number]) => {
    const held = [keepSeen(n, sa), panelSeen ? keepSeen(p, sa) : ([-Infinity, Infinity] as [number, number])];
    const low = Math.max(...held.map((h) => h[0]));
    const high = Math.min(...held.map((h) => h[1]));
    return low > high ? 0 : Math.min(high, Math.max(low, axisShift(w, p, sa)));
  };
  const x = axis([want.left, want.right], [panel.left, panel.right], [node.left, node.right], [safe.left, safe.right]);
  const y = axis([want.top, want.bottom], [panel.top, panel.bottom], [node.top, node.bottom], [safe.top, safe.bottom]);
  return Math.abs(x) < 1 && Math.abs(y) < 1 ? undefined : { x, y };
}
