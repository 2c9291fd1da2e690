// While the page scrolls, a grid of cards moving under a still pointer would be hit-tested and
// re-hovered on every frame (its buttons restyled, each crossing dispatched through the page's
// listeners); the grid takes no pointer until the scroll has rested.
import { useEffect, type RefObject } from 'react';

export const SCROLL_REST_MS = 150;
export const SCROLLING_CLASS = 'is-scrolling';

export function useQuietHoverWhileScrolling(grid: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    let rest = 0;
    let marked: HTMLElement | null = null;
    const onScroll = (e: Event) => {
      const el = grid.current;
      // only a scroll that moves the grid: one inside a card or a dialog leaves it alone
      if (!el || !(e.target instanceof Node) || !e.target.contains(el)) return;
      marked = el;
      el.classList.add(SCROLLING_CLASS);
      clearTimeout(rest);
      rest = window.setTimeout(() => el.classList.remove(SCROLLING_CLASS), SCROLL_REST_MS);
    };
    // scroll does not bubble: taken on its way down
    document.addEventListener('scroll', onScroll, { capture: true, passive: true });
    return () => {
      document.removeEventListener('scroll', onScroll, { capture: true });
      clearTimeout(rest);
      marked?.classList.remove(SCROLLING_CLASS);
    };
  }, [grid]);
}
