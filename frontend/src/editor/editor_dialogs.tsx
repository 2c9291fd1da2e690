// The editor's menus and dialogs over the surface: the create menu of a dropped connection, the
// node chooser, the node and connection menus, the clear dialog, and the select tool's marks.
import { Modal } from 'antd';
import { memo, useCallback } from 'react';
import { boxOf } from '../canvas/surface/surface_math';
import { ConnectionPreview } from '../canvas/surface/Connections';
import { NodeType, type CanvasNode } from '../canvas/types';
import type { Box } from './geometry';
import { createConnected } from './actions/commands';
import { NodeContextMenu } from './actions/NodeContextMenu';
import { contextMenuActions } from './actions/node_menu';
import type { ActionContext } from './actions/registry';
import { useEditorState, type EditorController } from './editor_controller';
import { CreateMenu, MarqueeBox, NodeChooser, WorldBox } from './tools/ToolOverlays';
import type { ToolView } from './tools/use_select_tool';

export const CLEAR_TITLE = '清空画布？';
export const CLEAR_TEXT = '这会删除当前画布上的所有节点和连线。';

export function EditorMenus(p: {
  ctl: EditorController;
  drawable: CanvasNode[];
  plane: Box;
  actionCtx: ActionContext;
  runAction: (id: string, arg?: unknown) => void;
  warn: (text: string) => void;
}) {
  const { ctl, drawable, actionCtx, runAction, warn } = p;
  const createMenu = useEditorState(ctl, (s) => s.createMenu);
  const chooserAt = useEditorState(ctl, (s) => s.chooserAt);
  const contextMenu = useEditorState(ctl, (s) => s.contextMenu);
  const clearOpen = useEditorState(ctl, (s) => s.clearOpen);
  // the menus placed on the plane follow the view while one is open
  const viewport = useEditorState(ctl, (s) => (s.createMenu || s.chooserAt ? s.viewport : null)) ?? ctl.get().viewport;
  const closeCreateMenu = useCallback(() => ctl.set('createMenu', null), [ctl]);
  const chooseCreated = useCallback(
    (type: string) => {
      const menu = createMenu;
      if (!menu) return;
      const metadata = type === NodeType.Config ? actionCtx.configDefaults() : {};
      const r = createConnected(menu.drag, type, menu.at, ctl.drawableOf(ctl.get().nodes), metadata);
      if ('refused' in r) {
        warn(r.refused);
        return;
      }
      ctl.editDrawable((list) => [...list, r.node]);
      ctl.setConnections((list) => [...list, r.connection]);
      ctl.select([r.node.id]);
      if (type !== NodeType.Text && type !== NodeType.Audio && type !== NodeType.Merge) ctl.set('panelNode', r.node.id);
      ctl.set('createMenu', null);
    },
    [ctl, createMenu, actionCtx, warn],
  );
  const chooseNode = useCallback(
    (type: string) => {
      const at = chooserAt;
      ctl.set('chooserAt', null);
      if (at) runAction('addNode', { type, point: at });
    },
    [ctl, chooserAt, runAction],
  );
  const closeChooser = useCallback(() => ctl.set('chooserAt', null), [ctl]);
  const closeContextMenu = useCallback(() => ctl.set('contextMenu', null), [ctl]);
  const closeClear = useCallback(() => ctl.set('clearOpen', false), [ctl]);
  const menuActions = contextMenu
    ? contextMenuActions(contextMenu, drawable, runAction, !!actionCtx.prepareRun)
    : undefined;
  return (
    <>
      {createMenu ? (
        <CreateMenu
          at={createMenu.at}
          viewport={viewport}
          plane={p.plane}
          onChoose={chooseCreated}
          onClose={closeCreateMenu}
        />
      ) : null}
      {chooserAt ? (
        <NodeChooser at={chooserAt} viewport={viewport} plane={p.plane} onChoose={chooseNode} onClose={closeChooser} />
      ) : null}
      {contextMenu && menuActions ? (
        <NodeContextMenu menu={contextMenu} onClose={closeContextMenu} {...menuActions} />
      ) : null}
      <ClearCanvasDialog open={clearOpen} onOk={ctl.clear} onCancel={closeClear} />
    </>
  );
}

// The marquee, the connection being drawn and the group a drag would drop into.
export function ToolLayer({ view, nodes }: { view: ToolView; nodes: readonly CanvasNode[] }) {
  const s = view.state;
  if (s.kind === 'marquee') return <MarqueeBox />;
  if (s.kind === 'connecting') {
    const start = nodes.find((n) => n.id === s.nodeId);
    if (!start) return null;
    const over = s.over ? nodes.find((n) => n.id === s.over) : undefined;
    return <ConnectionPreview start={start} handle={s.handle} pointer={s.pointer} over={over} />;
  }
  if (s.kind === 'dragging' && view.dropGroup) {
    const g = nodes.find((n) => n.id === view.dropGroup);
    return g ? <WorldBox box={boxOf(g)} kind="drop-group" /> : null;
  }
  return null;
}

const ClearCanvasDialog = memo(function ClearCanvasDialog(p: {
  open: boolean;
  onOk: () => void;
  onCancel: () => void;
}) {
  return (
    <Modal
      open={p.open}
      title={CLEAR_TITLE}
      okText="清空"
      cancelText="取消"
      okButtonProps={{ danger: true, autoInsertSpace: false }}
      cancelButtonProps={{ autoInsertSpace: false }}
      onOk={p.onOk}
      onCancel={p.onCancel}
      centered
      width={420}
    >
      {CLEAR_TEXT}
    </Modal>
  );
});
