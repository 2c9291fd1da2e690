// A dialog's code loads only once it first opens, and the dialog stays mounted after closing.
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, expect, test, vi } from 'vitest';
import { lazyDialog } from '../src/shell/lazy_dialog';

afterEach(cleanup);

test('nothing loads until the dialog opens; closed again it stays, with the code loaded once', async () => {
  const shown = vi.fn();
  const load = vi.fn(async () => (p: { open: boolean; title: string }) => {
    shown(p.open);
    return <div data-dialog="">{p.open ? p.title : ''}</div>;
  });
  const Dialog = lazyDialog(load);
  const view = render(<Dialog open={false} title="设置" />);
  await act(async () => {});
  expect(load).not.toHaveBeenCalled();
  expect(view.container.innerHTML).toBe('');

  view.rerender(<Dialog open title="设置" />);
  await act(async () => {});
  expect(view.container.querySelector('[data-dialog]')?.textContent).toBe('设置');

  view.rerender(<Dialog open={false} title="设置" />);
  view.rerender(<Dialog open title="设置" />);
  await act(async () => {});
  expect(load).toHaveBeenCalledTimes(1);
  expect(shown).toHaveBeenLastCalledWith(true);
  view.rerender(<Dialog open={false} title="设置" />);
  expect(view.container.querySelector('[data-dialog]')).not.toBeNull();
  expect(shown).toHaveBeenLastCalledWith(false);
});
