// Checks of tool arguments that name nodes, and how nodes are named in what the agent is told.
import type { CanvasNode } from '../canvas/types';
import type { CanvasContext } from '../stores/agent_panel_store';
import { ToolError } from './tool_result';
import { scalarText } from '../util/read';

export function invalid(message: string): never {
  throw new ToolError('INVALID_ARGUMENT', message);
}

export function idList(v: unknown): string[] {
  return Array.isArray(v) ? v.map(scalarText) : [];
}

export function repeated(ids: readonly string[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const id of ids) {
    if (seen.has(id) && !out.includes(id)) out.push(id);
    seen.add(id);
  }
  return out;
}

export const join = (ids: readonly string[]) => ids.join('、');
export const typed = (nodes: readonly CanvasNode[]) => nodes.map((n) => n.id + '(' + n.type + ')').join('、');

export function nodesOf(context: CanvasContext): Map<string, CanvasNode> {
  return new Map(context.snapshot.nodes.map((n) => [n.id, n]));
}

export function lookupNodes(ids: readonly string[], context: CanvasContext): CanvasNode[] {
  const byId = nodesOf(context);
  const missing = ids.filter((id) => !byId.has(id));
  if (missing.length) invalid('找不到节点 ' + join(missing));
  return ids.map((id) => byId.get(id)!);
}
