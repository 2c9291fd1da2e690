// What a gesture shows on each move before it is written: the nodes a marquee sweeps, its box,
// how far a drag has carried its nodes, and the box a resize gives its node. The views that show
// them read it themselves, so a move renders only the nodes whose mark changed, the carried nodes
// and the box, and never the editor around them; the editor writes the result once, when the
// gesture ends.
import { createContext, useCallback, useContext, useLayoutEffect, useSyncExternalStore, type RefObject } from 'react';
import type { Point } from '../types';
import type { Box } from './surface_math';

const NONE: ReadonlySet<string> = new Set();
const ZERO: Point = { x: 0, y: 0 };

type Listener = () => void;

export class LiveGesture {
  private swept: ReadonlySet<string> = NONE;
  private byId = new Map<string, Set<Listener>>();
  private listeners = new Set<Listener>();
  private carried: Point = ZERO;
  private marquee: Box | null = null;
  private sized: { id: string; box: Box } | null = null;

  // The nodes a marquee now sweeps: only the views whose mark flips hear of it.
  sweep(next: ReadonlySet<string>): void {
    const prev = this.swept;
    this.swept = next;
    const flip = (id: string) => this.byId.get(id)?.forEach((l) => l());
    for (const id of prev) if (!next.has(id)) flip(id);
    for (const id of next) if (!prev.has(id)) flip(id);
  }

  sweptNow(): ReadonlySet<string> {
    return this.swept;
  }

  isSwept = (id: string): boolean => this.swept.has(id);

  subscribeId(id: string, l: Listener): () => void {
    let set = this.byId.get(id);
    if (!set) this.byId.set(id, (set = new Set()));
    set.add(l);
    return () => {
      set.delete(l);
      if (!set.size) this.byId.delete(id);
    };
  }

  // How far the carried nodes are from where the drag began, in world units.
  carry(d: Point): void {
    if (d.x === this.carried.x && d.y === this.carried.y) return;
    this.carried = d;
    this.listeners.forEach((l) => l());
  }

  delta = (): Point => this.carried;

  setBox(b: Box | null): void {
    this.marquee = b;
    this.listeners.forEach((l) => l());
  }

  box = (): Box | null => this.marquee;

  // The box a resize shows for its node: the node's view and the curves at it hear of it.
  resize(id: string, b: Box): void {
    const was = this.sized?.id;
    this.sized = { id, box: b };
    if (was !== undefined && was !== id) this.byId.get(was)?.forEach((l) => l());
    this.byId.get(id)?.forEach((l) => l());
    this.listeners.forEach((l) => l());
  }

  resizedBox = (id: string): Box | undefined => (this.sized?.id === id ? this.sized.box : undefined);

  subscribe = (l: Listener): (() => void) => {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  };

  // The gesture ended: nothing swept, nothing carried.
  reset(): void {
    this.sweep(NONE);
    this.carried = ZERO;
    this.marquee = null;
    const sized = this.sized?.id;
    this.sized = null;
    if (sized !== undefined) this.byId.get(sized)?.forEach((l) => l());
    this.listeners.forEach((l) => l());
  }
}

export const LiveGestureContext = createContext<LiveGesture | null>(null);

const noSubscribe = () => () => undefined;

// Whether a sweeping marquee has the node.
export function useSwept(id: string): boolean {
  const live = useContext(LiveGestureContext);
  const subscribe = useCallback((l: Listener) => (live ? live.subscribeId(id, l) : () => undefined), [live, id]);
  return useSyncExternalStore(
    subscribe,
    () => live?.isSwept(id) ?? false,
    () => false,
  );
}

// The box a running resize shows for the node, if it is the one resized.
export function useResized(id: string): Box | undefined {
  const live = useContext(LiveGestureContext);
  const subscribe = useCallback((l: Listener) => (live ? live.subscribeId(id, l) : () => undefined), [live, id]);
  return useSyncExternalStore(
    subscribe,
    () => live?.resizedBox(id),
    () => undefined,
  );
}

// Moves an element carried by a drag: on each move its transform is written directly, the
// offset `base` plus the carried delta, so a move renders nothing. Gives the delta for the
// element's own render.
export function useCarriedTransform(
  ref: RefObject<HTMLElement | null>,
  carried: boolean,
  baseX: number,
  baseY: number,
): Point {
  const live = useContext(LiveGestureContext);
  const on = carried && !!live;
  useLayoutEffect(() => {
    if (!on) return;
    const write = () => {
      const d = live.delta();
      if (ref.current) ref.current.style.transform = `translate(${baseX + d.x}px, ${baseY + d.y}px)`;
    };
    write();
    return live.subscribe(write);
  }, [on, live, ref, baseX, baseY]);
  return on ? live.delta() : ZERO;
}

// How far a drag carries: followed only while `carried`.
export function useCarried(carried: boolean): Point {
  const live = useContext(LiveGestureContext);
  const on = carried && !!live;
  return useSyncExternalStore(
    on ? live.subscribe : noSubscribe,
    () => (on ? live.delta() : ZERO),
    () => ZERO,
  );
}

// The box of a sweeping marquee, for the one view that draws it.
export function useLiveBox(): Box | null {
  const live = useContext(LiveGestureContext);
  return useSyncExternalStore(
    live ? live.subscribe : noSubscribe,
    () => live?.box() ?? null,
    () => null,
  );
}
