// How the run board labels runs and their steps.
import type { CanvasDocument } from '../../canvas/types';
import type { RunResult, WorkflowRun } from '../../stores/run_board_store';

export const RUN_STATUS: Record<string, { text: string; color: string }> = {
  running: { text: '执行中', color: 'processing' },
  success: { text: '已完成', color: 'success' },
  error: { text: '停在断点', color: 'error' },
  stopped: { text: '已停止', color: 'default' },
};

export const STEP_STATUS: Record<string, { text: string; color: string }> = {
  pending: { text: '排队', color: 'default' },
  running: { text: '生成中', color: 'processing' },
  success: { text: '完成', color: 'success' },
  error: { text: '失败', color: 'error' },
  skipped: { text: '跳过', color: 'default' },
};

export function statusOf(table: Record<string, { text: string; color: string }>, status: string) {
  return table[status] ?? { text: status, color: 'default' };
}

export const AGENT_PREFIX = 'agent:';
export const AGENT_LABEL = 'Agent · ';
export const AGENT_FALLBACK = '画布工作流';
export const CANVAS_FALLBACK = '画布';

// The step kinds of the unit ids the page plans, and of the steps loomhall runs.
const BY_PREFIX: Record<string, string> = { exec: '生成', config: '生成', merge: '合并', tailframe: '尾帧' };
const BY_KIND: Record<string, string> = { generate: '生成', concat: '合并', tailframe: '尾帧' };

export type CanvasLookup = (id: string) => CanvasDocument | undefined;

export function canvasLookup(projects: CanvasDocument[], templates: CanvasDocument[]): CanvasLookup {
  const byId = new Map<string, CanvasDocument>();
  for (const d of templates) byId.set(d.id, d);
  for (const d of projects) byId.set(d.id, d);
  return (id) => byId.get(id);
}

export function isAgentRun(run: WorkflowRun): boolean {
  return run.projectId.startsWith(AGENT_PREFIX);
}

export function canvasIdOf(run: WorkflowRun): string {
  return isAgentRun(run) ? run.projectId.slice(AGENT_PREFIX.length) : run.projectId;
}

export function runLabel(run: WorkflowRun, find: CanvasLookup): string {
  const title = find(canvasIdOf(run))?.title ?? '';
  if (isAgentRun(run)) return AGENT_LABEL + (title || AGENT_FALLBACK);
  return title || CANVAS_FALLBACK;
}

// Done steps out of all: only those that succeeded count.
export function progressText(run: WorkflowRun): string {
  return `${run.results.filter((r) => r.status === 'success').length}/${run.results.length}`;
}

export function stepKindText(result: RunResult, run: WorkflowRun): string {
  const colon = result.id.indexOf(':');
  const prefix = colon >= 0 ? result.id.slice(0, colon) : '';
  if (BY_PREFIX[prefix]) return BY_PREFIX[prefix];
  const kind = run.steps.find((s) => s.id === result.id)?.kind ?? '';
  return BY_KIND[kind] ?? (kind || prefix || result.id);
}

export function stepLabel(result: RunResult, run: WorkflowRun, find: CanvasLookup): string {
  const nodeId = result.nodeId || run.steps.find((s) => s.id === result.id)?.nodeId || '';
  const doc = find(canvasIdOf(run));
  const node = nodeId && doc ? doc.nodes.find((n) => n.id === nodeId) : undefined;
  return `${stepKindText(result, run)} · ${node?.title || nodeId || result.id}`;
}

export function firstError(run: WorkflowRun): string {
  return run.results.find((r) => r.error)?.error ?? '';
}
