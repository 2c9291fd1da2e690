// A wheel step is drawn in the frame it is taken for, and the chrome beside the plane that does
// not show the zoom is not rendered again for it.
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import type { Viewport } from '../src/canvas/types';

const renders = vi.hoisted(() => ({ modal: 0, tooltip: 0 }));
vi.mock('antd', async (original) => {
  const antd = await original<typeof import('antd')>();
  const Modal = Object.assign((props: Parameters<typeof antd.Modal>[0]) => {
    renders.modal++;
    return <antd.Modal {...props} />;
  }, antd.Modal);
  const Tooltip = (props: Parameters<typeof antd.Tooltip>[0]) => {
    renders.tooltip++;
    return <antd.Tooltip {...props} />;
  };
  return { ...antd, Modal, Tooltip };
});

const { Surface } = await import('../src/canvas/surface/Surface');
const { ZoomControl } = await import('../src/canvas/surface/ZoomControl');

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('a wheel step', () => {
  test('is committed inside the animation frame that takes it', () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
    vi.stubGlobal('cancelAnimationFrame', () => undefined);
    function Plane() {
      const [v, setV] = useState<Viewport>({ x: 0, y: 0, k: 1 });
      return <Surface viewport={v} onViewportChange={setV} />;
    }
    const view = render(<Plane />);
    const surface = view.container.querySelector('[data-canvas-surface]')!;
    const layer = view.container.querySelector<HTMLElement>('[data-canvas-layer]')!;
    const wheel = new WheelEvent('wheel', { deltaY: -100, bubbles: true, cancelable: true });
    // the test page's events carry no pointer place
    Object.defineProperties(wheel, { clientX: { value: 0 }, clientY: { value: 0 } });
    surface.dispatchEvent(wheel);
    expect(frames).toHaveLength(1);
    // the frame's own callback leaves the page showing the new zoom, before the frame is drawn
    frames[0](0);
    expect(layer.style.transform).toBe('translate(0px, 0px) scale(1.1)');
  });
});

describe('the zoom control', () => {
  const noop = () => undefined;
  const control = (k: number, minimapOn = false) => (
    <ZoomControl k={k} minimapOn={minimapOn} onToggleMinimap={noop} onResetView={noop} onZoomTo={noop} />
  );

  test('renders only the slider and its percentage again for a new zoom', () => {
    const view = render(control(1));
    const before = { ...renders };
    expect(before.modal).toBeGreaterThan(0);
    for (const k of [1.1, 1.21, 1.331]) view.rerender(control(k));
    expect(view.getByText('133%')).toBeTruthy();
    expect(view.getByRole('slider').getAttribute('aria-valuenow')).toBe('133');
    expect(renders).toEqual(before);
  });

  test('still shows the minimap switch and the shortcuts', async () => {
    const view = render(control(1));
    view.rerender(control(1, true));
    expect(view.getByRole('button', { name: '关闭小地图' }).getAttribute('aria-pressed')).toBe('true');
    await act(async () => fireEvent.click(view.getByRole('button', { name: '快捷键' })));
    expect(await view.findByText('框选多个节点')).toBeTruthy();
  });
});
