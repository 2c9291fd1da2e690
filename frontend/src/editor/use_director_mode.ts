// Director mode: a drama project or a canvas holding shots gets the storyboard's panels,
// dialogs and library, and its shots are renumbered and linked once a drag has ended.
import { App as AntApp } from 'antd';
import { useEffect, useMemo } from 'react';
import type { CanvasNode } from '../canvas/types';
import type { CanvasPalette } from '../canvas/canvas_theme';
import { projectOfCanvas, useProjectsStore } from '../stores/projects_store';
import { followLinks, renumberShots } from '../storyboard/layout';
import { isCardType } from '../storyboard/CardPanel';
import { useDirector } from '../storyboard/use_director';
import '../storyboard/storyboard.css';
import type { EditorApi } from './editor_context';
import { useEditorState, type EditorController, type EditorState } from './editor_controller';
import { panelFrame } from './tools/placement';
import type { Insets } from './visible_plane';

// Whether the open canvas is worked in director mode.
export function useDirectorMode(ctl: EditorController): boolean {
  const id = ctl.canvasId;
  const projectType = useProjectsStore((s) => projectOfCanvas(s.projects, id)?.type);
  const nodes = useEditorState(ctl, (s) => s.nodes);
  const hasShot = useMemo(() => nodes.some((n) => n?.type === 'shot'), [nodes]);
  return projectType === 'drama' || hasShot;
}

// The open panel when it is a card's, the one the director draws.
function cardPanel(s: EditorState): string | null {
  const id = s.panelNode;
  if (id === null) return null;
  const node = s.nodes.find((n) => n.id === id);
  return node && isCardType(node.type) ? id : null;
}

// Only a card's own panel shows the running node: any other run leaves the editor unrendered.
function runningCard(s: EditorState): string | null {
  const r = s.runningNode;
  return r !== null && r === cardPanel(s) ? r : null;
}

export function useDirectorPanels(
  ctl: EditorController,
  p: {
    drawable: CanvasNode[];
    api: EditorApi;
    palette: CanvasPalette;
    insets: Insets;
    title: string;
    runAction: (id: string, arg?: unknown) => unknown;
  },
) {
  const id = ctl.canvasId;
  const { message } = AntApp.useApp();
  const loaded = useEditorState(ctl, (s) => s.loaded);
  const dragging = useEditorState(ctl, (s) => s.dragging);
  const nodes = useEditorState(ctl, (s) => s.nodes);
  const connections = useEditorState(ctl, (s) => s.connections);
  const panelNode = useEditorState(ctl, (s) => s.panelNode);
  const runningNode = useEditorState(ctl, runningCard);
  const surfaceSize = useEditorState(ctl, (s) => s.surfaceSize);
  // the zoom matters to an open card panel's frame alone: a zoom with any other panel open
  // renders no editor
  const k = useEditorState(ctl, (s) => (cardPanel(s) ? s.viewport.k : 1));
  const currentProjectId = useProjectsStore((s) => (s.current?.canvasId === id ? s.current.projectId : ''));
  const { api, title, runAction } = p;
  const director = useDirector({
    canvasId: id,
    nodes: p.drawable,
    connections,
    nodesNow: () => ctl.opsMirrors.nodes.current,
    title: () => title,
    projectId: () => currentProjectId,
    panelNode,
    panelFrame: (nodeHeight) => panelFrame(surfaceSize, p.insets, k, nodeHeight),
    runningNode,
    palette: p.palette,
    message,
    // an imported or an agent's storyboard: the view shows what came in
    append: (added, links) => {
      ctl.setNodes((list) => [...list, ...added]);
      ctl.setConnections((list) => [...list, ...links]);
      ctl.set('selection', new Set());
      ctl.set('selectedConnection', null);
      ctl.showAdded(added);
    },
    patchNode: api.patchNode,
    closePanel: () => ctl.set('panelNode', null),
    runShot: (nodeId) => api.runNode(nodeId, 'video', ''),
    stop: api.confirmStop,
    addNode: (type) => runAction('addNode', { type }),
    focusNode: ctl.focusNode,
    deleteNodes: (ids) => runAction('deleteNodes', ids),
  });
  // Shot numbers, card images and shot casts follow once a drag or resize has ended.
  useEffect(() => {
    if (!loaded || dragging) return;
    ctl.setNodes((list) => followLinks(renumberShots(list), connections));
  }, [loaded, dragging, nodes, connections, ctl]);
  return director;
}
