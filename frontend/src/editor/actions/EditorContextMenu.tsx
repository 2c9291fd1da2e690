// The right-click menu of a node or a connection; each entry acts, then closes the menu.
import { useEffect } from 'react';
import { NodeType, type CanvasNode } from '../../canvas/types';

export type ContextMenuState =
  | { kind: 'node'; x: number; y: number; nodeId: string }
  | { kind: 'connection'; x: number; y: number; connectionId: string };

export interface MenuEntry {
  id: string;
  label: string;
  danger?: boolean;
}

const MEDIA = new Set<string>([NodeType.Image, NodeType.Video, NodeType.Audio]);

// The entries a node offers, by its type and content.
export function nodeMenuEntries(node: CanvasNode): MenuEntry[] {
  const m = node.metadata ?? {};
  const out: MenuEntry[] = [
    { id: 'duplicate', label: '复制' },
    { id: 'rename', label: '重命名' },
  ];
  if (m.content || m.storageKey) out.push({ id: 'clearContent', label: '清空内容' });
  if (MEDIA.has(node.type))
    out.push({ id: 'toggleWorkflowParam', label: m.workflowParam ? '取消入参标记' : '标记为入参' });
  if (MEDIA.has(node.type) || node.type === NodeType.Text)
    out.push({ id: 'toggleWorkflowOutput', label: m.workflowOutput ? '取消输出标记' : '标记为输出结果' });
  out.push({ id: 'retry', label: '重试' });
  out.push({ id: 'delete', label: '删除', danger: true });
  return out;
}

export function EditorContextMenu({
  menu,
  node,
  onPick,
  onClose,
}: {
  menu: ContextMenuState;
  node: CanvasNode | undefined;
  onPick: (entry: string) => void;
  onClose: () => void;
}) {
  useEffect(() => {
    const close = (e: PointerEvent) => {
      if (!(e.target instanceof Element) || !e.target.closest('[data-editor-context-menu]')) onClose();
    };
    document.addEventListener('pointerdown', close, true);
    return () => document.removeEventListener('pointerdown', close, true);
  }, [onClose]);
  const entries =
    menu.kind === 'node' ? (node ? nodeMenuEntries(node) : []) : [{ id: 'delete', label: '删除', danger: true }];
  if (!entries.length) return null;
  return (
    <div
      className="canvas-tool-menu canvas-context-menu"
      data-editor-context-menu=""
      data-canvas-no-zoom=""
      role="menu"
      style={{ position: 'fixed', left: menu.x, top: menu.y }}
    >
      {entries.map((e) => (
        <button
          key={e.id}
          type="button"
          role="menuitem"
          className={e.danger ? 'danger' : undefined}
          onClick={() => {
            onPick(e.id);
            onClose();
          }}
        >
          <span className="canvas-tool-menu-label">{e.label}</span>
        </button>
      ))}
    </div>
  );
}
