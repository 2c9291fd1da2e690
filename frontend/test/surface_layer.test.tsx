// The plane's layer is composited while the view moves and drawn with the page once it rests,
// except at the zooms where the browser would raster it at full size.
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { Surface } from '../src/canvas/surface/Surface';
import { backgroundPattern } from '../src/canvas/surface/surface_math';
import type { Viewport } from '../src/canvas/types';
import { createStore } from 'zustand/vanilla';

// the view as the editor's store holds it
let viewStore = createStore(() => ({ viewport: { x: 0, y: 0, k: 1 } }));
beforeEach(() => {
  vi.useFakeTimers();
  viewStore = createStore(() => ({ viewport: { x: 0, y: 0, k: 1 } }));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

// The surface with the view moved to `v`.
function plane(v: Viewport) {
  act(() => viewStore.setState({ viewport: v }));
  return <Surface view={viewStore} onViewportChange={() => undefined} />;
}

describe('the moving layer', () => {
  test.each<[string, number, boolean]>([
    ['near full size', 1, true],
    ['at half size', 0.5, true],
    ['at a third', 0.3, false],
    ['at a quarter', 0.25, false],
    ['fitted to thousands of nodes', 0.094, true],
  ])('%s (k %s): composited while moving: %s', (_what, k, composited) => {
    const view = render(plane({ x: 0, y: 0, k }));
    const layer = () => view.container.querySelector<HTMLElement>('[data-canvas-layer]')!;
    expect(layer().style.willChange).toBe('');
    view.rerender(plane({ x: 10, y: 0, k }));
    expect(layer().style.willChange).toBe(composited ? 'transform' : '');
    // moving on keeps it so; a rest of 400 ms ends it
    vi.advanceTimersByTime(300);
    view.rerender(plane({ x: 20, y: 5, k }));
    vi.advanceTimersByTime(300);
    expect(layer().style.willChange).toBe(composited ? 'transform' : '');
    vi.advanceTimersByTime(100);
    expect(layer().style.willChange).toBe('');
  });

  test('zooming from full size into the band where it is not composited draws it with the page at once', () => {
    const view = render(plane({ x: 0, y: 0, k: 1 }));
    const layer = () => view.container.querySelector<HTMLElement>('[data-canvas-layer]')!;
    view.rerender(plane({ x: 0, y: 0, k: 0.6 }));
    expect(layer().style.willChange).toBe('transform');
    view.rerender(plane({ x: 0, y: 0, k: 0.4 }));
    expect(layer().style.willChange).toBe('');
  });

  test.each<[string, number, boolean]>([
    ['fitted to thousands of nodes', 0.057, true],
    ['at a third', 0.3, false],
  ])('a pan pressed %s (k %s) composites the layer before its first move: %s', (_what, k, composited) => {
    const view = render(plane({ x: 0, y: 0, k }));
    const layer = () => view.container.querySelector<HTMLElement>('[data-canvas-layer]')!;
    const surface = view.container.querySelector<HTMLElement>('[data-canvas-surface]')!;
    fireEvent.pointerDown(surface, { pointerId: 2, button: 1, buttons: 4, clientX: 300, clientY: 200 });
    expect(layer().style.willChange).toBe(composited ? 'transform' : '');
    // a press that never moves lets it rest as a move would
    vi.advanceTimersByTime(400);
    expect(layer().style.willChange).toBe('');
  });

  test('a render that leaves the view as it was composites nothing', () => {
    const view = render(plane({ x: 0, y: 0, k: 1 }));
    view.rerender(plane({ x: 0, y: 0, k: 1 }));
    expect(view.container.querySelector<HTMLElement>('[data-canvas-layer]')!.style.willChange).toBe('');
  });
});

describe('the grid through a zoom', () => {
  const grid = (view: ReturnType<typeof render>) =>
    view.container.querySelector<HTMLElement>('[data-background]')!.style;

  test('is scaled while the view zooms in and drawn afresh once it rests', async () => {
    const start = { x: 40, y: 30, k: 0.06 };
    const view = render(plane(start));
    const surface = view.container.querySelector<HTMLElement>('[data-canvas-surface]')!;
    // the surface measures itself on a wheel step
    vi.spyOn(surface, 'getBoundingClientRect').mockReturnValue(new DOMRect(0, 0, 1280, 800));
    surface.dispatchEvent(new WheelEvent('wheel', { deltaY: 0, clientX: 640, clientY: 400, cancelable: true }));
    const drawnSize = grid(view).backgroundSize;
    expect(grid(view).transform).not.toContain('scale');
    // two wheel steps in around the middle
    const f = 1.21;
    const zoomed = { x: 640 - (640 - start.x) * f, y: 400 - (400 - start.y) * f, k: start.k * f };
    view.rerender(plane(zoomed));
    expect(grid(view).transform).toMatch(/scale\(1\.21\d*\)/);
    expect(grid(view).backgroundSize).toBe(drawnSize);
    await act(async () => {
      vi.advanceTimersByTime(400);
    });
    expect(grid(view).transform).not.toContain('scale');
    expect(grid(view).backgroundSize).not.toBe(drawnSize);
  });

  test.each<[number, number]>([
    [1, 1],
    [2, 0.5],
  ])('at device pixel ratio %s a view between pixels places it on whole device pixels', (dpr, unit) => {
    const was = window.devicePixelRatio;
    window.devicePixelRatio = dpr;
    try {
      const v = { x: 126.771, y: 80.337, k: 0.0573 };
      const view = render(plane(v));
      const m = /translate\(([-\d.e]+)px, ([-\d.e]+)px\)/.exec(grid(view).transform)!;
      const p = backgroundPattern('dots', v)!;
      for (const [d, exact] of [
        [Number(m[1]), p.offsetX - p.step],
        [Number(m[2]), p.offsetY - p.step],
      ]) {
        expect(Number.isInteger(d / unit)).toBe(true);
        // within half a device pixel of where the pattern lies
        expect(Math.abs(d - exact)).toBeLessThanOrEqual(unit / 2);
      }
    } finally {
      window.devicePixelRatio = was;
    }
  });

  test('a pan draws it where the plane is, unscaled', () => {
    const view = render(plane({ x: 0, y: 0, k: 0.06 }));
    view.rerender(plane({ x: 7, y: 3, k: 0.06 }));
    expect(grid(view).transform).not.toContain('scale');
  });
});
