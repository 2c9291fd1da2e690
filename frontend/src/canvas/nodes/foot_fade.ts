// The soft fade at a body's foot covers its content's last lines. Without a graphics processor
// every pan frame repaints the whole window, each card's gradient with it, so a content view that
// can tell where its content ends says when it ends above the fade: the fade is left out there,
// where it would only paint the fill over the fill.
import { createContext, useContext, useEffect, type RefObject } from 'react';

export const FADE_HEIGHT = 28;

// Told true while the content ends above the fade, false when it may reach into it.
export const ContentEndsShort = createContext<(short: boolean) => void>(() => undefined);

// One observer for every card: a card opened or resized measures once, panning measures nothing.
const measures = new Map<Element, () => void>();
let observer: ResizeObserver | null = null;
function watch(el: Element, measure: () => void) {
  observer ??= new ResizeObserver((entries) => {
    const due = new Set<() => void>();
    for (const e of entries) {
      const m = measures.get(e.target);
      if (m) due.add(m);
    }
    for (const m of due) m();
  });
  measures.set(el, measure);
  observer.observe(el);
}
function unwatch(el: Element) {
  measures.delete(el);
  observer?.unobserve(el);
}

// `box` fills the body down to its foot; `flow` holds the content at its natural height, inside
// `box`. Measured when either changes size: a new text, a resize, a font arriving.
export function useEndsShort(box: RefObject<HTMLElement | null>, flow: RefObject<HTMLElement | null>) {
  const report = useContext(ContentEndsShort);
  useEffect(() => {
    const b = box.current;
    const f = flow.current;
    if (!b || !f || typeof ResizeObserver === 'undefined') return;
    let last: boolean | undefined;
    const measure = () => {
      // hidden (far out): keep what was measured near
      if (b.offsetHeight === 0) return;
      const short = f.offsetTop + f.offsetHeight <= b.offsetTop + b.offsetHeight - FADE_HEIGHT;
      if (short === last) return;
      last = short;
      report(short);
    };
    watch(b, measure);
    watch(f, measure);
    return () => {
      unwatch(b);
      unwatch(f);
      report(false);
    };
  }, [box, flow, report]);
}
