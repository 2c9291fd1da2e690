// The header's theme button switches the application theme, whether or not its owner listens.
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, test, vi } from 'vitest';
import { ThemeSwitch } from '../src/shell/ThemeSwitch';
import { useAppThemeStore } from '../src/stores/app_theme_store';

afterEach(() => {
  cleanup();
  useAppThemeStore.getState().setTheme('light');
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
