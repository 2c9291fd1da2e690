// The chrome beside the plane that does not show the zoom is not rendered again for a wheel step.
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';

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

const { ZoomControl } = await import('../src/canvas/surface/ZoomControl');

afterEach(cleanup);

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
