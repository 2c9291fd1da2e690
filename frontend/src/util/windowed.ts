// Row windowing: only the rows of a long list in (or near) its scroller's view are drawn.
// Ten thousand entries would otherwise lay out ten thousand rows.
import { useEffect, useState, type RefObject } from 'react';

export interface RowRange {
  first: number;
  // one past the last
  end: number;
}

// rows drawn beyond each edge of the view
export const OVERSCAN = 8;
// drawn before the scroller has a size (not laid out yet)
export const UNMEASURED_ROWS = 40;

// The rows of a list starting `listTop` pixels into its scroller that a view `viewHeight` high,
// scrolled to `scrollTop`, shows, grown by the overscan on both sides.
export function visibleRows(
  scrollTop: number,
  viewHeight: number,
  listTop: number,
  rowHeight: number,
  count: number,
): RowRange {
  if (!(viewHeight > 0) || !(rowHeight > 0)) return { first: 0, end: Math.min(count, UNMEASURED_ROWS) };
  const top = scrollTop - listTop;
  const first = Math.max(0, Math.floor(top / rowHeight) - OVERSCAN);
  const end = Math.min(count, Math.ceil((top + viewHeight) / rowHeight) + OVERSCAN);
  return { first: Math.min(first, end), end };
}

const sameRange = (a: RowRange, b: RowRange) => a.first === b.first && a.end === b.end;

// The range of rows to draw for a list element inside the scrolling element `scrollerSelector`
// names among its ancestors; it changes only when the drawn rows do.
export function useVisibleRows(
  list: RefObject<HTMLElement | null>,
  scrollerSelector: string,
  rowHeight: number,
  count: number,
): RowRange {
  const [range, setRange] = useState<RowRange>(() => visibleRows(0, 0, 0, rowHeight, count));
  useEffect(() => {
    const el = list.current;
    const scroller = el?.closest<HTMLElement>(scrollerSelector);
    if (!el || !scroller) return;
    const measure = () => {
      // a list in a hidden tab has no boxes: its range stays until it shows again
      if (el.getClientRects().length === 0) return;
      const listTop = el.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
      const next = visibleRows(scroller.scrollTop, scroller.clientHeight, listTop, rowHeight, count);
      setRange((r) => (sameRange(r, next) ? r : next));
    };
    measure();
    scroller.addEventListener('scroll', measure, { passive: true });
    const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    ro?.observe(scroller);
    // the list itself, so that a tab shown again measures its rows
    ro?.observe(el);
    return () => {
      scroller.removeEventListener('scroll', measure);
      ro?.disconnect();
    };
  }, [list, scrollerSelector, rowHeight, count]);
  // a list that shrank below the range draws what it still has
  return range.end > count ? { first: Math.min(range.first, count), end: count } : range;
}
