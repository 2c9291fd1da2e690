// The floating tool bar above the toolbar node, and the dialog that chooses its image quick tools.
import {
  AppstoreOutlined,
  BorderOuterOutlined,
  CopyOutlined,
  DeleteOutlined,
  DownloadOutlined,
  EditOutlined,
  ExpandOutlined,
  EyeOutlined,
  FolderOpenOutlined,
  FontSizeOutlined,
  HighlightOutlined,
  InfoCircleOutlined,
  MoreOutlined,
  PlayCircleOutlined,
  RedoOutlined,
  RetweetOutlined,
  ScissorOutlined,
  SettingOutlined,
  StarOutlined,
  SwapOutlined,
  TableOutlined,
  ThunderboltOutlined,
  UploadOutlined,
  ZoomInOutlined,
} from '@ant-design/icons';
import { Button, Checkbox, Modal, Switch } from 'antd';
import { ActionTip } from '../../widgets/ActionTip';
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { CanvasNode, Viewport } from '../../canvas/types';
import { returnKeysToCanvas } from '../../canvas/surface/command_focus';
import type { Box } from '../geometry';
import { keepInPlane } from '../visible_plane';
import {
  applicableButtons,
  readPreference,
  shownButtons,
  toolbarAnchor,
  writePreference,
  type QuickToolPreference,
  type ToolbarButton,
} from './toolbar_rules';
import './toolbar.css';

export const CUSTOMISE_TITLE = '自定义工具栏';
export const SHOW_LABELS = '显示按钮文字';

const ICONS: Record<string, ReactNode> = {
  info: <InfoCircleOutlined />,
  delete: <DeleteOutlined />,
  retry: <RedoOutlined />,
  saveAsset: <StarOutlined />,
  download: <DownloadOutlined />,
  edit: <EditOutlined />,
  editText: <FontSizeOutlined />,
  generate: <PlayCircleOutlined />,
  config: <SettingOutlined />,
  decreaseFont: <FontSizeOutlined />,
  increaseFont: <FontSizeOutlined />,
  uploadImage: <UploadOutlined />,
  tailFrameNextShot: <ThunderboltOutlined />,
  uploadVideo: <UploadOutlined />,
  uploadAudio: <UploadOutlined />,
  importResource: <FolderOpenOutlined />,
  copyPrompt: <CopyOutlined />,
  reversePrompt: <RetweetOutlined />,
  replace: <SwapOutlined />,
  resize: <ExpandOutlined />,
  maskEdit: <HighlightOutlined />,
  crop: <ScissorOutlined />,
  split: <TableOutlined />,
  upscale: <ZoomInOutlined />,
  superResolve: <BorderOuterOutlined />,
  angle: <AppstoreOutlined />,
  view: <EyeOutlined />,
  more: <MoreOutlined />,
};

export interface NodeToolbarProps {
  node: CanvasNode;
  viewport: Viewport;
  // the part of the surface no fixed control covers; the bar stays inside it
  plane?: Box;
  extraTools?: ToolbarButton[];
  omit?: ReadonlySet<string>;
  onAction: (id: string, node: CanvasNode) => void;
  onKeep: (nodeId: string | null) => void;
}

function Buttons({
  buttons,
  showLabels,
  onPick,
}: {
  buttons: ToolbarButton[];
  showLabels: boolean;
  onPick?: (id: string) => void;
}) {
  return (
    <>
      {buttons.map((b) => (
        <ActionTip key={b.id} title={b.tooltip} mouseEnterDelay={0.2}>
          <Button
            size="small"
            type={b.active ? 'primary' : 'text'}
            danger={b.danger}
            icon={b.icon ? <span aria-hidden>{b.icon}</span> : (ICONS[b.id] ?? <AppstoreOutlined />)}
            aria-label={b.tooltip}
            data-toolbar-button={b.id}
            onClick={onPick ? () => onPick(b.id) : undefined}
          >
            {showLabels ? b.label : null}
          </Button>
        </ActionTip>
      ))}
    </>
  );
}

