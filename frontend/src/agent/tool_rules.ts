// Rules every canvas tool shares: what the agent is shown of nodes, canvases and projects, how
// long texts are cut, which nodes count as busy, and where new nodes go.
import { nodeTypeDefaults } from '../canvas/node_types';
import type { CanvasNode } from '../canvas/types';
import type { CanvasContext, CanvasSnapshot } from '../stores/agent_panel_store';
import { effectiveGenerationParams } from '../generation/node_inputs';
import { ToolError } from './tool_result';
import { TEXT_CANVAS_LOADING, TEXT_NO_OPEN_CANVAS } from './tool_texts';
import { recordOf as record, text as str } from '../util/read';

export const TITLE_LIMIT = 120;
export const TEXT_LIMIT = 500;
export const CHILDREN_LIMIT = 100;
export const PLACEMENT_GAP = 80;
export const MAX_IMAGE_COUNT = 15;

// Media references are never shown to the agent: they are either huge or private.
export function cutText(value: unknown, limit = TEXT_LIMIT): string | undefined {
  const t = str(value).trim();
  if (t === '') return undefined;
  if (/^(data|file|blob):/i.test(t)) return undefined;
  if (/^https?:\/\/\S+$/i.test(t)) return undefined;
  return t.length > limit ? t.slice(0, limit) + '…' : t;
}

export function cutTitle(title: unknown): string {
  const t = str(title);
  return t.length > TITLE_LIMIT ? t.slice(0, TITLE_LIMIT) + '…' : t;
}

export type ToolStatus = 'running' | 'done' | 'failed' | 'idle';

export function toolStatus(node: CanvasNode): ToolStatus {
  switch (record(node.metadata).status) {
    case 'loading':
      return 'running';
    case 'success':
      return 'done';
    case 'error':
      return 'failed';
    default:
      return 'idle';
  }
}

export function isNodeBusy(node: CanvasNode, withRuns = true): boolean {
  const m = record(node.metadata);
  if (m.status === 'loading') return true;
  return withRuns && (m.runState === 'queued' || m.runState === 'running');
}

export function busyNodeIds(context: CanvasContext): Set<string> {
  const withRuns = context.workflowActive !== false;
  const out = new Set<string>();
  for (const n of context.snapshot.nodes) if (isNodeBusy(n, withRuns)) out.add(n.id);
  for (const id of context.generating ?? []) out.add(id);
  return out;
}

export function waitingOf(context: CanvasContext, id: string): string[] | undefined {
  const w = context.waiting ?? {};
  return Object.hasOwn(w, id) ? w[id] : undefined;
}

export function nodeLabel(node: CanvasNode): string {
  return '节点「' + cutTitle(node.title) + '」(' + node.id + ')';
}

export function busyMessage(node: CanvasNode, context: CanvasContext): string | undefined {
  if (waitingOf(context, node.id)) return nodeLabel(node) + '还在等上游生成,等它完成后再试';
  if (busyNodeIds(context).has(node.id)) return nodeLabel(node) + '正在生成或正在被工作流运行,等它完成后再试';
  return undefined;
}

export function clampImageCount(value: unknown): number {
  const n = Math.floor(Math.abs(Number(value)));
  if (!Number.isFinite(n) || n === 0) return 1;
  return Math.min(MAX_IMAGE_COUNT, Math.max(1, n));
}

export function defaultModeOf(type: string): 'text' | 'video' | 'audio' | 'image' {
  if (type === 'text') return 'text';
  if (type === 'video' || type === 'shot') return 'video';
  if (type === 'audio') return 'audio';
  return 'image';
}

export function modeOf(node: CanvasNode): string {
  const m = str(record(node.metadata).generationMode);
  return m || defaultModeOf(node.type);
}

export function nodeImageCount(
  node: CanvasNode,
  fallback: number,
  generationDefaults: CanvasContext['generationDefaults'],
): number {
  const m = record(node.metadata);
  const raw = Object.hasOwn(m, 'generation') ? effectiveGenerationParams(node, { generationDefaults }).count : m.count;
  const n = Number(raw);
  return clampImageCount(raw === undefined || raw === null || raw === '' || n === 0 ? fallback : raw);
}

export function nodePrompt(node: CanvasNode): string {
  const m = record(node.metadata);
  for (const v of [record(m.generation).prompt, m.composerContent, m.prompt]) {
    if (str(v).trim() !== '') return str(v);
  }
  return '';
}

const PROMPT_IN_GENERATION = new Set(['text', 'image', 'video', 'audio']);

