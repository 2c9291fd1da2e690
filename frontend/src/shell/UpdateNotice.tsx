// The update notice card, the installation dialog and the outcome messages of manual checks.
// Inside the desktop program it checks silently 5 s after it is shown and every 6 hours; in a
// plain browser it shows nothing.
import { Button, ConfigProvider, Modal, Progress, message, theme as antTheme } from 'antd';
import zhCN from 'antd/locale/zh_CN';
import { useEffect, useMemo } from 'react';
import { inShell } from '../host/host';
import { useAppThemeStore } from '../stores/app_theme_store';
import { themeConfig } from './ThemeProvider';
import { progressLine, progressPercent, useUpdateStore, type UpdateInfo } from './update_store';
import './update_notice.css';

export const FIRST_CHECK_MS = 5_000;
export const CHECK_EVERY_MS = 21_600_000;
export const SKIP_LABEL = '跳过此版本';
export const LATER_LABEL = '稍后';
export const UPDATE_NOW_LABEL = '立即更新';
export const RETRY_LABEL = '重试';
export const FAILED_TITLE = '更新失败';
export const LATEST_TEXT = '已是最新版本';
export const CHECK_FAILED_TEXT = '检查更新失败:';

export function noticeTitle(info: UpdateInfo): string {
  return `发现新版本 v${info.version}`;
}

export function noticeCurrentLine(info: UpdateInfo, currentVersion: string): string {
  return `当前版本 v${info.current_version || currentVersion}。更新后应用会自动重启,画布内容已实时保存。`;
}

export function installTitle(failed: boolean, info: UpdateInfo | null): string {
  return failed ? FAILED_TITLE : `正在更新到 v${info?.version ?? ''}`;
}

export function latestText(currentVersion: string): string {
  return currentVersion ? `${LATEST_TEXT} v${currentVersion}` : LATEST_TEXT;
}

export function UpdateNotice() {
  const theme = useAppThemeStore((s) => s.theme);
  const config = useMemo(() => themeConfig(theme), [theme]);
  if (!inShell()) return null;
  return (
    <ConfigProvider locale={zhCN} theme={config} button={{ autoInsertSpace: false }}>
      <UpdateUi />
    </ConfigProvider>
  );
}

function UpdateUi() {
  const [messages, holder] = message.useMessage();

  useEffect(() => {
    const store = useUpdateStore.getState();
    void store.init();
    const check = () => void useUpdateStore.getState().check({ silent: true });
    const first = setTimeout(check, FIRST_CHECK_MS);
    const every = setInterval(check, CHECK_EVERY_MS);
    return () => {
      clearTimeout(first);
      clearInterval(every);
    };
  }, []);

  // The outcome of a check the user started is told once, then put away.
  useEffect(
    () =>
      useUpdateStore.subscribe((s, prev) => {
        if (!s.manual || s.phase === prev.phase) return;
        if (s.phase === 'latest') {
          void messages.success(latestText(s.currentVersion));
          s.dismiss();
        } else if (s.phase === 'error' && s.errorFrom === 'check') {
          void messages.error(CHECK_FAILED_TEXT + s.error);
          s.dismiss();
        }
      }),
    [messages],
  );

  return (
    <>
      {holder}
      <NoticeCard />
      <InstallDialog />
    </>
  );
}

function NoticeCard() {
  const phase = useUpdateStore((s) => s.phase);
  const info = useUpdateStore((s) => s.info);
  const dismissed = useUpdateStore((s) => s.dismissed);
  const currentVersion = useUpdateStore((s) => s.currentVersion);
  const { token } = antTheme.useToken();
  if (phase !== 'available' || !info || dismissed) return null;
  const store = useUpdateStore.getState();
  return (
    <div
      className="update-notice"
      role="dialog"
      aria-label={noticeTitle(info)}
      style={{
        background: token.colorBgElevated,
        borderColor: token.colorBorder,
        color: token.colorText,
        boxShadow: token.boxShadow,
        fontFamily: token.fontFamily,
      }}
    >
      <div className="update-notice-title">{noticeTitle(info)}</div>
      <div className="update-notice-current">{noticeCurrentLine(info, currentVersion)}</div>
      {info.notes ? (
        <div className="update-notice-notes" style={{ background: token.colorFillTertiary }}>
          {info.notes}
        </div>
      ) : null}
      <div className="update-notice-actions">
        <Button size="small" type="text" onClick={() => store.dismiss(true)}>
          {SKIP_LABEL}
        </Button>
        <Button size="small" onClick={() => store.dismiss()}>
          {LATER_LABEL}
        </Button>
        <Button size="small" type="primary" onClick={() => void store.install()}>
          {UPDATE_NOW_LABEL}
        </Button>
      </div>
    </div>
  );
}

function InstallDialog() {
  const phase = useUpdateStore((s) => s.phase);
  const errorFrom = useUpdateStore((s) => s.errorFrom);
  const info = useUpdateStore((s) => s.info);
  const error = useUpdateStore((s) => s.error);
  const downloaded = useUpdateStore((s) => s.downloaded);
  const total = useUpdateStore((s) => s.total);
  const statusText = useUpdateStore((s) => s.statusText);
  const failed = phase === 'error' && errorFrom === 'install';
  const open = phase === 'installing' || failed;
  const { percent, showNumber } = progressPercent(downloaded, total);
  const { token } = antTheme.useToken();
  const store = useUpdateStore.getState();
  return (
    <Modal
      open={open}
      title={installTitle(failed, info)}
      mask={{ closable: false }}
      keyboard={false}
      closable={failed}
      onCancel={() => store.dismiss()}
      centered
      width={420}
      footer={
        failed ? (
          <Button type="primary" onClick={() => void store.install()}>
            {RETRY_LABEL}
          </Button>
        ) : null
      }
    >
      {failed ? (
        <div className="update-install-error" style={{ color: token.colorError }}>
          {error}
        </div>
      ) : (
        <div className="update-install-progress">
          {/* No success mark at 100 %: a full download is not a finished install. */}
          <Progress percent={percent} showInfo={showNumber} status="normal" />
          <div className="update-install-status">{progressLine(statusText, downloaded, total)}</div>
        </div>
      )}
    </Modal>
  );
}
