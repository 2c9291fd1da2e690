// The batch vocabulary through which agents, the assistant and plugins change a canvas, and the
// rule that decides when a generation waiting for upstream nodes may start.
import { drawnViewport } from './document';
import { indexedNodeId, randomId, uniqueId } from './ids';
import { hasNodeType, nodeTypeDefaults } from './node_types';
import { NodeType, type CanvasNode, type Connection, type GenerationMode, type Viewport } from './types';
import { finite, isRecord, text } from '../util/read';

export interface CanvasOpsState {
  nodes: CanvasNode[];
  connections: Connection[];
  selectedNodeIds: string[];
  viewport: Viewport;
}

// Operations come from outside; every field is checked where it is used.
export interface CanvasOp {
  type?: string;
  [key: string]: unknown;
}

export interface RunGenerationOp extends CanvasOp {
  type: 'run_generation';
  nodeId: string;
  mode?: GenerationMode;
  prompt?: string;
  after?: string[];
}

function idList(op: CanvasOp): string[] | undefined {
  if (Array.isArray(op.ids)) return op.ids.filter((x): x is string => typeof x === 'string');
  if (typeof op.id === 'string') return [op.id];
  return undefined;
}

function addNode(s: CanvasOpsState, op: CanvasOp, index: number, now: number): CanvasOpsState {
  const given = text(op.id);
  if (given && s.nodes.some((n) => n.id === given)) return s;
  const type = hasNodeType(text(op.nodeType)) ? text(op.nodeType) : NodeType.Text;
  const d = nodeTypeDefaults(type);
  const taken = new Set(s.nodes.map((n) => n.id));
  const id = given || uniqueId(indexedNodeId(type, index, now), taken, () => indexedNodeId(type, index, now));
  const pos = isRecord(op.position) ? op.position : {};
  const size = (v: unknown, fallback: number) => {
    const n = finite(v);
    return n !== undefined && n > 0 ? n : fallback;
  };
  const node: CanvasNode = {
    id,
    type,
    title: typeof op.title === 'string' && op.title ? op.title : d.title,
    position: {
      x: finite(pos.x) ?? finite(op.x) ?? index * 36,
      y: finite(pos.y) ?? finite(op.y) ?? index * 36,
    },
    width: size(op.width, d.width),
    height: size(op.height, d.height),
    metadata: { ...d.metadata, ...(isRecord(op.metadata) ? op.metadata : {}) },
  };
  return { ...s, nodes: [...s.nodes, node], selectedNodeIds: [id] };
}

function updateNode(s: CanvasOpsState, op: CanvasOp): CanvasOpsState {
  const id = text(op.id);
  if (!id || !s.nodes.some((n) => n.id === id)) return s;
  const patch = isRecord(op.patch) ? op.patch : {};
  const nodes = s.nodes.map((n) => {
    if (n.id !== id) return n;
    const metadata = {
      ...(isRecord(n.metadata) ? n.metadata : {}),
      ...(isRecord(patch.metadata) ? patch.metadata : {}),
      ...(isRecord(op.metadata) ? op.metadata : {}),
    };
    // The id is what connections and selection refer to; a patch never moves it.
    return { ...n, ...patch, id: n.id, metadata };
  });
  return { ...s, nodes };
}

function deleteNodes(s: CanvasOpsState, op: CanvasOp): CanvasOpsState {
  let drop: Set<string>;
  const ids = idList(op);
  if (ids) drop = new Set(ids);
  else if (typeof op.nodeType === 'string')
    drop = new Set(s.nodes.filter((n) => n.type === op.nodeType).map((n) => n.id));
  else return s;
  return {
    ...s,
    nodes: s.nodes.filter((n) => !drop.has(n.id)),
    connections: s.connections.filter((c) => !drop.has(c.fromNodeId) && !drop.has(c.toNodeId)),
    selectedNodeIds: s.selectedNodeIds.filter((id) => !drop.has(id)),
  };
}

function deleteConnections(s: CanvasOpsState, op: CanvasOp): CanvasOpsState {
  if (op.all === true) return { ...s, connections: [] };
  const ids = idList(op);
  if (!ids) return s;
  const drop = new Set(ids);
  return { ...s, connections: s.connections.filter((c) => !drop.has(c.id)) };
}

function connectNodes(s: CanvasOpsState, op: CanvasOp): CanvasOpsState {
  const from = text(op.fromNodeId);
  const to = text(op.toNodeId);
  if (!from || !to || from === to) return s;
  if (!s.nodes.some((n) => n.id === from) || !s.nodes.some((n) => n.id === to)) return s;
  if (s.connections.some((c) => c.fromNodeId === from && c.toNodeId === to)) return s;
  const taken = new Set(s.connections.map((c) => c.id));
  const id = uniqueId(text(op.id) || randomId(), taken, randomId);
  return { ...s, connections: [...s.connections, { id, fromNodeId: from, toNodeId: to }] };
}

export function applyCanvasOps(state: CanvasOpsState, ops: readonly CanvasOp[], now = Date.now()): CanvasOpsState {
  let s: CanvasOpsState = {
    nodes: [...state.nodes],
    connections: [...state.connections],
    selectedNodeIds: [...state.selectedNodeIds],
    viewport: { ...state.viewport },
  };
  ops.forEach((op, index) => {
    if (!isRecord(op)) return;
    switch (op.type) {
      case 'add_node':
        s = addNode(s, op, index, now);
        break;
      case 'update_node':
        s = updateNode(s, op);
        break;
      case 'delete_node':
        s = deleteNodes(s, op);
        break;
      case 'delete_connections':
        s = deleteConnections(s, op);
        break;
      case 'connect_nodes':
        s = connectNodes(s, op);
        break;
      case 'set_viewport':
        if (isRecord(op.viewport)) s = { ...s, viewport: drawnViewport(op.viewport) };
        break;
      case 'select_nodes':
        if (Array.isArray(op.ids)) {
          const present = new Set(s.nodes.map((n) => n.id));
          s = { ...s, selectedNodeIds: op.ids.filter((id): id is string => typeof id === 'string' && present.has(id)) };
        }
        break;
      default:
        break;
    }
  });
  return s;
}

