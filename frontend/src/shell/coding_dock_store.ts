// The dock slot beside the canvas where QuillfenCoding's chat window sits: whether it is shown
// and in which state, and whether its rectangle has reached the shell since waiting began.
import { create } from 'zustand';

export type DockStatus = 'off' | 'waiting' | 'docked' | 'detached';

export const DOCK_PANEL_WIDTH = 400;
export const DOCK_MARGIN = 12;
export const DOCK_COLUMN_WIDTH = DOCK_PANEL_WIDTH + DOCK_MARGIN;
export const DOCK_POLL_MS = 300;
export const DOCK_WAIT_LIMIT_MS = 20_000;
export const DOCK_PUBLISH_WAIT_MS = 1_000;

// How much of the editor's right edge the column takes: all of it while it is in the page's
// flow (waiting or docked), nothing when it is off or detached.
export function dockInset(status: DockStatus): number {
  return status === 'waiting' || status === 'docked' ? DOCK_COLUMN_WIDTH : 0;
}

interface DockState {
  status: DockStatus;
  since: number;
  published: boolean;
  begin(): void;
  setStatus(status: DockStatus): void;
  setPublished(published: boolean): void;
}

export const useCodingDockStore = create<DockState>((set, get) => ({
  status: 'off',
  since: 0,
  published: false,
  begin() {
    if (get().status !== 'off') return;
    set({ status: 'waiting', since: Date.now(), published: false });
  },
  setStatus(status) {
    set(status === 'off' ? { status, published: false } : { status });
  },
  setPublished(published) {
    set({ published });
  },
}));

// Where the shell's report moves the panel: "docked" and "detached" count as themselves,
// anything else as no report; waiting gives up after the limit.
export function nextDockStatus(current: DockStatus, answer: unknown, sinceWaitingMs: number): DockStatus {
  const reported = answer === 'docked' || answer === 'detached' ? answer : null;
  if (current === 'off') return 'off';
  if (reported) return reported;
  if (current === 'waiting') return sinceWaitingMs >= DOCK_WAIT_LIMIT_MS ? 'off' : 'waiting';
  return 'off';
}

// Settles once the slot has been published, or when the limit has passed; never fails.
export function waitPublished(limit = DOCK_PUBLISH_WAIT_MS): Promise<boolean> {
  if (useCodingDockStore.getState().published) return Promise.resolve(true);
  return new Promise((resolve) => {
    const done = (published: boolean) => {
      clearTimeout(timer);
      off();
      resolve(published);
    };
    const off = useCodingDockStore.subscribe((s) => {
      if (s.published) done(true);
    });
    const timer = setTimeout(() => done(false), limit);
  });
}

export interface DockSlot {
  x: number;
  y: number;
  width: number;
  height: number;
}

// A measured box is sent when it has an area and moved or changed size by half a pixel or more.
export function shouldPublish(last: DockSlot | null, next: DockSlot): boolean {
  if (next.width <= 0 || next.height <= 0) return false;
  if (!last) return true;
  const near = (a: number, b: number) => Math.abs(a - b) < 0.5;
  return !(
    near(last.x, next.x) &&
    near(last.y, next.y) &&
    near(last.width, next.width) &&
    near(last.height, next.height)
  );
}
