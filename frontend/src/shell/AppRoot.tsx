import { useEffect, type ComponentType } from 'react';
import { useAuthStore } from '../stores/auth_store';
import { useAppThemeStore } from '../stores/app_theme_store';
import { CanvasRoot, type CanvasRootProps } from './CanvasRoot';
import { TitleBar } from './TitleBar';
import { UpdateNotice } from './UpdateNotice';

export interface AppRootProps extends CanvasRootProps {
  SignInPage: ComponentType;
}

export function AppRoot({ SignInPage, router, offerTools }: AppRootProps) {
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
      <CanvasRoot key={String(user?.id ?? '')} router={router} offerTools={offerTools} />
      {/* At the same place as on the sign-in page, so signing in keeps it and its timers. */}
      <UpdateNotice />
      <TitleBar />
    </div>
  );
}
