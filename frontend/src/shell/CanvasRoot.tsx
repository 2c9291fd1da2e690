import { useEffect } from 'react';
import { RouterProvider } from 'react-router';
import { offerAgentTools } from '../agent/agent_tools';
import { app_router } from '../pages/app_router';
import { useAppThemeStore } from '../stores/app_theme_store';
import { startCanvasLibrary } from '../stores/canvas_store';
import { useThemeStore } from '../stores/theme_store';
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

export function CanvasRoot() {
  const theme = useThemeBridge();
  // The canvas library belongs to the signed-in user (this root is keyed by the user).
  useEffect(() => startCanvasLibrary(), []);
  useEffect(() => offerAgentTools(), []);
  return (
    <div className={theme === 'dark' ? 'canvas-root dark' : 'canvas-root'}>
      <ThemeProvider>
        <CanvasSaveNotices />
        <RouterProvider router={app_router} />
      </ThemeProvider>
    </div>
  );
}
