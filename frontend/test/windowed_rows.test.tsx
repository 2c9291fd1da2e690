// The element list's drawn rows follow its scroller, and a list in a hidden tab keeps its rows
// until it shows again.
import { act, renderHook } from '@testing-library/react';
import { afterEach, expect, test, vi } from 'vitest';
import { useVisibleRows } from '../src/util/windowed';

afterEach(() => vi.unstubAllGlobals());

test('a scroll while the list is hidden keeps its rows; the list shown again measures them', () => {
  // a scroller 600 high whose list starts 120 into it; rows 52 high
  const scroller = document.createElement('div');
  scroller.className = 'scroller';
  const list = document.createElement('ul');
  scroller.append(list);
  document.body.append(scroller);
  let shown = true;
  let scrollTop = 0;
  Object.defineProperty(scroller, 'clientHeight', { value: 600 });
  Object.defineProperty(scroller, 'scrollTop', { get: () => scrollTop });
  scroller.getBoundingClientRect = () => ({ top: 0 }) as DOMRect;
  list.getBoundingClientRect = () => ({ top: shown ? 120 - scrollTop : 0 }) as DOMRect;
  list.getClientRects = () => (shown ? [{}] : []) as unknown as DOMRectList;
  const watching = new Map<Element, () => void>();
  vi.stubGlobal(
    'ResizeObserver',
    class {
      constructor(private cb: () => void) {}
      observe(el: Element) {
        watching.set(el, this.cb);
      }
      disconnect() {}
    },
  );
  const scrollTo = (top: number) =>
    act(() => {
      scrollTop = top;
      scroller.dispatchEvent(new Event('scroll'));
    });

  const { result } = renderHook(() => useVisibleRows({ current: list }, '.scroller', 52, 10000));
  expect(result.current).toEqual({ first: 0, end: 18 });
  scrollTo(120 + 52 * 100);
  expect(result.current).toEqual({ first: 92, end: 120 });

  // another tab shows: its own scrolling leaves the list's rows alone
  shown = false;
  scrollTo(40);
  expect(result.current).toEqual({ first: 92, end: 120 });

  // the list shows again, scrolled elsewhere meanwhile
  shown = true;
  scrollTop = 120 + 52 * 9990;
  act(() => watching.get(list)?.());
  expect(result.current).toEqual({ first: 9982, end: 10000 });
  scroller.remove();
});
