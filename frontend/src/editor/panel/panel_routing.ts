// Which panel a node opens, and the writes of the composer's execution strip on a node.
import { upstreamNodes } from '../../canvas/connection_rule';
import { nodeTypeDefinition } from '../../canvas/node_types';
import { NodeType, type CanvasNode, type Connection } from '../../canvas/types';
import { isRecord } from '../../util/read';
import { meta } from '../../canvas/nodes/read';

export type PanelKind = 'plugin' | 'card' | 'configComposer' | 'composer' | 'model3d' | 'prompt' | 'none';

const CARDS = new Set<string>([NodeType.Shot, NodeType.Character, NodeType.Scene, NodeType.Prop]);
const GENERATING = new Set<string>([NodeType.Image, NodeType.Text, NodeType.Video, NodeType.Audio]);

export function panelKind(node: CanvasNode): PanelKind {
  const def = nodeTypeDefinition(node.type);
  if (def?.hidePanel) return 'none';
  if (def?.Panel) return 'plugin';
  if (node.type === NodeType.Merge || node.type === NodeType.Group) return 'none';
  if (CARDS.has(node.type)) return 'card';
  if (node.type === NodeType.Config) return 'configComposer';
  if (GENERATING.has(node.type)) return 'composer';
  if (node.type === NodeType.Model3D) return 'model3d';
  return 'prompt';
}

const generationOf = (n: CanvasNode): Record<string, unknown> => {
  const g = meta(n).generation;
  return isRecord(g) ? g : {};
};

export function withGenerationPrompt(n: CanvasNode, prompt: string): CanvasNode {
  return { ...n, metadata: { ...n.metadata, generation: { ...generationOf(n), prompt } } };
}

// The patch merged into the node's own parameters; a key given without a value goes.
export function withParamsPatch(n: CanvasNode, patch: Record<string, unknown>): CanvasNode {
  const old = generationOf(n).paramsOverride;
  const next: Record<string, unknown> = { ...(isRecord(old) ? old : {}) };
  for (const [k, v] of Object.entries(patch)) {
    if (v === undefined) delete next[k];
    else next[k] = v;
  }
  return { ...n, metadata: { ...n.metadata, generation: { ...generationOf(n), paramsOverride: next } } };
}

export function withoutParams(n: CanvasNode): CanvasNode {
  const g = { ...generationOf(n) };
  delete g.paramsOverride;
  return { ...n, metadata: { ...n.metadata, generation: g } };
}

export function overrideCount(n: CanvasNode): number {
  const o = generationOf(n).paramsOverride;
  return isRecord(o) ? Object.keys(o).length : 0;
}

export type VideoFunction = 'generate' | 'merge' | 'tailframe';

export function videoFunctionOf(n: CanvasNode): VideoFunction {
  const f = meta(n).videoFunction;
  return f === 'merge' || f === 'tailframe' ? f : 'generate';
}

export interface MergeInput {
  id: string;
  title: string;
  durationMs?: number;
}

// The upstream videos with content: those named in `mergeOrder` first, in that order, then the
// others in connection order.
export function mergeList(
  nodeId: string,
  nodes: readonly CanvasNode[],
  connections: readonly Connection[],
): MergeInput[] {
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const upstream = upstreamNodes(nodeId, nodes, connections).filter(
    (n) => n.type === NodeType.Video && typeof meta(n).content === 'string' && meta(n).content,
  );
  const self = byId.get(nodeId);
  const order = self ? meta(self).mergeOrder : undefined;
  const named = Array.isArray(order) ? [...new Set(order.filter((x): x is string => typeof x === 'string'))] : [];
  const first = named.map((id) => upstream.find((n) => n.id === id)).filter((n): n is CanvasNode => !!n);
  const rest = upstream.filter((n) => !first.includes(n));
  return [...first, ...rest].map((n) => {
    const d = meta(n).durationMs;
    return { id: n.id, title: n.title ?? '', durationMs: typeof d === 'number' ? d : undefined };
  });
}
