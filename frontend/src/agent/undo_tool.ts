// What undo keeps of the canvas after an agent's edit, and the undo tool that checks it.
import type { CanvasNode } from '../canvas/types';
import type { CanvasContext } from '../stores/agent_panel_store';
import type { JournalRecord, ToolHandlers, ToolKit } from './canvas_tool_host';
import { ToolError } from './tool_result';
import { nodePrompt } from './tool_rules';
import * as T from './tool_texts';
import { scalarText as str } from '../util/read';

function statusContent(n: CanvasNode): string {
  return str(n.metadata?.status) + '|' + str(n.metadata?.content);
}

// Everything a manual change may touch that undo would throw away with the edit.
function canvasShape(context: CanvasContext): string {
  const { nodes, connections } = context.snapshot;
  return JSON.stringify([
    nodes.map((n) => [n.id, n.title, nodePrompt(n)]),
    connections.map((c) => [c.fromNodeId, c.toNodeId]),
  ]);
}

export function editRecord(canvasId: string, context: CanvasContext): JournalRecord {
  return {
    canvasId,
    kind: 'edit',
    after: new Map(context.snapshot.nodes.map((n) => [n.id, statusContent(n)])),
    shape: canvasShape(context),
  };
}

export function undoTool({ journal, open }: ToolKit): ToolHandlers {
  return {
    undo() {
      const c = open();
      const refuse = (why: string): never => {
        throw new ToolError('NOTHING_TO_UNDO', T.TEXT_UNDO_PREFIX + why);
      };
      const last = journal.current;
      if (!last || last.canvasId !== c.snapshot.projectId) refuse(T.TEXT_UNDO_NO_EDIT);
      if (last!.kind === 'generate') refuse(T.TEXT_UNDO_AFTER_GENERATE);
      if (last!.kind === 'storyboard') refuse(T.TEXT_UNDO_AFTER_STORYBOARD);
      if (!c.canUndo) refuse(T.TEXT_UNDO_NO_SNAPSHOT);
      if (Object.keys(c.waiting ?? {}).length > 0 || (c.generating ?? []).length > 0) refuse(T.TEXT_UNDO_BUSY);
      const after = last!.after ?? new Map<string, string>();
      const generated = c.snapshot.nodes.some((n) => {
        const was = after.get(n.id);
        if (was === undefined) return str(n.metadata?.batchRootId) !== '';
        return was !== statusContent(n);
      });
      if (generated) refuse(T.TEXT_UNDO_GENERATED);
      if (last!.shape !== undefined && last!.shape !== canvasShape(c)) refuse(T.TEXT_UNDO_CHANGED);
      const restored = c.undoOps();
      if (!restored) refuse(T.TEXT_UNDO_NO_SNAPSHOT);
      journal.current = null;
      return {
        summary: '已撤销。现在共 ' + restored!.nodes.length + ' 个节点、' + restored!.connections.length + ' 条连线',
        data: { nodeCount: restored!.nodes.length, connectionCount: restored!.connections.length },
      };
    },
  };
}