// Drawn again only for its own node, the view, the plane or its buttons: a change of another node
// leaves it as it is.
export const NodeToolbar = memo(function NodeToolbar({
  node,
  viewport,
  plane,
  extraTools,
  omit,
  onAction,
  onKeep,
}: NodeToolbarProps) {
  const bar = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ width: 0, height: 0 });
  // its size, to keep it in the plane; read after layout, never during a render
  useLayoutEffect(() => {
    const el = bar.current;
    if (!el) return;
    const measure = () => {
      const next = { width: el.offsetWidth, height: el.offsetHeight };
      setSize((s) => (s.width === next.width && s.height === next.height ? s : next));
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const [pref, setPref] = useState<QuickToolPreference>(() => readPreference());
  const [customising, setCustomising] = useState(false);
  // another node closes the dialog
  const [customisedFor, setCustomisedFor] = useState(node.id);
  if (customisedFor !== node.id) {
    setCustomisedFor(node.id);
    setCustomising(false);
  }
  const buttons = shownButtons(node, pref, extraTools, omit);
  // One row, always: wider than the plane, its labels drop; still wider, it scrolls sideways.
  // Measured again for another node, other buttons or another plane width.
  const fitKey = `${node.id}|${buttons.map((b) => b.id).join()}|${plane?.width ?? ''}|${pref.showLabels}`;
  const [compact, setCompact] = useState<string | null>(null);
  const labels = pref.showLabels && compact !== fitKey;
  useLayoutEffect(() => {
    const el = bar.current;
    if (el && labels && el.scrollWidth > el.clientWidth + 1) setCompact(fitKey);
  }, [labels, fitKey, size.width]);
  const anchor = toolbarAnchor(node, viewport);
  const at = plane ? keepInPlane(anchor, size, plane) : anchor;
  const pick = (id: string) => {
    const own = buttons.find((b) => b.id === id)?.onClick;
    if (own) own();
    else if (id === 'more') setCustomising(true);
    else onAction(id, node);
  };
  return (
    <div
      ref={bar}
      className="node-toolbar"
      role="toolbar"
      data-node-toolbar={node.id}
      data-canvas-no-zoom
      data-toolbar-compact={pref.showLabels && !labels ? '' : undefined}
      style={{ left: at.x, top: at.y, maxWidth: plane?.width }}
      onPointerDown={(e) => e.stopPropagation()}
      onMouseDown={(e) => e.stopPropagation()}
      onClick={returnKeysToCanvas}
      onPointerEnter={() => onKeep(node.id)}
      onPointerLeave={() => {
        if (!customising) onKeep(null);
      }}
    >
      <Buttons buttons={buttons} showLabels={labels} onPick={pick} />
      {customising ? (
        <CustomiseDialog
          node={node}
          pref={pref}
          omit={omit}
          onClose={() => setCustomising(false)}
          onSave={(p) => {
            writePreference(p);
            setPref(p);
            setCustomising(false);
          }}
        />
      ) : null}
    </div>
  );
});

function CustomiseDialog({
  node,
  pref,
  omit,
  onClose,
  onSave,
}: {
  node: CanvasNode;
  pref: QuickToolPreference;
  omit?: ReadonlySet<string>;
  onClose: () => void;
  onSave: (p: QuickToolPreference) => void;
}) {
  const all = useMemo(() => applicableButtons(node, omit).filter((b) => b.id !== 'retry'), [node, omit]);
  const [chosen, setChosen] = useState(() => new Set(pref.ids));
  const [labels, setLabels] = useState(pref.showLabels);
  useEffect(() => {
    setChosen(new Set(pref.ids));
    setLabels(pref.showLabels);
  }, [pref]);
  const preview = all.filter((b) => chosen.has(b.id));
  return (
    <Modal
      open
      title={CUSTOMISE_TITLE}
      okText="保存"
      cancelText="取消"
      okButtonProps={{ autoInsertSpace: false }}
      cancelButtonProps={{ autoInsertSpace: false }}
      onCancel={onClose}
      onOk={() => onSave({ ids: all.filter((b) => chosen.has(b.id)).map((b) => b.id), showLabels: labels })}
      width={640}
    >
      <div className="node-toolbar-preview" data-toolbar-preview>
        <Buttons buttons={preview} showLabels={labels} />
      </div>
      <div data-toolbar-count>
        {preview.length} / {all.length}
      </div>
      <div className="node-toolbar-choices">
        {all.map((b) => (
          <Checkbox
            key={b.id}
            checked={chosen.has(b.id)}
            onChange={(e) =>
              setChosen((s) => {
                const next = new Set(s);
                if (e.target.checked) next.add(b.id);
                else next.delete(b.id);
                return next;
              })
            }
          >
            {b.label}
          </Checkbox>
        ))}
      </div>
      <label className="node-toolbar-switch">
        <Switch checked={labels} onChange={setLabels} /> {SHOW_LABELS}
      </label>
    </Modal>
  );
}
