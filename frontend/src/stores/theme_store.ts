// The canvas theme, persisted locally; kept equal to the application theme by the canvas root.
import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';
import { asyncBrowserStorage } from '../host/browser_storage';
import type { Theme } from './app_theme_store';

interface ThemeState {
  theme: Theme;
  setTheme(theme: Theme): void;
}

export const useThemeStore = create<ThemeState>()(
  persist(
    (set) => ({
      theme: 'light',
      setTheme: (theme) => set({ theme }),
    }),
    {
      name: 'driftboard:theme_store',
      version: 0,
      storage: createJSONStorage(() => asyncBrowserStorage),
      partialize: (s) => ({ theme: s.theme }),
      merge: (persisted, current) => {
        const t = (persisted as { theme?: unknown } | null)?.theme;
        return { ...current, theme: t === 'dark' || t === 'light' ? t : current.theme };
      },
    },
  ),
);
