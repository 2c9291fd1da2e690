// The right-click menu of a node or a connection: a floating list at the pointer that closes on
// any press outside it. Which entries a node offers is decided by which actions are given.
import { useEffect, useRef } from 'react';

export type ContextMenuState =
  | { type: 'node'; x: number; y: number; nodeId: string }
  | { type: 'connection'; x: number; y: number; connectionId: string };

export interface NodeMenuActions {
  onDuplicate?: () => void;
  onRename?: () => void;
  onClearContent?: () => void;
  onToggleParam?: () => void;
  paramMarked?: boolean;
  onToggleOutput?: () => void;
  outputMarked?: boolean;
  onRetry?: () => void;
  onRunFrom?: () => void;
  onDelete?: () => void;
}

export interface MenuEntry {
  id: string;
  label: string;
  danger?: boolean;
  act?: () => void;
}

export const MENU_DUPLICATE = '复制';
export const MENU_RENAME = '重命名';
export const MENU_CLEAR = '清空内容';
export const MENU_MARK_PARAM = '标记为入参';
export const MENU_UNMARK_PARAM = '取消入参标记';
export const MENU_MARK_OUTPUT = '标记为输出结果';
export const MENU_UNMARK_OUTPUT = '取消输出标记';
export const MENU_RETRY = '重试';
export const MENU_RUN_FROM = '从此节点运行工作流';
export const MENU_DELETE = '删除';

// In the menu's fixed order; "删除" is always last, and the only entry of a connection.
export function menuEntries(type: ContextMenuState['type'], a: NodeMenuActions): MenuEntry[] {
  const out: MenuEntry[] = [];
  const add = (id: string, label: string, act: (() => void) | undefined) => {
    if (act) out.push({ id, label, act });
  };
  if (type === 'node') {
    add('duplicate', MENU_DUPLICATE, a.onDuplicate);
    add('rename', MENU_RENAME, a.onRename);
    add('clearContent', MENU_CLEAR, a.onClearContent);
    add('toggleParam', a.paramMarked ? MENU_UNMARK_PARAM : MENU_MARK_PARAM, a.onToggleParam);
    add('toggleOutput', a.outputMarked ? MENU_UNMARK_OUTPUT : MENU_MARK_OUTPUT, a.onToggleOutput);
    add('retry', MENU_RETRY, a.onRetry);
    add('runFrom', MENU_RUN_FROM, a.onRunFrom);
  }
  out.push({ id: 'delete', label: MENU_DELETE, danger: true, act: a.onDelete });
  return out;
}

// Presses inside a popover of the UI kit belong to it, not to a press outside the menu.
const INSIDE = '[data-node-context-menu], .ant-popover, .ant-select-dropdown, .ant-dropdown';

export interface NodeContextMenuProps extends NodeMenuActions {
  menu: ContextMenuState;
  onClose: () => void;
}

export function NodeContextMenu({ menu, onClose, ...actions }: NodeContextMenuProps) {
  const close = useRef(onClose);
  useEffect(() => {
    close.current = onClose;
  });
  useEffect(() => {
    const press = (e: PointerEvent) => {
      if (!(e.target instanceof Element) || !e.target.closest(INSIDE)) close.current();
    };
    document.addEventListener('pointerdown', press, true);
    return () => document.removeEventListener('pointerdown', press, true);
  }, []);
  return (
    <div
      className="canvas-tool-menu canvas-context-menu"
      data-node-context-menu=""
      data-canvas-no-zoom=""
      role="menu"
      style={{ position: 'fixed', left: menu.x, top: menu.y }}
    >
      {menuEntries(menu.type, actions).map((e) => (
        <button
          key={e.id}
          type="button"
          role="menuitem"
          data-menu-entry={e.id}
          className={e.danger ? 'danger' : undefined}
          onClick={() => {
            e.act?.();
            onClose();
          }}
        >
          <span className="canvas-tool-menu-label">{e.label}</span>
        </button>
      ))}
    </div>
  );
}
