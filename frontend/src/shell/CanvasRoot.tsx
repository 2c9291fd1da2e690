import { useEffect } from 'react';
import { RouterProvider, type createMemoryRouter } from 'react-router';
import { useAppThemeStore } from '../stores/app_theme_store';
import { startCanvasLibrary } from '../stores/canvas_library';
import { useThemeStore } from '../stores/theme_store';
import { askCanvasQuestions } from './canvas_questions';
import { CanvasSaveNotices } from './CanvasSaveNotices';
import { ThemeProvider } from './ThemeProvider';

// Keeps the canvas theme and the application theme equal while the signed-in app is shown.
function useThemeBridge() {
  const appTheme = useAppThemeStore((s) => s.theme);
  useEffect(() => {
    if (useThemeStore.getState().theme !== appTheme) useThemeStore.getState().setTheme(appTheme);
  }, [appTheme]);
  useEffect(() => {
    const adopt = () => useThemeStore.getState().setTheme(useAppThemeStore.getState().theme);
    const offHydrate = useThemeStore.persist.onFinishHydration(adopt);
    if (useThemeStore.persist.hasHydrated()) adopt();
    const offChange = useThemeStore.subscribe((s) => {
      if (!useThemeStore.persist.hasHydrated()) return;
      if (s.theme !== useAppThemeStore.getState().theme) useAppThemeStore.getState().setTheme(s.theme);
    });
    return () => {
      offHydrate();
      offChange();
    };
  }, []);
  return appTheme;
}

export interface CanvasRootProps {
  router: ReturnType<typeof createMemoryRouter>;
  // Offers the agent's tools while the signed-in app is shown; returns what takes them back.
  offerTools: () => () => void;
}

export function CanvasRoot({ router, offerTools }: CanvasRootProps) {
  const theme = useThemeBridge();
  // The canvas library belongs to the signed-in user (this root is keyed by the user).
  useEffect(() => askCanvasQuestions(), []);
  useEffect(() => startCanvasLibrary(), []);
  useEffect(() => offerTools(), [offerTools]);
  return (
    <div className={theme === 'dark' ? 'canvas-root dark' : 'canvas-root'}>
      <ThemeProvider>
        <CanvasSaveNotices />
        <RouterProvider router={router} />
      </ThemeProvider>
    </div>
  );
}
