// The vertical tool bar along the left edge, with its extension and appearance menus. A button
// whose handler is not given is shown disabled.
import {
  AppstoreAddOutlined,
  RobotOutlined,
  AudioOutlined,
  BgColorsOutlined,
  BlockOutlined,
  CameraOutlined,
  ClearOutlined,
  CloudUploadOutlined,
  CodepenOutlined,
  DeleteOutlined,
  DownOutlined,
  DragOutlined,
  EnvironmentOutlined,
  FileImageOutlined,
  FolderOpenOutlined,
  FontSizeOutlined,
  GiftOutlined,
  ImportOutlined,
  RedoOutlined,
  SelectOutlined,
  UndoOutlined,
  UpOutlined,
  UserOutlined,
  VideoCameraOutlined,
} from '@ant-design/icons';
import { Segmented, Switch } from 'antd';
import { ActionTip } from '../../widgets/ActionTip';
import { Fragment, memo, useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { returnKeysToCanvas } from './command_focus';
import type { BackgroundMode } from '../types';
import { useCanvasTheme, usePalette } from '../canvas_theme';
import { choices } from '../choices';
import type { CanvasTool } from './Surface';

export interface ExtensionEntry {
  type: string;
  title: string;
  icon?: ReactNode;
}

export interface ToolbarProps {
  selectionCount: number;
  tool: CanvasTool;
  canUndo: boolean;
  canRedo: boolean;
  backgroundMode: BackgroundMode;
  showImageInfo: boolean;
  directorMode: boolean;
  extensions?: readonly ExtensionEntry[];
  onTool: (tool: CanvasTool) => void;
  onUndo: () => void;
  onRedo: () => void;
  onAddNode?: (type: string) => void;
  onExtension?: (type: string) => void;
  onUpload?: () => void;
  onResource?: () => void;
  onStoryboard?: () => void;
  onAddCard?: (type: string) => void;
  onBackgroundMode: (mode: BackgroundMode) => void;
  onShowImageInfo: (on: boolean) => void;
  onDelete?: () => void;
  onClear: () => void;
  // The assistant panel's toggle, while the header has none.
  assistant?: { label: string; open: boolean; onToggle: () => void };
}

interface Item {
  id: string;
  label: string;
  tooltip?: string;
  icon: ReactNode;
  disabled?: boolean;
  active?: boolean;
  danger?: boolean;
  onClick?: (el: HTMLButtonElement) => void;
}

type Menu = 'style' | 'extensions' | null;

const NODE_BUTTONS: ReadonlyArray<readonly [string, string, ReactNode]> = [
  ['text', '文本', <FontSizeOutlined />],
  ['image', '图片', <FileImageOutlined />],
  ['video', '视频', <VideoCameraOutlined />],
  ['audio', '音频', <AudioOutlined />],
  ['model3d', '3D 模型', <CodepenOutlined />],
  ['group', '组', <BlockOutlined />],
];
const CARD_BUTTONS: ReadonlyArray<readonly [string, string, ReactNode]> = [
  ['shot', '镜头', <CameraOutlined />],
  ['character', '角色', <UserOutlined />],
  ['scene', '场景', <EnvironmentOutlined />],
  ['prop', '道具', <GiftOutlined />],
];
// Every entry of the list takes one pitch (a separator is drawn in the gap between two), so a
// list cut at whole pitches and scrolled by them always shows whole icons.
const ITEM = 36;
const GAP = 4;
const PITCH = ITEM + GAP;
// the pill's padding and border, and the two arrows it keeps while the list overflows
const PILL_CHROME = 2 * 6 + 2;
const ARROW = 22;
const menuIds = new Set(['tool-style', 'tool-extensions']);
const GRID_OPTIONS = choices([
  { label: '点', value: 'dots' },
  { label: '线', value: 'lines' },
  { label: '空白', value: 'blank' },
]);
const THEME_OPTIONS = choices([
  { label: '浅色', value: 'light' },
  { label: '深色', value: 'dark' },
]);

export const Toolbar = memo(function Toolbar(props: ToolbarProps) {
  const palette = usePalette();
  const root = useRef<HTMLDivElement>(null);
  const pill = useRef<HTMLDivElement>(null);
  const [menu, setMenu] = useState<{ kind: Menu; top: number }>({ kind: null, top: 0 });
  // rows: how many whole icons the list shows when it overflows (0: it does not)
  const [arrows, setArrows] = useState({ up: false, down: false, rows: 0 });

  const openMenu = (kind: Exclude<Menu, null>, el: HTMLButtonElement) => {
    if (menu.kind === kind) return setMenu({ kind: null, top: 0 });
    const rootBox = root.current!.getBoundingClientRect();
    const box = el.getBoundingClientRect();
    setMenu({ kind, top: box.top + box.height / 2 - rootBox.top });
  };

  useEffect(() => {
    if (!menu.kind) return;
    const close = (e: PointerEvent) => {
      if (!root.current?.contains(e.target as Node) && !(e.target as Element)?.closest?.('.ant-select-dropdown')) {
        setMenu({ kind: null, top: 0 });
      }
    };
    document.addEventListener('pointerdown', close, true);
    return () => document.removeEventListener('pointerdown', close, true);
  }, [menu.kind]);

  const groups: Item[][] = [
    [
      {
        id: 'tool-select',
        label: '选择',
        icon: <SelectOutlined />,
        active: props.tool === 'select',
        onClick: () => props.onTool('select'),
      },
      {
        id: 'tool-hand',
        label: '抓手',
        tooltip: '抓手 · 拖动画布',
        icon: <DragOutlined />,
        active: props.tool === 'hand',
        onClick: () => props.onTool('hand'),
      },
      { id: 'tool-undo', label: '撤销', icon: <UndoOutlined />, disabled: !props.canUndo, onClick: props.onUndo },
      { id: 'tool-redo', label: '重做', icon: <RedoOutlined />, disabled: !props.canRedo, onClick: props.onRedo },
    ],
    [
      ...NODE_BUTTONS.map(([type, label, icon]) => ({
        id: `tool-${type}`,
        label,
        icon,
        onClick: props.onAddNode && (() => props.onAddNode!(type)),
      })),
      ...(props.extensions?.length
        ? [
            {
              id: 'tool-extensions',
              label: '扩展节点',
              icon: <AppstoreAddOutlined />,
              active: menu.kind === 'extensions',
              onClick: props.onExtension && ((el: HTMLButtonElement) => openMenu('extensions', el)),
            },
          ]
        : []),
      { id: 'tool-upload', label: '上传资产', icon: <CloudUploadOutlined />, onClick: props.onUpload },
      { id: 'tool-resource', label: '从资源库', icon: <FolderOpenOutlined />, onClick: props.onResource },
    ],
    props.directorMode
      ? [
          { id: 'tool-storyboard', label: '导入分镜', icon: <ImportOutlined />, onClick: props.onStoryboard },
          ...CARD_BUTTONS.map(([type, label, icon]) => ({
            id: `tool-${type}`,
            label,
            icon,
            onClick: props.onAddCard && (() => props.onAddCard!(type)),
          })),
        ]
      : [],
    [
      {
        id: 'tool-style',
        label: '画布外观',
        icon: <BgColorsOutlined />,
        active: menu.kind === 'style',
        onClick: (el: HTMLButtonElement) => openMenu('style', el),
      },
    ],
    // kept, disabled, while nothing is selected: showing it would move every button of the
    // centred pill under the pointer
    [
      {
        id: 'tool-delete',
        label: '删除选中',
        icon: <DeleteOutlined />,
        danger: true,
        disabled: props.selectionCount === 0,
        onClick: props.onDelete,
      },
    ],
    [{ id: 'tool-clear', label: '清空画布', icon: <ClearOutlined />, danger: true, onClick: () => props.onClear() }],
    props.assistant
      ? [
          {
            id: 'tool-assistant',
            label: props.assistant.label,
            icon: <RobotOutlined />,
            active: props.assistant.open,
            onClick: props.assistant.onToggle,
          },
        ]
      : [],
  ].filter((g) => g.length > 0);

  // The arrows are set from the sizes the browser reports after its own layout (the bar's box
  // and the list's), never read during a render: that would force a layout of the whole page,
  // seconds with a huge text node on the canvas.
  const list = useRef<HTMLDivElement>(null);
  const measure = useCallback(() => {
    const el = pill.current;
    const box = root.current;
    if (!el || !box || !list.current) return;
    const room = box.clientHeight - PILL_CHROME;
    const overflows = list.current.offsetHeight > room;
    const rows = overflows ? Math.max(1, Math.floor((room - 2 * ARROW + GAP) / PITCH)) : 0;
    const up = overflows && el.scrollTop > 1;
    const down = overflows && el.scrollTop + el.clientHeight < el.scrollHeight - 1;
    setArrows((a) => (a.up === up && a.down === down && a.rows === rows ? a : { up, down, rows }));
  }, []);
  useEffect(() => {
    const el = pill.current;
    if (!el || !list.current || !root.current || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(root.current);
    ro.observe(el);
    ro.observe(list.current);
    el.addEventListener('scroll', measure, { passive: true });
    return () => {
      ro.disconnect();
      el.removeEventListener('scroll', measure);
    };
  }, [measure]);
  const scrollBy = (rows: number) => pill.current?.scrollBy({ top: rows * PITCH, behavior: 'smooth' });
  const step = Math.max(1, arrows.rows - 1);

  const itemStyle = (i: Item) => ({
    color: i.danger ? '#e5527a' : i.active ? palette.toolbar.activeText : palette.toolbar.item,
    background: i.active ? palette.toolbar.activeBg : undefined,
  });

  return (
    <div
      ref={root}
      className="canvas-toolbar"
      data-canvas-no-zoom=""
      onPointerDown={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      onClick={returnKeysToCanvas}
      style={{ ['--toolbar-hover' as string]: palette.toolbar.itemHover }}
    >
      <div
        className="canvas-toolbar-pill"
        style={{ background: 'var(--qf-toolbar-surface)', borderColor: palette.toolbar.border }}
      >
        {arrows.rows ? (
          <button
            type="button"
            className="canvas-toolbar-arrow"
            aria-label="向上滚动工具栏"
            disabled={!arrows.up}
            onClick={() => scrollBy(-step)}
          >
            <UpOutlined />
          </button>
        ) : null}
        <div
          ref={pill}
          className="canvas-toolbar-scroll"
          style={arrows.rows ? { height: arrows.rows * PITCH - GAP } : undefined}
          role="toolbar"
          aria-orientation="vertical"
          aria-label="画布工具"
        >
          <div ref={list} className="canvas-toolbar-list">
            {groups.map((g, gi) => (
              <Fragment key={g[0].id}>
                {gi > 0 ? <div className="canvas-toolbar-sep" role="separator" /> : null}
                {g.map((i) => (
                  <ActionTip
                    key={i.id}
                    title={i.tooltip ?? i.label}
                    placement="right"
                    mouseEnterDelay={0.15}
                    // the open menu sits where the tooltip would
                    {...(i.active && menuIds.has(i.id) ? { open: false } : {})}
                  >
                    <button
                      type="button"
                      className="canvas-toolbar-item"
                      data-tool={i.id}
                      aria-label={i.label}
                      aria-pressed={i.active ?? undefined}
                      disabled={i.disabled || !i.onClick}
                      style={itemStyle(i)}
                      onClick={(e) => i.onClick?.(e.currentTarget)}
                    >
                      {i.icon}
                    </button>
                  </ActionTip>
                ))}
              </Fragment>
            ))}
          </div>
        </div>
        {arrows.rows ? (
          <button
            type="button"
            className="canvas-toolbar-arrow"
            aria-label="向下滚动工具栏"
            disabled={!arrows.down}
            onClick={() => scrollBy(step)}
          >
            <DownOutlined />
          </button>
        ) : null}
      </div>
      {menu.kind === 'style' ? (
        <AppearanceMenu
          top={menu.top}
          backgroundMode={props.backgroundMode}
          showImageInfo={props.showImageInfo}
          onBackgroundMode={props.onBackgroundMode}
          onShowImageInfo={props.onShowImageInfo}
        />
      ) : null}
      {menu.kind === 'extensions' && props.extensions ? (
        <ToolbarPopover role="menu" title="扩展节点" top={menu.top}>
          {props.extensions.map((x) => (
            <button
              key={x.type}
              type="button"
              role="menuitem"
              className="canvas-toolbar-menu-entry"
              onClick={() => {
                props.onExtension?.(x.type);
                setMenu({ kind: null, top: 0 });
              }}
            >
              {x.icon}
              <span>{x.title}</span>
            </button>
          ))}
        </ToolbarPopover>
      ) : null}
    </div>
  );
});

function AppearanceMenu(p: {
  top: number;
  backgroundMode: BackgroundMode;
  showImageInfo: boolean;
  onBackgroundMode: (mode: BackgroundMode) => void;
  onShowImageInfo: (on: boolean) => void;
}) {
  const { appTheme: theme, switchTheme } = useCanvasTheme();
  return (
    <ToolbarPopover role="dialog" title="画布外观" top={p.top}>
      <div className="canvas-toolbar-menu-row">
        <span>主题模式</span>
        <Segmented size="small" value={theme} options={THEME_OPTIONS} onChange={(v) => void switchTheme(v)} />
      </div>
      <div className="canvas-toolbar-menu-row">
        <span>网格样式</span>
        <Segmented
          size="small"
          value={p.backgroundMode}
          options={GRID_OPTIONS}
          onChange={(v) => p.onBackgroundMode(v)}
        />
      </div>
      <div className="canvas-toolbar-menu-row">
        <span>图片信息</span>
        <Switch size="small" aria-label="图片信息" checked={p.showImageInfo} onChange={p.onShowImageInfo} />
      </div>
    </ToolbarPopover>
  );
}

// The panel a tool bar button opens beside the bar, headed by its title.
function ToolbarPopover(p: { role: 'menu' | 'dialog'; title: string; top: number; children: ReactNode }) {
  const palette = usePalette();
  return (
    <div
      className="canvas-toolbar-menu"
      role={p.role}
      aria-label={p.title}
      style={{
        top: p.top,
        background: 'var(--qf-elevated)',
        borderColor: palette.node.stroke,
        color: palette.node.text,
      }}
    >
      <div className="canvas-toolbar-menu-head">{p.title}</div>
      {p.children}
    </div>
  );
}
