// Bottom-left: minimap switch, view reset, zoom slider with its percentage, and the shortcuts list.
import { AimOutlined, BorderOuterOutlined, QuestionCircleOutlined } from '@ant-design/icons';
import { Button, Modal, Slider, Tooltip } from 'antd';
import { memo, useState } from 'react';
import { usePalette } from '../canvas_theme';
import { returnKeysToCanvas } from './command_focus';
import { GESTURE_ROWS } from './gestures';
import { ActionTip } from '../../widgets/ActionTip';

export const SHORTCUTS: ReadonlyArray<readonly [string, string]> = [
  ...GESTURE_ROWS.map((row) => [row.keys.join(' + '), row.meaning] as const),
  ['Ctrl / Cmd + C / V', '复制 / 粘贴节点'],
  ['Ctrl / Cmd + D', '创建副本'],
  ['Ctrl / Cmd + G', '编组'],
  ['Ctrl / Cmd + Shift + G', '取消编组'],
  ['Delete / Backspace', '删除选中'],
];

export interface ZoomControlProps {
  k: number;
  minimapOn: boolean;
  onToggleMinimap: () => void;
  onResetView: () => void;
  onZoomTo: (k: number) => void;
}

// Only the slider and its percentage follow the zoom: every wheel step renders them again, while
// the buttons with their tooltips and the closed shortcuts dialog (whose hooks run even closed)
// stay as they were.
export const ZoomControl = memo(function ZoomControl({
  k,
  minimapOn,
  onToggleMinimap,
  onResetView,
  onZoomTo,
}: ZoomControlProps) {
  const palette = usePalette();
  const percent = Math.round(k * 100);
  return (
    <div
      className="canvas-zoom-control"
      data-canvas-no-zoom=""
      style={{
        background: 'var(--qf-toolbar-surface)',
        borderColor: palette.toolbar.border,
        color: palette.toolbar.item,
      }}
      onPointerDown={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      onClick={returnKeysToCanvas}
    >
      <ViewButtons minimapOn={minimapOn} onToggleMinimap={onToggleMinimap} onResetView={onResetView} />
      <Slider
        className="canvas-zoom-slider"
        min={5}
        max={500}
        step={1}
        value={percent}
        tooltip={{ open: false }}
        ariaLabelForHandle="放大/缩小画布"
        onChange={(v) => onZoomTo((Array.isArray(v) ? v[0] : v) / 100)}
      />
      <span className="canvas-zoom-percent" aria-live="polite">
        {percent}%
      </span>
      <Shortcuts />
    </div>
  );
});

const ViewButtons = memo(function ViewButtons({
  minimapOn,
  onToggleMinimap,
  onResetView,
}: Pick<ZoomControlProps, 'minimapOn' | 'onToggleMinimap' | 'onResetView'>) {
  const palette = usePalette();
  const minimapLabel = minimapOn ? '关闭小地图' : '打开小地图';
  return (
    <>
      <Tooltip title={minimapLabel}>
        <Button
          type="text"
          size="small"
          aria-label={minimapLabel}
          aria-pressed={minimapOn}
          icon={<BorderOuterOutlined />}
          onClick={onToggleMinimap}
          style={minimapOn ? { background: palette.toolbar.activeBg, color: palette.toolbar.activeText } : undefined}
        />
      </Tooltip>
      <Tooltip title="重置视图">
        <Button type="text" size="small" aria-label="重置视图" icon={<AimOutlined />} onClick={onResetView} />
      </Tooltip>
    </>
  );
});

const Shortcuts = memo(function Shortcuts() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <ActionTip title="快捷键">
        <Button
          type="text"
          size="small"
          aria-label="快捷键"
          icon={<QuestionCircleOutlined />}
          onClick={() => setOpen(true)}
        />
      </ActionTip>
      <Modal title="快捷键" open={open} footer={null} onCancel={() => setOpen(false)} width={420} centered>
        <dl className="canvas-shortcuts">
          {SHORTCUTS.map(([keys, action]) => (
            <div key={keys}>
              <dt>{keys}</dt>
              <dd>{action}</dd>
            </div>
          ))}
        </dl>
      </Modal>
    </>
  );
});
