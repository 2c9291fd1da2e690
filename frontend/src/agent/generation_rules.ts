// What a generate call must wait for, and how an answer that ignored the images is recognised.
import type { CanvasNode } from '../canvas/types';
import type { CanvasContext } from '../stores/agent_panel_store';
import { busyNodeIds, cutTitle, hasContent, waitingOf } from './tool_rules';

const MEDIA_TYPES = new Set(['image', 'video', 'audio']);

export function directMediaUpstream(
  node: CanvasNode,
  nodes: readonly CanvasNode[],
  connections: CanvasContext['snapshot']['connections'],
): string[] {
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const out: string[] = [];
  const add = (id: string) => {
    if (!out.includes(id)) out.push(id);
  };
  for (const c of connections) {
    if (c.toNodeId !== node.id) continue;
    const source = byId.get(c.fromNodeId);
    if (!source) continue;
    if (source.type === 'group') {
      for (const m of nodes)
        if (m.metadata?.groupId === source.id && MEDIA_TYPES.has(m.type) && m.id !== node.id) add(m.id);
    } else if (MEDIA_TYPES.has(source.type)) add(source.id);
  }
  return out;
}

export interface WaitPlan {
  waiting: Map<string, string[]>;
  blocked: [string, string][];
  cycle: string[];
}

export function planGenerationWaits(ids: readonly string[], context: CanvasContext): WaitPlan {
  const { nodes, connections } = context.snapshot;
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const submitted = new Set(ids);
  const busy = busyNodeIds(context);
  const pending = (id: string) => submitted.has(id) || busy.has(id) || waitingOf(context, id) !== undefined;
  const waiting = new Map<string, string[]>();
  const blocked: [string, string][] = [];
  for (const id of ids) {
    const node = byId.get(id);
    if (!node || (node.type === 'image' && hasContent(node))) continue;
    const up = directMediaUpstream(node, nodes, connections);
    const stuck = up.filter((u) => !pending(u) && !hasContent(byId.get(u)!));
    if (stuck.length > 0) {
      for (const u of stuck) blocked.push([id, u]);
      continue;
    }
    const wait = up.filter(pending);
    if (wait.length > 0) waiting.set(id, wait);
  }
  return { waiting, blocked, cycle: findCycle(ids, waiting) };
}

// Every node on a path of waits that comes back to itself.
function findCycle(ids: readonly string[], waiting: Map<string, string[]>): string[] {
  const inCycle = new Set<string>();
  const state = new Map<string, 'open' | 'done'>();
  const path: string[] = [];
  const visit = (id: string) => {
    state.set(id, 'open');
    path.push(id);
    for (const next of waiting.get(id) ?? []) {
      if (!waiting.has(next) && !ids.includes(next)) continue;
      const s = state.get(next);
      if (s === 'open') for (const p of path.slice(path.indexOf(next))) inCycle.add(p);
      else if (s === undefined) visit(next);
    }
    path.pop();
    state.set(id, 'done');
  };
  for (const id of ids) if (!state.has(id)) visit(id);
  return ids.filter((id) => inCycle.has(id));
}

export function blockedMessage(pairs: [string, string][], nodes: readonly CanvasNode[]): string {
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const label = (id: string) => {
    const n = byId.get(id);
    return n ? '「' + cutTitle(n.title) + '」(' + id + ')' : id;
  };
  return (
    pairs.map(([node, up]) => label(node) + ' 连着的 ' + label(up)).join(';') +
    ' 还没有内容(没有生成过或生成失败了),现在生成的话它会被跳过,下游只能凭文字出图。先对上游节点调用 generate 并等它完成,或者把它和下游放进同一次 generate(下游会等它完成后自动开始)。'
  );
}

const APOLOGIES = ['很抱歉', '抱歉', '对不起', '不好意思', 'sorry'];
const SUBJECTS = ['我', 'i'];
const TIMES = ['目前', '现在'];
const CANT_SEE = ['看不到', '看不见', '无法查看', '无法看到', 'cannotsee', 'cantsee'];
const QUANTIFIERS = ['这几张', '任何', '这些', 'the', 'any'];
const IMAGE_WORDS = ['pictures', 'picture', 'images', 'image', '图片', '图像', '照片'];

function alternatives(words: string[]): string {
  return words.map((w) => w.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('|');
}

const REFUSAL = new RegExp(
  '^(?:' +
    alternatives(APOLOGIES) +
    ')?(?:' +
    alternatives(SUBJECTS) +
    ')?(?:' +
    alternatives(TIMES) +
    ')?(?:' +
    alternatives(CANT_SEE) +
    ')(?:' +
    alternatives(QUANTIFIERS) +
    ')?(?:' +
    alternatives(IMAGE_WORDS) +
    ')$',
);

export const MAX_REFUSAL_CHARS = 30;

export function isImageRefusal(answer: string): boolean {
  const bare = answer.replace(/[\s\p{P}\p{S}]/gu, '').toLowerCase();
  return [...bare].length <= MAX_REFUSAL_CHARS && REFUSAL.test(bare);
}
