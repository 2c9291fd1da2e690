// Which context-menu entries the editor gives a node, each running its action from the registry.
import { NodeType, type CanvasNode } from '../../canvas/types';
import type { ContextMenuState, NodeMenuActions } from './NodeContextMenu';

const MEDIA = new Set<string>([NodeType.Image, NodeType.Video, NodeType.Audio]);

type Run = (id: string, arg?: unknown) => void;

export function nodeMenuActions(node: CanvasNode, run: Run, canRunWorkflow: boolean): NodeMenuActions {
  const m = node.metadata ?? {};
  const id = node.id;
  const out: NodeMenuActions = {
    onDuplicate: () => run('duplicateNode', id),
    onRename: () => run('rename', id),
    onRetry: () => run('retryNode', id),
    onDelete: () => run('deleteNodes', [id]),
  };
  if (m.content || m.storageKey) out.onClearContent = () => run('clearContent', id);
  if (MEDIA.has(node.type)) {
    out.onToggleParam = () => run('toggleWorkflowParam', id);
    out.paramMarked = !!m.workflowParam;
  }
  if (MEDIA.has(node.type) || node.type === NodeType.Text) {
    out.onToggleOutput = () => run('toggleWorkflowOutput', id);
    out.outputMarked = !!m.workflowOutput;
  }
  if (node.type === NodeType.Config && canRunWorkflow) out.onRunFrom = () => run('runWorkflowFrom', id);
  return out;
}

// The actions of an open menu: a node's by its type and content, a connection's delete; none for
// a node that is gone.
export function contextMenuActions(
  menu: ContextMenuState,
  nodes: readonly CanvasNode[],
  run: Run,
  canRunWorkflow: boolean,
): NodeMenuActions | undefined {
  if (menu.type === 'connection') return { onDelete: () => run('deleteConnection', menu.connectionId) };
  const node = nodes.find((n) => n.id === menu.nodeId);
  return node ? nodeMenuActions(node, run, canRunWorkflow) : undefined;
}
