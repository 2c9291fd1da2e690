// A config run's new pictures move into the config node's empty placeholders, so the results sit
// where the user laid the outputs out instead of beside them.
import { NodeType, type CanvasNode, type Connection, type NodeMetadata } from '../../canvas/types';
import type { Snapshot } from '../../workflow';
import { fitInto } from '../run_placement';
import { text } from '../../util/read';

const num = (v: unknown) => (typeof v === 'number' && v > 0 ? v : 0);

// Placeholders and sources both hang off the config node: a picture another run made elsewhere
// on the canvas meanwhile is never taken.
export function adoptIntoPlaceholders(
  configId: string,
  before: Snapshot,
  nodes: readonly CanvasNode[],
  connections: readonly Connection[],
): { nodes: CanvasNode[]; connections: Connection[] } | null {
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const downstream: CanvasNode[] = [];
  for (const c of connections) {
    const n = c.fromNodeId === configId && c.toNodeId !== configId ? byId.get(c.toNodeId) : undefined;
    if (n?.type === NodeType.Image && !downstream.includes(n)) downstream.push(n);
  }
  const isPlaceholder = (n: CanvasNode) => n.metadata?.autoPlaceholder === true && !text(n.metadata?.content);
  const placeholders = downstream.filter(isPlaceholder).sort((a, b) => a.position.y - b.position.y);
  const sources = downstream
    .filter((n) => !before.has(n.id) && !!text(n.metadata?.content) && !isPlaceholder(n))
    .sort((a, b) => a.position.y - b.position.y || a.position.x - b.position.x);
  const pairs = Math.min(placeholders.length, sources.length);
  if (!pairs) return null;
  const into = new Map<string, CanvasNode>();
  const renamed = new Map<string, string>();
  for (let i = 0; i < pairs; i++) {
    const src = sources[i];
    const m: NodeMetadata = { ...src.metadata };
    delete m.autoPlaceholder;
    delete m.batchRootId;
    const size = fitInto(num(m.naturalWidth) || src.width, num(m.naturalHeight) || src.height, {
      width: 640,
      height: 640,
    });
    into.set(placeholders[i].id, { ...placeholders[i], title: src.title, ...size, metadata: m });
    renamed.set(src.id, placeholders[i].id);
  }
  const outNodes = nodes.filter((n) => !renamed.has(n.id)).map((n) => into.get(n.id) ?? n);
  const seen = new Set<string>();
  const outConnections: Connection[] = [];
  for (const c of connections) {
    const from = renamed.get(c.fromNodeId) ?? c.fromNodeId;
    const to = renamed.get(c.toNodeId) ?? c.toNodeId;
    const key = `${from}\u0000${to}`;
    if (from === to || seen.has(key)) continue;
    seen.add(key);
    outConnections.push(from === c.fromNodeId && to === c.toNodeId ? c : { ...c, fromNodeId: from, toNodeId: to });
  }
  return { nodes: outNodes, connections: outConnections };
}
