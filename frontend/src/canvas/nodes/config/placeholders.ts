// The empty output nodes a config node keeps for what its mode makes: as many as it will make,
// of the right type, in a column to its right. Nodes the user made or that hold a result are
// never touched.
import { getGenerationCount, nodeDefaults } from '../../generation_helpers';
import { newNodeId, randomId } from '../../ids';
import { NodeType, type CanvasNode, type Connection } from '../../types';
import { meta } from '../read';
import { text as str } from '../../../util/read';

export const PLACEHOLDER_TITLES: Readonly<Record<string, string>> = {
  [NodeType.Image]: '待生成图片',
  [NodeType.Video]: '待生成视频',
  [NodeType.Audio]: '待生成音频',
};

const OUTPUT_TYPES: Readonly<Record<string, string>> = {
  image: NodeType.Image,
  video: NodeType.Video,
  audio: NodeType.Audio,
};
const COLUMN_GAP = 96;
const ROW_GAP = 24;

export interface PlaceholderChange {
  // node ids removed, with every connection touching them
  remove: ReadonlySet<string>;
  nodes: CanvasNode[];
  connections: Connection[];
}

const isEmpty = (n: CanvasNode) => !str(meta(n).content);
const isPlaceholder = (n: CanvasNode) => meta(n).autoPlaceholder === true;

// What brings a config node's placeholders in line with `mode` and, when given, `count`; null
// when nothing changes (or the node is no config node).
export function configPlaceholders(
  nodes: readonly CanvasNode[],
  connections: readonly Connection[],
  configId: string,
  mode: string | undefined,
  count?: number,
): PlaceholderChange | null {
  const config = nodes.find((n) => n?.id === configId);
  if (!config || config.type !== NodeType.Config) return null;
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const outputs: CanvasNode[] = [];
  for (const c of connections) {
    const to = c?.fromNodeId === configId ? byId.get(c.toNodeId) : undefined;
    if (to && !outputs.includes(to)) outputs.push(to);
  }
  const type = OUTPUT_TYPES[mode || 'image'] as string | undefined;
  const needed = !type ? 0 : type === NodeType.Image ? getGenerationCount(count ?? meta(config).count ?? 1) : 1;

  const remove = new Set<string>();
  for (const n of outputs) if (isEmpty(n) && isPlaceholder(n) && n.type !== type) remove.add(n.id);
  const empty = outputs.filter((n) => n.type === type && isEmpty(n));
  const placeholders = empty.filter(isPlaceholder);
  const kept = () => empty.filter((n) => !remove.has(n.id)).length;
  const skip = needed - (empty.length - placeholders.length);
  placeholders.forEach((p, i) => {
    if (i >= skip && kept() > needed) remove.add(p.id);
  });

  const missing = type ? needed - kept() : 0;
  const made: CanvasNode[] = [];
  const links: Connection[] = [];
  if (type && missing > 0) {
    const d = nodeDefaults(type);
    const x = config.position.x + config.width + COLUMN_GAP;
    const top = config.position.y + config.height / 2 - (needed * d.height + (needed - 1) * ROW_GAP) / 2;
    for (let slot = needed - missing; slot < needed; slot++) {
      const node: CanvasNode = {
        id: newNodeId(type),
        type,
        title: PLACEHOLDER_TITLES[type],
        position: { x, y: top + slot * (d.height + ROW_GAP) },
        width: d.width,
        height: d.height,
        metadata: { autoPlaceholder: true },
      };
      made.push(node);
      links.push({ id: randomId(), fromNodeId: configId, toNodeId: node.id });
    }
  }
  if (remove.size === 0 && made.length === 0) return null;
  return { remove, nodes: made, connections: links };
}

// A patch that sets the mode or the count brings the placeholders along: to the patch's mode,
// else the node's, and to the patch's count when it is a number.
export function placeholdersForPatch(
  nodes: readonly CanvasNode[],
  connections: readonly Connection[],
  nodeId: string,
  patch: Record<string, unknown>,
): PlaceholderChange | null {
  if (!('generationMode' in patch) && !('count' in patch)) return null;
  const node = nodes.find((n) => n?.id === nodeId);
  if (!node) return null;
  const mode = str(patch.generationMode) || str(meta(node).generationMode) || 'image';
  const count = typeof patch.count === 'number' ? patch.count : undefined;
  return configPlaceholders(nodes, connections, nodeId, mode, count);
}

export function applyPlaceholderNodes(list: CanvasNode[], change: PlaceholderChange): CanvasNode[] {
  return [...list.filter((n) => !change.remove.has(n?.id)), ...change.nodes];
}

export function applyPlaceholderConnections(list: Connection[], change: PlaceholderChange): Connection[] {
  const kept = list.filter((c) => !change.remove.has(c?.fromNodeId) && !change.remove.has(c?.toNodeId));
  return [...kept, ...change.connections];
}
