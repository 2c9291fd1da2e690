// Pointer and menu input on the surface: the select tool over the controller, presses and double
// clicks on the empty plane, the node and connection menus, and the node tool bar's handlers.
import { App as AntApp } from 'antd';
import { useCallback, useMemo, useRef, type MouseEvent as ReactMouseEvent, type RefObject } from 'react';
import { nodeTypeDefinition } from '../canvas/node_types';
import { NodeType, type CanvasNode } from '../canvas/types';
import { connectByHand, type ConnectionDrag } from './actions/commands';
import { linkedToShot } from '../storyboard/texts';
import type { EditorApi } from './editor_context';
import type { EditorController } from './editor_controller';
import { useSelectTool } from './tools/use_select_tool';
import type { Commands } from './use_commands';

export function useSurfaceInput(
  ctl: EditorController,
  p: {
    api: EditorApi;
    commands: Commands;
    generate: (nodeId: string) => void;
    spaceHeld: RefObject<boolean>;
    directorMode: boolean;
  },
) {
  const director = useRef(p.directorMode);
  director.current = p.directorMode;
  const { message } = AntApp.useApp();
  const { runAction, mediaImport } = p.commands;
  const drawableNow = () => ctl.drawableOf(ctl.get().nodes);
  // Whether the two are linked afterwards (newly, or already); a refused pair is warned of.
  const connect = (drag: ConnectionDrag, targetId: string): boolean => {
    const r = connectByHand(drag, targetId, drawableNow(), ctl.opsMirrors.connections.current);
    ctl.set('contextMenu', null);
    if (!r) return targetId !== drag.nodeId;
    if ('refused' in r) {
      void message.warning(r.refused);
      return false;
    }
    ctl.setConnections((list) => [...list, r.connection]);
    return true;
  };
  const {
    view: toolView,
    onPointerDownCapture,
    tool: selectTool,
    live,
  } = useSelectTool(
    {
      nodes: drawableNow,
      viewport: () => ctl.mirror.current.viewport,
      selection: () => ctl.mirror.current.selection,
      hidden: () => ctl.hiddenOf(ctl.get().nodes),
      toWorld: ctl.screenToWorld,
      setNodes: ctl.editDrawable,
      setSelection: ctl.select,
      setDragging: (on) => ctl.set('dragging', on),
      click: (nodeId) => {
        const node = drawableNow().find((n) => n.id === nodeId);
        if (!node || node.type === NodeType.Group) return;
        if (nodeTypeDefinition(node.type)?.hidePanel) ctl.set('panelNode', (p) => (p === nodeId ? p : null));
        else ctl.set('panelNode', nodeId);
      },
      connect: (drag, targetId) => void connect(drag, targetId),
      // in director mode a drop anywhere on a shot card links to that shot
      dropOnCard: (drag, x, y) => {
        if (!director.current) return false;
        const shotId = document.elementFromPoint(x, y)?.closest('[data-shot-card]')?.getAttribute('data-shot-card');
        const shot = shotId ? drawableNow().find((n) => n.id === shotId) : undefined;
        if (!shot) return false;
        if (connect(drag, shot.id)) void message.success(linkedToShot(shot.metadata ?? {}));
        return true;
      },
      openCreateMenu: (drag, at) => ctl.set('createMenu', { drag, at }),
    },
    p.spaceHeld,
  );
  const onEmptyPress = useCallback(
    (e: { clientX: number; clientY: number; shiftKey: boolean; ctrlKey: boolean; metaKey: boolean }) => {
      ctl.store.setState({
        contextMenu: null,
        chooserAt: null,
        panelNode: null,
        createMenu: null,
        selectedConnection: null,
      });
      selectTool.pressEmpty(e.clientX, e.clientY, e);
    },
    [ctl, selectTool],
  );
  const onEmptyDoubleClick = useCallback(
    (e: { clientX: number; clientY: number }) => {
      ctl.set('contextMenu', null);
      ctl.set('chooserAt', ctl.screenToWorld(e.clientX, e.clientY));
    },
    [ctl],
  );
  const onAddNode = useCallback((type: string) => runAction('addNode', { type }), [runAction]);
  const onDeleteSelection = useCallback(() => runAction('deleteNodes', ctl.mirror.current.selection), [ctl, runAction]);
  const onContextMenu = useCallback(
    (e: ReactMouseEvent) => {
      e.preventDefault();
      const el = e.target instanceof Element ? e.target.closest('[data-node-id]') : null;
      const nodeId = el?.getAttribute('data-node-id');
      ctl.set('contextMenu', nodeId ? { type: 'node', x: e.clientX, y: e.clientY, nodeId } : null);
    },
    [ctl],
  );
  const onConnectionMenu = useCallback(
    (cid: string, e: ReactMouseEvent) => {
      e.preventDefault();
      e.stopPropagation();
      ctl.store.setState({
        selection: new Set(),
        selectedConnection: cid,
        contextMenu: { type: 'connection', x: e.clientX, y: e.clientY, connectionId: cid },
      });
    },
    [ctl],
  );

  // Handlers of the node tool bar, kept stable so that it is not drawn again on every frame of a
  // gesture.
  const latest = useRef({ runAction, api: p.api, generate: p.generate, mediaImport });
  latest.current = { runAction, api: p.api, generate: p.generate, mediaImport };
  const nodeToolHandlers = useMemo(
    () => ({
      onDelete: (nodeId: string) => latest.current.runAction('deleteNodes', [nodeId]),
      onRetry: (nodeId: string) => latest.current.api.retry(nodeId),
      onTogglePanel: (nodeId: string) => ctl.set('panelNode', (p) => (p === nodeId ? null : nodeId)),
      onOpenPanel: (nodeId: string) => latest.current.api.openPanel(nodeId),
      onGenerate: (nodeId: string) => latest.current.generate(nodeId),
      onUpload: (nodeId: string) => latest.current.mediaImport.openFilePicker({ nodeId }),
      onResource: (nodeId: string) => latest.current.mediaImport.openResourcePicker(nodeId),
      onPatch: (nodeId: string, change: (n: CanvasNode) => CanvasNode) =>
        ctl.editDrawable((list) => list.map((n) => (n.id === nodeId ? change(n) : n))),
    }),
    [ctl],
  );
  return {
    toolView,
    live,
    onPointerDownCapture,
    onEmptyPress,
    onEmptyDoubleClick,
    onAddNode,
    onDeleteSelection,
    onContextMenu,
    onConnectionMenu,
    nodeToolHandlers,
  };
}
