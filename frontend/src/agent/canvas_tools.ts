// The 13 canvas tools an agent works with, built over a host that reaches the rest of the page.
import type { CanvasOp } from '../canvas/operations';
import type { CanvasContext } from '../stores/agent_panel_store';
import type { AgentToolHost, AgentTools, JournalRecord, ToolHandlers, ToolKit } from './canvas_tool_host';
import { ALWAYS_TOOLS, CANVAS_TOOLS, READ_ONLY, TOOL_SCHEMAS } from './canvas_tool_schemas';
import { editTools } from './edit_tools';
import { fileTools } from './file_tools';
import { generateTools } from './generate_tools';
import { lookTool } from './look_tool';
import { projectTools } from './project_tools';
import type { ToolDefinition } from './tool_result';
import { canvasSummary, requireOpenCanvas } from './tool_rules';
import * as T from './tool_texts';
import { editRecord, undoTool } from './undo_tool';

export function buildAgentTools(host: AgentToolHost): AgentTools {
  const journal: { current: JournalRecord | null } = { current: null };
  const fallbackCount = () => host.defaultImageCount();
  const open = () => requireOpenCanvas(host.canvas());
  const summaryOf = (c: CanvasContext) => canvasSummary(c, fallbackCount());

  const applyEdit = (context: CanvasContext, ops: CanvasOp[]) => {
    const result = context.applyOps(ops);
    const fresh = host.canvas();
    journal.current = editRecord(
      context.snapshot.projectId,
      fresh && fresh.snapshot.projectId === context.snapshot.projectId
        ? fresh
        : { ...context, snapshot: { ...context.snapshot, nodes: result.nodes, connections: result.connections } },
    );
    return result;
  };

  const kit: ToolKit = { host, journal, open, fallbackCount, summaryOf, applyEdit };
  const handlers: ToolHandlers = {
    ...projectTools(kit),
    ...editTools(kit),
    ...fileTools(kit),
    ...generateTools(kit),
    ...lookTool(kit),
    ...undoTool(kit),
  };

  const define = (name: string): ToolDefinition => ({
    name,
    risk: READ_ONLY.has(name) ? 'L0' : 'L1',
    description: T.DESCRIPTIONS[name],
    input: TOOL_SCHEMAS[name],
    handler: handlers[name],
  });
  const always = ALWAYS_TOOLS.map(define);
  const canvas = CANVAS_TOOLS.map(define);
  return { always, canvas, all: [...always, ...canvas], journal };
}
