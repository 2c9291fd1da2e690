// The application's theme: a stored choice ("canvas.theme") or, without one, the system's.
import { create } from 'zustand';
import type { Theme } from '../canvas/canvas_theme';
import { browserStorage } from '../host/browser_storage';

export type { Theme };
const THEME_KEY = 'canvas.theme';
const DARK_QUERY = '(prefers-color-scheme: dark)';

function systemTheme(): Theme {
  try {
    return window.matchMedia(DARK_QUERY).matches ? 'dark' : 'light';
  } catch {
    return 'light';
  }
}

function storedTheme(): Theme | null {
  const v = browserStorage.getItem(THEME_KEY);
  return v === 'light' || v === 'dark' ? v : null;
}

export function applyTheme(theme: Theme): void {
  const el = document.documentElement;
  el.classList.toggle('dark', theme === 'dark');
  el.style.colorScheme = theme;
}

interface AppThemeState {
  theme: Theme;
  followSystem: boolean;
  setTheme(theme: Theme): void;
  toggleTheme(): void;
  resetToSystem(): void;
}

const initial = storedTheme();

export const useAppThemeStore = create<AppThemeState>((set, get) => ({
  theme: initial ?? systemTheme(),
  followSystem: initial == null,
  setTheme(theme) {
    browserStorage.setItem(THEME_KEY, theme);
    applyTheme(theme);
    set({ theme, followSystem: false });
  },
  toggleTheme() {
    get().setTheme(get().theme === 'dark' ? 'light' : 'dark');
  },
  resetToSystem() {
    browserStorage.removeItem(THEME_KEY);
    const theme = systemTheme();
    applyTheme(theme);
    set({ theme, followSystem: true });
  },
}));

applyTheme(useAppThemeStore.getState().theme);

try {
  window.matchMedia(DARK_QUERY).addEventListener('change', () => {
    if (!useAppThemeStore.getState().followSystem) return;
    const theme = systemTheme();
    applyTheme(theme);
    useAppThemeStore.setState({ theme });
  });
} catch {
  /* no media queries: the theme stays as chosen */
}

// Called by the entry so the theme is on the page before anything is drawn.
export function applyInitialTheme(): void {
  applyTheme(useAppThemeStore.getState().theme);
}
