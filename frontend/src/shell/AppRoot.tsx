import { useEffect } from 'react';
import { useAuthStore } from '../stores/auth_store';
import { useAppThemeStore } from '../stores/app_theme_store';
import { SignInPage } from '../pages/SignInPage';
import { CanvasRoot } from './CanvasRoot';
import { TitleBar } from './TitleBar';
import { UpdateNotice } from './UpdateNotice';

export function AppRoot() {
  const status = useAuthStore((s) => s.status);
  const user = useAuthStore((s) => s.user);
  const theme = useAppThemeStore((s) => s.theme);

  useEffect(() => {
    void useAuthStore.getState().bootstrap();
  }, []);

  if (status === 'checking') {
    return (
      <>
        <div className="boot-screen">
          <div className="boot-spinner" />
          <div>正在恢复登录状态…</div>
        </div>
        <TitleBar />
      </>
    );
  }
  if (status === 'anonymous') {
    return (
      <div className={theme === 'dark' ? 'canvas-root dark' : 'canvas-root'}>
        <SignInPage />
        <UpdateNotice />
        <TitleBar />
      </div>
    );
  }
  return (
    <div style={{ display: 'flex', width: '100%', height: '100%' }}>
      <CanvasRoot key={String(user?.id ?? '')} />
      {/* At the same place as on the sign-in page, so signing in keeps it and its timers. */}
      <UpdateNotice />
      <TitleBar />
    </div>
  );
}
