// Whether the resource panel beside the canvas is open, and how wide it is.
import { create } from 'zustand';
import { browserStorage } from '../host/browser_storage';

export const WIDTH_KEY = 'canvas-side-panel-width';
export const OPEN_KEY = 'canvas-side-panel-open';
export const MIN_WIDTH = 220;
export const MAX_WIDTH = 480;
export const DEFAULT_WIDTH = 280;
export const CLOSE_MS = 500;

export function clampWidth(v: unknown): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() ? Number(v) : NaN;
  if (!Number.isFinite(n) || n === 0) return DEFAULT_WIDTH;
  return Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, n));
}

interface SidePanelState {
  width: number;
  panelOpen: boolean;
  panelMounted: boolean;
  panelClosing: boolean;
  setWidth: (w: number) => void;
  open: () => void;
  close: () => void;
  toggle: () => void;
}

export function createSidePanelStore() {
  // open unless the user closed it
  const openAtStart = browserStorage.getItem(OPEN_KEY) !== '0';
  let timer: ReturnType<typeof setTimeout> | undefined;
  return create<SidePanelState>((set, get) => ({
    width: clampWidth(browserStorage.getItem(WIDTH_KEY)),
    panelOpen: openAtStart,
    panelMounted: openAtStart,
    panelClosing: false,
    setWidth(w) {
      set({ width: clampWidth(w) });
    },
    open() {
      clearTimeout(timer);
      browserStorage.setItem(OPEN_KEY, '1');
      set({ panelOpen: true, panelMounted: true, panelClosing: false });
    },
    close() {
      const s = get();
      if (!s.panelMounted || s.panelClosing) return;
      browserStorage.setItem(OPEN_KEY, '0');
      set({ panelOpen: false, panelClosing: true });
      timer = setTimeout(() => {
        if (get().panelClosing) set({ panelMounted: false, panelClosing: false });
      }, CLOSE_MS);
    },
    toggle() {
      if (get().panelOpen) get().close();
      else get().open();
    },
  }));
}

export const useSidePanelStore = createSidePanelStore();
