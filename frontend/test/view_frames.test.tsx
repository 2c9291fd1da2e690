// A frame that only moves the view (a wheel step in or out, a pan) renders neither the editor nor
// any card: the layer, the grid, the zoom control and the selected node's tool bar follow it alone.
import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { App } from 'antd';
import { createElement, memo, type ComponentProps } from 'react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { emptyDocument } from '../src/canvas/document';
import type { CanvasNode } from '../src/canvas/types';
import { CanvasEditor } from '../src/editor/CanvasEditor';
import { useCanvasStore } from '../src/stores/canvas_store';

const renders = vi.hoisted(() => ({ editor: 0, cards: 0 }));

// the editor draws its controls on each of its renders; each card is drawn by one node view
vi.mock('../src/editor/EditorControls', async (original) => {
  const m = await original<typeof import('../src/editor/EditorControls')>();
  return {
    ...m,
    EditorControls: (p: ComponentProps<typeof m.EditorControls>) => {
      renders.editor++;
      return createElement(m.EditorControls, p);
    },
  };
});
vi.mock('../src/canvas/nodes/NodeView', async (original) => {
  const m = await original<typeof import('../src/canvas/nodes/NodeView')>();
  return {
    ...m,
    NodeView: memo((p: ComponentProps<typeof m.NodeView>) => {
      renders.cards++;
      return createElement(m.NodeView, p);
    }),
  };
});

const canvasInitial = useCanvasStore.getState();
const card = (i: number): CanvasNode => ({
  id: `t${i}`,
  type: 'text',
  title: `卡片 ${i}`,
  position: { x: (i % 4) * 400, y: Math.floor(i / 4) * 300 },
  width: 340,
  height: 240,
  metadata: { content: `第 ${i} 段文字` },
});

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  const doc = { ...emptyDocument('c1'), nodes: Array.from({ length: 8 }, (_, i) => card(i)) };
  useCanvasStore.setState({ ...canvasInitial, hydrated: true, projects: [doc] }, true);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  useCanvasStore.setState(canvasInitial, true);
});

async function openEditor() {
  const router = createMemoryRouter([{ path: '/', element: <CanvasEditor id="c1" /> }]);
  const view = render(
    <App>
      <RouterProvider router={router} />
    </App>,
  );
  await waitFor(() => expect(view.container.querySelectorAll('[data-node-id]')).toHaveLength(8));
  const surface = view.container.querySelector<HTMLElement>('[data-canvas-surface]')!;
  const layer = () => view.container.querySelector<HTMLElement>('[data-canvas-layer]')!.style.transform;
  return { view, surface, layer };
}

// input is shown on the next animation frame
const nextFrame = () =>
  act(() => {
    vi.advanceTimersByTime(20);
  });
// What opening and selecting left to do (their rests) is done before the frames are counted;
// from then on time moves only by the frames.
const settle = () => {
  act(() => {
    vi.advanceTimersByTime(2000);
  });
  vi.useRealTimers();
  vi.useFakeTimers();
};

// the i-th step of a gesture
type Move = (surface: HTMLElement, i: number) => void;
// what moves the view, and whether it zooms
const moves: [string, Move, boolean][] = [
  ['a wheel step in', (s) => fireEvent.wheel(s, { deltaY: -20, clientX: 300, clientY: 200 }), true],
  ['a wheel step out', (s) => fireEvent.wheel(s, { deltaY: 20, clientX: 300, clientY: 200 }), true],
  [
    'a pan with the middle button',
    (s, i) => {
      if (i === 0) fireEvent.pointerDown(s, { pointerId: 3, button: 1, buttons: 4, clientX: 300, clientY: 200 });
      fireEvent.pointerMove(s, { pointerId: 3, buttons: 4, clientX: 300 + 40 * (i + 1), clientY: 200 + 30 * (i + 1) });
    },
    false,
  ],
];

describe('a frame that only moves the view', () => {
  test.each(moves)('%s renders no editor and no card', async (_what, move, zooms) => {
    const t = await openEditor();
    settle();
    const before = t.layer();
    const zoom = t.view.container.querySelector('.canvas-zoom-percent')!.textContent;
    renders.editor = 0;
    renders.cards = 0;
    for (let i = 0; i < 3; i++) {
      move(t.surface, i);
      nextFrame();
    }
    expect(t.layer()).not.toBe(before);
    // the zoom control follows the zoom by itself
    if (zooms) expect(t.view.container.querySelector('.canvas-zoom-percent')!.textContent).not.toBe(zoom);
    expect(renders).toEqual({ editor: 0, cards: 0 });
  });

  test("the selected node's tool bar follows a pan", async () => {
    const t = await openEditor();
    const own = t.view.container.querySelector<HTMLElement>('[data-node-id="t0"]')!;
    fireEvent.pointerDown(own, { pointerId: 1, button: 0, buttons: 1, clientX: 20, clientY: 20 });
    fireEvent.pointerUp(own, { pointerId: 1, button: 0, clientX: 20, clientY: 20 });
    const bar = await waitFor(() => {
      const el = t.view.container.querySelector<HTMLElement>('[data-node-toolbar="t0"]');
      expect(el).not.toBeNull();
      return el!;
    });
    settle();
    const at = { left: bar.style.left, top: bar.style.top };
    renders.editor = 0;
    fireEvent.pointerDown(t.surface, { pointerId: 3, button: 1, buttons: 4, clientX: 300, clientY: 200 });
    fireEvent.pointerMove(t.surface, { pointerId: 3, buttons: 4, clientX: 340, clientY: 230 });
    nextFrame();
    const moved = t.view.container.querySelector<HTMLElement>('[data-node-toolbar="t0"]')!;
    expect({ left: moved.style.left, top: moved.style.top }).not.toEqual(at);
    expect(renders.editor).toBe(0);
  });

  test("a zoom with a node's panel open renders no editor", async () => {
    const t = await openEditor();
    const own = t.view.container.querySelector<HTMLElement>('[data-node-id="t0"]')!;
    fireEvent.pointerDown(own, { pointerId: 1, button: 0, buttons: 1, clientX: 20, clientY: 20 });
    fireEvent.pointerUp(own, { pointerId: 1, button: 0, clientX: 20, clientY: 20 });
    await waitFor(() => expect(t.view.container.querySelector('[data-panel-node="t0"]')).not.toBeNull());
    settle();
    renders.editor = 0;
    for (let i = 0; i < 3; i++) {
      moves[0][1](t.surface, i);
      nextFrame();
    }
    expect(renders.editor).toBe(0);
  });
});
