// The header's theme button switches the application theme, whether or not its owner listens.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, test, vi } from 'vitest';
import { canvasPalette, useCanvasTheme, usePalette } from '../src/canvas/canvas_theme';
import { ThemeProvider } from '../src/shell/ThemeProvider';
import { ThemeSwitch } from '../src/shell/ThemeSwitch';
import { useAppThemeStore } from '../src/stores/app_theme_store';
import { useThemeStore } from '../src/stores/theme_store';

// The provider also starts the platform's model list sync, which wants loomhall.
vi.mock('../src/generation/platform_sync', () => ({ installPlatformModelSync: () => () => undefined }));

afterEach(() => {
  cleanup();
  useAppThemeStore.getState().setTheme('light');
  useThemeStore.getState().setTheme('light');
});

test.each([
  ['without a listener', undefined],
  ['with a listener', vi.fn()],
])('a click switches to dark and back (%s)', (_, onSwitched) => {
  useAppThemeStore.getState().setTheme('light');
  render(<ThemeSwitch onSwitched={onSwitched} />);
  fireEvent.click(screen.getByRole('button', { name: '切换到深色主题' }));
  expect(useAppThemeStore.getState().theme).toBe('dark');
  expect(document.documentElement.classList.contains('dark')).toBe(true);
  fireEvent.click(screen.getByRole('button', { name: '切换到浅色主题' }));
  expect(useAppThemeStore.getState().theme).toBe('light');
  expect(document.documentElement.classList.contains('dark')).toBe(false);
  if (onSwitched) expect(onSwitched.mock.calls).toEqual([['dark'], ['light']]);
});

// The canvas draws in what the shell's provider gives it: the canvas theme's palette, and the
// application's theme with its switch for the appearance menu.
function Probe() {
  const palette = usePalette();
  const { appTheme, switchTheme } = useCanvasTheme();
  return (
    <button type="button" data-ground={palette.canvas.background} onClick={() => switchTheme('light')}>
      {appTheme}
    </button>
  );
}

test('the provider hands the canvas its themes and the switch', async () => {
  useAppThemeStore.getState().setTheme('dark');
  useThemeStore.getState().setTheme('dark');
  render(
    <ThemeProvider>
      <Probe />
    </ThemeProvider>,
  );
  const probe = await screen.findByRole('button', { name: 'dark' });
  expect(probe.dataset.ground).toBe(canvasPalette.dark.canvas.background);
  fireEvent.click(probe);
  expect(useAppThemeStore.getState().theme).toBe('light');
  expect((await screen.findByRole('button', { name: 'light' })).dataset.ground).toBe(
    canvasPalette.dark.canvas.background,
  );
  await act(async () => {
    useThemeStore.getState().setTheme('light');
  });
  expect(screen.getByRole('button', { name: 'light' }).dataset.ground).toBe(canvasPalette.light.canvas.background);
});
