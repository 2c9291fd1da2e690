// Whether a unit may keep its earlier result (the input fingerprint), and whether a run of it
// produced something (the change test).
import { isDrawableNode } from '../canvas/document';
import type { CanvasNode, Connection } from '../canvas/types';
import { reuseKey } from './canonical';
import { inputKey } from './generation_reader';
import { meta } from '../canvas/nodes/read';
import { readerOf, runParams, runSettingsOf, type RunEnv } from './run_settings';
import { text } from '../util/read';

// The prompt as the run takes it: a generating node's generation prompt, a config node's
// assembled prompt.
export function runPromptOf(node: CanvasNode, env: Pick<RunEnv, 'generation'>): string {
  const g = readerOf(env);
  if (g.hasGenerationSpec(node)) return g.generationPromptOf(node);
  const m = meta(node);
  return text(m.composerContent) || text(m.prompt);
}

// Over everything the run uses: the prompt, every setting after its fallbacks (the model as
// the reference it resolves to) and every input in order, card pictures and texts included.
export function computeInputFingerprint(
  node: CanvasNode,
  env: RunEnv,
  nodes: readonly CanvasNode[],
  connections: readonly Connection[],
): string {
  return reuseKey({
    promptText: runPromptOf(node, env),
    params: runParams(runSettingsOf(node, env)),
    upstreamFileIds: readerOf(env).buildNodeGenerationInputs(node.id, nodes, connections).map(inputKey),
  });
}

// What a node showed before a unit ran. Content is kept whole: a result of the same length as
// the old one is still a new result.
export interface NodeSignature {
  status: string;
  storageKey: string;
  content: string;
}

export type Snapshot = Map<string, NodeSignature>;

function signatureOf(n: CanvasNode): NodeSignature {
  const m = meta(n);
  return { status: text(m.status), storageKey: text(m.storageKey), content: text(m.content) };
}

const same = (a: NodeSignature, b: NodeSignature) =>
  a.status === b.status && a.storageKey === b.storageKey && a.content === b.content;

export function takeSnapshot(nodes: readonly CanvasNode[]): Snapshot {
  const out: Snapshot = new Map();
  for (const n of nodes) if (isDrawableNode(n)) out.set(n.id, signatureOf(n));
  return out;
}

// A unit succeeded when its node, or a node it feeds, changed and none of the changed ones
// failed. Nodes elsewhere on the canvas (changed meanwhile by the user or another run) do not
// count; a node missing from the snapshot is a new result.
export function changedSuccessfully(
  nodeId: string,
  snapshot: Snapshot,
  nodes: readonly CanvasNode[],
  connections: readonly Connection[],
): boolean {
  const byId = new Map<string, CanvasNode>();
  for (const n of nodes) if (isDrawableNode(n)) byId.set(n.id, n);
  const changed = (n: CanvasNode) => {
    const before = snapshot.get(n.id);
    return !before || !same(before, signatureOf(n));
  };
  const node = byId.get(nodeId);
  if (node && changed(node) && text(meta(node).content) && meta(node).status !== 'error') return true;
  const fed: CanvasNode[] = [];
  for (const c of connections) {
    if (c?.fromNodeId !== nodeId || c.toNodeId === nodeId) continue;
    const to = byId.get(c.toNodeId);
    if (to && !fed.includes(to)) fed.push(to);
  }
  const moved = fed.filter(changed);
  return moved.length > 0 && moved.every((n) => meta(n).status !== 'error');
}
