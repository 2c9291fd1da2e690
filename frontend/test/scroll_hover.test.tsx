// A card grid takes no pointer while the page scrolls it, and takes it back once the scroll rests.
import { cleanup, render } from '@testing-library/react';
import { useRef } from 'react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { SCROLL_REST_MS, SCROLLING_CLASS, useQuietHoverWhileScrolling } from '../src/pages/scroll_hover';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function Page() {
  const grid = useRef<HTMLDivElement>(null);
  useQuietHoverWhileScrolling(grid);
  return (
    <div data-testid="scroller">
      <div data-testid="grid" ref={grid}>
        <div data-testid="card-text" />
      </div>
      <div data-testid="dialog-body" />
    </div>
  );
}

const scroll = (el: EventTarget) => el.dispatchEvent(new Event('scroll'));

describe('the card grid while scrolling', () => {
  test('is quiet from the first scroll until it has rested', () => {
    const view = render(<Page />);
    const grid = view.getByTestId('grid');
    scroll(view.getByTestId('scroller'));
    expect(grid.classList.contains(SCROLLING_CLASS)).toBe(true);
    // a scroll that goes on keeps it so
    vi.advanceTimersByTime(SCROLL_REST_MS - 10);
    scroll(view.getByTestId('scroller'));
    vi.advanceTimersByTime(SCROLL_REST_MS - 10);
    expect(grid.classList.contains(SCROLLING_CLASS)).toBe(true);
    vi.advanceTimersByTime(10);
    expect(grid.classList.contains(SCROLLING_CLASS)).toBe(false);
  });

  test.each([
    ['the window', () => document],
    ['the page scroller', (v: ReturnType<typeof render>) => v.getByTestId('scroller')],
  ])('a scroll of %s counts', (_what, target) => {
    const view = render(<Page />);
    scroll(target(view));
    expect(view.getByTestId('grid').classList.contains(SCROLLING_CLASS)).toBe(true);
  });

  test.each([
    ['inside a card', 'card-text'],
    ['beside the grid', 'dialog-body'],
  ])('a scroll %s leaves the grid alone', (_what, id) => {
    const view = render(<Page />);
    scroll(view.getByTestId(id));
    expect(view.getByTestId('grid').classList.contains(SCROLLING_CLASS)).toBe(false);
  });

  test('leaving the page mid-scroll leaves nothing behind', () => {
    const view = render(<Page />);
    const grid = view.getByTestId('grid');
    scroll(document);
    view.unmount();
    expect(grid.classList.contains(SCROLLING_CLASS)).toBe(false);
  });
});