// The prompt lands where the node's own composer shows it, so the user can see and edit it.
export function promptPatch(type: string, prompt: string, node?: CanvasNode): Record<string, unknown> {
  if (!PROMPT_IN_GENERATION.has(type)) return { composerContent: prompt };
  return { generation: { ...record(node ? record(node.metadata).generation : undefined), prompt } };
}

export function hasContent(node: CanvasNode): boolean {
  return str(record(node.metadata).content).trim() !== '';
}

const IMAGE_MODE_TYPES = new Set(['text', 'image', 'video', 'audio', 'shot']);

export function nodeSummary(
  node: CanvasNode,
  fallbackCount: number,
  generationDefaults: CanvasContext['generationDefaults'],
): Record<string, unknown> {
  const m = record(node.metadata);
  const out: Record<string, unknown> = { id: node.id, type: node.type, title: cutTitle(node.title) };
  const put = (key: string, v: unknown) => {
    if (v !== undefined) out[key] = v;
  };
  if (node.type === 'text') put('text', cutText(m.content));
  put('prompt', cutText(nodePrompt(node)));
  if (IMAGE_MODE_TYPES.has(node.type) && modeOf(node) === 'image') {
    const count = nodeImageCount(node, fallbackCount, generationDefaults);
    if (count > 1) out.count = count;
  }
  if (node.type === 'image') put('aspect', cutText(record(record(m.generation).paramsOverride).size, 20));
  out.status = toolStatus(node);
  if (out.status === 'failed') put('error', cutText(m.errorDetails));
  const round = (v: unknown) => Math.round(Number(v) || 0);
  out.x = round(node.position?.x);
  out.y = round(node.position?.y);
  out.width = round(node.width);
  out.height = round(node.height);
  out.hasContent = hasContent(node);
  const children = Array.isArray(m.batchChildIds) ? (m.batchChildIds as unknown[]) : [];
  if (children.length > 0) out.children = children.slice(0, CHILDREN_LIMIT);
  if (str(m.batchRootId)) out.batchRoot = m.batchRootId;
  return out;
}

export function canvasSummary(context: CanvasContext, fallbackCount: number): Record<string, unknown> {
  const { snapshot } = context;
  const busy = busyNodeIds(context);
  return {
    canvasId: snapshot.projectId,
    title: cutTitle(snapshot.title),
    nodes: snapshot.nodes.map((n) => {
      const s = nodeSummary(n, fallbackCount, context.generationDefaults);
      if (busy.has(n.id)) s.status = 'running';
      else if (waitingOf(context, n.id)) s.status = 'waiting';
      return s;
    }),
    connections: snapshot.connections.map((c) => ({ id: c.id, from: c.fromNodeId, to: c.toNodeId })),
  };
}

export interface ProjectLike {
  id: string;
  title: string;
  type: string;
  missing?: boolean;
  canvases: { id: string; title: string; order: number }[];
}

export function projectSummary(p: ProjectLike): Record<string, unknown> {
  const out: Record<string, unknown> = { id: p.id, title: cutTitle(p.title), type: p.type };
  if (p.missing === true) out.missing = true;
  out.canvases = [...(p.canvases ?? [])]
    .sort((a, b) => (Number(a.order) || 0) - (Number(b.order) || 0))
    .map((c) => ({ id: c.id, title: cutTitle(c.title) }));
  return out;
}

// New nodes without a position: one row to the right of everything, aligned with the topmost node.
export function defaultPlacement(snapshot: Pick<CanvasSnapshot, 'nodes'>): (type: string) => { x: number; y: number } {
  const nodes = snapshot.nodes;
  let x = (nodes.length ? Math.max(...nodes.map((n) => n.position.x + n.width)) : 0) + PLACEMENT_GAP;
  const y = nodes.length ? Math.min(...nodes.map((n) => n.position.y)) : 0;
  return (type) => {
    const at = { x, y };
    x += nodeTypeDefaults(type).width + PLACEMENT_GAP;
    return at;
  };
}

export function requireOpenCanvas(context: CanvasContext | null): CanvasContext {
  if (!context) throw new ToolError('NO_OPEN_CANVAS', TEXT_NO_OPEN_CANVAS);
  if (context.loaded === false) throw new ToolError('APP_NOT_READY', TEXT_CANVAS_LOADING);
  return context;
}

const URL_SAFE = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_';

export function newNodeId(): string {
  const bytes = new Uint8Array(21);
  crypto.getRandomValues(bytes);
  let out = '';
  for (const b of bytes) out += URL_SAFE[b & 63];
  return out;
}