export function isRunGeneration(op: unknown): op is RunGenerationOp {
  return isRecord(op) && op.type === 'run_generation' && typeof op.nodeId === 'string' && op.nodeId !== '';
}

export function afterIds(op: RunGenerationOp): string[] {
  return Array.isArray(op.after) ? op.after.filter((x): x is string => typeof x === 'string' && x !== '') : [];
}

export function trimmedContent(node: CanvasNode | undefined): string {
  return text(node?.metadata?.content).trim();
}

// The prompt and mode a generation started by an operation runs with.
export function generationRequest(
  op: RunGenerationOp,
  node: CanvasNode | undefined,
): { mode: GenerationMode; prompt: string } {
  const m = node?.metadata ?? {};
  const own = [text(m.generation?.prompt), text(m.composerContent), text(m.prompt)].find((p) => p.trim() !== '') ?? '';
  const prompt = text(op.prompt).trim() !== '' ? text(op.prompt) : own;
  const mode = (text(op.mode) || text(m.generationMode) || 'image') as GenerationMode;
  return { mode, prompt };
}

export type WaitState = 'deleted' | 'disconnected' | 'pending' | 'failed' | 'ready' | 'empty';

export interface WaitResult {
  start: string[];
  fail: { nodeId: string; reason: string }[];
  waiting: Record<string, string[]>;
}

const MEDIA = new Set<string>([NodeType.Image, NodeType.Video, NodeType.Audio]);
const TITLE_LIMIT = 120;

function busy(node: CanvasNode, workflowActive: boolean): boolean {
  const m = node.metadata ?? {};
  if (m.status === 'loading') return true;
  return workflowActive && (m.runState === 'queued' || m.runState === 'running');
}

function upstreamMedia(
  nodeId: string,
  byId: Map<string, CanvasNode>,
  nodes: readonly CanvasNode[],
  connections: readonly Connection[],
): Set<string> {
  const out = new Set<string>();
  for (const c of connections) {
    if (c.toNodeId !== nodeId) continue;
    const from = byId.get(c.fromNodeId);
    if (!from) continue;
    if (MEDIA.has(from.type)) out.add(from.id);
    if (from.type === NodeType.Group)
      for (const member of nodes)
        if (member.metadata?.groupId === from.id && member.id !== nodeId && MEDIA.has(member.type)) out.add(member.id);
  }
  return out;
}

function namePart(u: string, node: CanvasNode | undefined): string {
  if (!node) return u;
  const title = text(node.title);
  const cut = title.length > TITLE_LIMIT ? title.slice(0, TITLE_LIMIT) + '…' : title;
  return `「${cut}」(${u})`;
}

export function waitReason(state: WaitState, u: string, node: CanvasNode | undefined): string {
  switch (state) {
    case 'deleted':
      return `上游节点 ${u} 已被删除,这个节点没有开始生成`;
    case 'disconnected':
      return `上游节点${namePart(u, node)} 的连线被断开了,这个节点没有开始生成`;
    case 'failed':
      return `上游节点${namePart(u, node)} 生成失败,这个节点没有开始生成`;
    default:
      return `上游节点${namePart(u, node)} 没有生成出新内容(没有启动,或者被停止了),这个节点没有开始生成`;
  }
}

export function resolveWaits(
  waiting: Readonly<Record<string, readonly string[]>>,
  baseline: Readonly<Record<string, Readonly<Record<string, string>>>>,
  nodes: readonly CanvasNode[],
  connections: readonly Connection[],
  generating: ReadonlySet<string> | readonly string[],
  workflowActive: boolean,
): WaitResult {
  const gen = generating instanceof Set ? generating : new Set(generating as readonly string[]);
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const result: WaitResult = { start: [], fail: [], waiting: {} };
  for (const [nodeId, after] of Object.entries(waiting)) {
    const node = byId.get(nodeId);
    if (!node || busy(node, workflowActive) || gen.has(nodeId)) continue;
    const upstream = upstreamMedia(nodeId, byId, nodes, connections);
    let pending = false;
    let failure: string | undefined;
    for (const u of after) {
      const up = byId.get(u);
      let state: WaitState;
      if (!up) state = 'deleted';
      else if (!upstream.has(u)) state = 'disconnected';
      else if (gen.has(u) || u in waiting || busy(up, workflowActive)) state = 'pending';
      else if (up.metadata?.status === 'error') state = 'failed';
      else if (
        up.metadata?.status === 'success' &&
        trimmedContent(up) !== '' &&
        trimmedContent(up) !== (baseline[nodeId]?.[u] ?? '')
      )
        state = 'ready';
      else state = 'empty';
      if (state === 'pending') pending = true;
      else if (state !== 'ready') {
        failure = waitReason(state, u, up);
        break;
      }
    }
    if (failure !== undefined) result.fail.push({ nodeId, reason: failure });
    else if (pending) result.waiting[nodeId] = [...after];
    else result.start.push(nodeId);
  }
  return result;
}
