// Whether an element lies within a margin of the visible part of its scrolling container, so
// that cards mount their media only near the view. One observer serves every element of a
// container and margin.
import { useEffect, useState, type RefObject } from 'react';

type Watch = (near: boolean) => void;

interface Shared {
  observer: IntersectionObserver;
  watches: Map<Element, Watch>;
}

const shared = new Map<string, WeakMap<Element | Document, Shared>>();

function scrollParent(el: Element): Element | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const o = getComputedStyle(p).overflowY;
    if (o === 'auto' || o === 'scroll') return p;
  }
  return null;
}

function sharedFor(root: Element | null, margin: string): Shared {
  let byRoot = shared.get(margin);
  if (!byRoot) shared.set(margin, (byRoot = new WeakMap()));
  const key = root ?? document;
  let s = byRoot.get(key);
  if (!s) {
    const watches = new Map<Element, Watch>();
    const observer = new IntersectionObserver(
      (entries) => {
        for (const e of entries) watches.get(e.target)?.(e.isIntersecting);
      },
      { root, rootMargin: margin },
    );
    s = { observer, watches };
    byRoot.set(key, s);
  }
  return s;
}

// True while the element is within `margin` of the view (with `once`, from the first time it
// came near); without IntersectionObserver, always.
export function useNearView(ref: RefObject<Element | null>, margin = '200px', once = false): boolean {
  const [near, setNear] = useState(typeof IntersectionObserver === 'undefined');
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof IntersectionObserver === 'undefined') return;
    const s = sharedFor(scrollParent(el), margin);
    const stop = () => {
      s.watches.delete(el);
      s.observer.unobserve(el);
    };
    s.watches.set(el, (v) => {
      setNear(v);
      if (v && once) stop();
    });
    s.observer.observe(el);
    return stop;
  }, [ref, margin, once]);
  return near;
}
