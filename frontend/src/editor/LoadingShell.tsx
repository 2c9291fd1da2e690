// Shown until the canvas is applied: a dotted plane, placeholder bars, a spinner and a rotating line.
import { Spin } from 'antd';
import { useEffect, useState } from 'react';
import { usePalette } from '../canvas/canvas_theme';

export const LOADING_LINES = [
  '正在唤醒画布…',
  '正在加载剧场…',
  '正在加载道具…',
  '正在加载素材…',
  '正在归位镜头…',
  '马上就好…',
];
export const LOADING_STEP_MS = 1100;

export function LoadingShell() {
  const p = usePalette();
  const [i, setI] = useState(0);
  useEffect(() => {
    const t = setInterval(() => setI((n) => (n + 1) % LOADING_LINES.length), LOADING_STEP_MS);
    return () => clearInterval(t);
  }, []);
  return (
    <div
      className="canvas-loading-shell"
      data-canvas-loading=""
      style={{
        background: p.canvas.background,
        backgroundImage: `radial-gradient(circle at 1px 1px, ${p.canvas.dot} 1px, transparent 1.5px)`,
        backgroundSize: '28px 28px',
        color: p.node.muted,
      }}
    >
      <div className="canvas-loading-bar canvas-loading-header" style={{ background: 'var(--qf-toolbar-surface)' }} />
      <div className="canvas-loading-bar canvas-loading-tools" style={{ background: 'var(--qf-toolbar-surface)' }} />
      <div className="canvas-loading-bar canvas-loading-zoom" style={{ background: 'var(--qf-toolbar-surface)' }} />
      <div className="canvas-loading-centre" role="status">
        <Spin />
        <span>{LOADING_LINES[i]}</span>
      </div>
    </div>
  );
}
