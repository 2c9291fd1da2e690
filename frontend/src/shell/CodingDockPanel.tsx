// The column at the editor's right edge that QuillfenCoding's chat window docks into. While it
// is shown its box's rectangle is kept published to the shell and QuillfenCoding's report is
// polled; when it goes away the slot is withdrawn.
import { CloseOutlined, CodeOutlined } from '@ant-design/icons';
import { Button, Tooltip, theme as antTheme } from 'antd';
import { memo, useEffect, useRef, useState } from 'react';
import { invoke } from '../host/host';
import {
  DOCK_COLUMN_WIDTH,
  DOCK_MARGIN,
  DOCK_PANEL_WIDTH,
  DOCK_POLL_MS,
  dockInset,
  nextDockStatus,
  shouldPublish,
  useCodingDockStore,
  type DockSlot,
  type DockStatus,
} from './coding_dock_store';

export const DOCK_WAITING_TEXT = '正在打开 Coding 对话…';
export const DOCK_FULLSCREEN_TEXT = '全屏时 Coding 对话窗无法贴到这里,退出全屏后会自动回来';
export const DOCK_READY_TEXT = 'Coding 对话';
export const DOCK_CLOSE_LABEL = '收起吸附位';

export function dockText(status: DockStatus, fullscreen: boolean): string {
  if (status === 'waiting') return DOCK_WAITING_TEXT;
  return fullscreen ? DOCK_FULLSCREEN_TEXT : DOCK_READY_TEXT;
}

export const CodingDockPanel = memo(function CodingDockPanel() {
  const status = useCodingDockStore((s) => s.status);
  if (status === 'off') return null;
  return <DockColumn status={status} />;
});

function withdraw() {
  invoke('coding_dock_clear').catch(() => {
    /* nothing to withdraw, or no shell */
  });
}

// Keeps the box's rectangle published while it is mounted; withdraws it after.
function usePublishedSlot(box: React.RefObject<HTMLDivElement | null>) {
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    let gone = false;
    let frame = 0;
    let last: DockSlot | null = null;
    const measure = () => {
      frame = 0;
      const r = el.getBoundingClientRect();
      const slot = { x: r.left, y: r.top, width: r.width, height: r.height };
      if (!shouldPublish(last, slot)) return;
      last = slot;
      invoke('coding_dock_publish', { slot }).then(
        () => {
          if (!gone) useCodingDockStore.getState().setPublished(true);
        },
        (err: unknown) => console.warn('[coding-dock] publish failed', err),
      );
    };
    // Bursts of changes give one measurement in the next frame.
    const schedule = () => {
      if (frame) cancelAnimationFrame(frame);
      frame = requestAnimationFrame(measure);
    };
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(schedule);
    observer?.observe(el);
    window.addEventListener('resize', schedule);
    // A closing page takes the slot with it.
    window.addEventListener('pagehide', withdraw);
    schedule();
    return () => {
      gone = true;
      if (frame) cancelAnimationFrame(frame);
      observer?.disconnect();
      window.removeEventListener('resize', schedule);
      window.removeEventListener('pagehide', withdraw);
      withdraw();
    };
  }, [box]);
}

// Follows QuillfenCoding's report while mounted; a late answer is dropped.
function useDockPolling() {
  useEffect(() => {
    let gone = false;
    let busy = false;
    const poll = async () => {
      if (busy) return;
      busy = true;
      let answer: unknown = null;
      try {
        answer = await invoke('coding_dock_state');
      } catch {
        answer = null;
      }
      busy = false;
      if (gone) return;
      const s = useCodingDockStore.getState();
      const next = nextDockStatus(s.status, answer, Date.now() - s.since);
      if (next !== s.status) s.setStatus(next);
    };
    const timer = setInterval(() => void poll(), DOCK_POLL_MS);
    return () => {
      gone = true;
      clearInterval(timer);
    };
  }, []);
}

// Whether the window is in full screen, asked when shown and on each resize; a failure keeps
// the last answer.
function useFullscreen(): boolean {
  const [fullscreen, setFullscreen] = useState(false);
  useEffect(() => {
    let gone = false;
    const ask = () => {
      invoke('plugin:window|is_fullscreen').then(
        (v) => {
          if (!gone && typeof v === 'boolean') setFullscreen(v);
        },
        () => {},
      );
    };
    ask();
    window.addEventListener('resize', ask);
    return () => {
      gone = true;
      window.removeEventListener('resize', ask);
    };
  }, []);
  return fullscreen;
}

function DockColumn({ status }: { status: DockStatus }) {
  const box = useRef<HTMLDivElement>(null);
  usePublishedSlot(box);
  useDockPolling();
  const fullscreen = useFullscreen();
  const { token } = antTheme.useToken();
  const detached = dockInset(status) === 0;
  // Detached, the column leaves the flow (the canvas takes the width back) but its box is
  // still there to be measured and published.
  const column: React.CSSProperties = detached
    ? {
        position: 'fixed',
        top: 0,
        right: 0,
        height: '100%',
        width: DOCK_COLUMN_WIDTH,
        opacity: 0,
        pointerEvents: 'none',
      }
    : { position: 'relative', flex: `0 0 ${DOCK_COLUMN_WIDTH}px`, width: DOCK_COLUMN_WIDTH, height: '100%' };
  return (
    <div className="coding-dock" data-coding-dock={status} aria-hidden={detached || undefined} style={column}>
      <div
        ref={box}
        className="coding-dock-box"
        style={{
          position: 'relative',
          boxSizing: 'border-box',
          width: DOCK_PANEL_WIDTH,
          height: `calc(100% - ${2 * DOCK_MARGIN}px - var(--titlebar-inset, 0px))`,
          margin: `calc(${DOCK_MARGIN}px + var(--titlebar-inset, 0px)) ${DOCK_MARGIN}px ${DOCK_MARGIN}px 0`,
          borderRadius: 12,
          border: `1px solid ${token.colorBorder}`,
          background: token.colorBgContainer,
          color: token.colorTextSecondary,
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          gap: 8,
          padding: '0 24px',
          textAlign: 'center',
        }}
      >
        <CodeOutlined />
        <span>{dockText(status, fullscreen)}</span>
        {status === 'waiting' ? (
          <Tooltip title={DOCK_CLOSE_LABEL}>
            <Button
              size="small"
              type="text"
              icon={<CloseOutlined />}
              aria-label={DOCK_CLOSE_LABEL}
              style={{ position: 'absolute', top: 8, right: 8 }}
              onClick={() => useCodingDockStore.getState().setStatus('off')}
            />
          </Tooltip>
        ) : null}
      </div>
    </div>
  );
}
