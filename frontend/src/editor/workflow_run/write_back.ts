// Placing a background step's output on the canvas.
import { createNode } from '../../canvas/generation_helpers';
import { randomId } from '../../canvas/ids';
import { NodeType, type CanvasNode, type Connection, type NodeMetadata } from '../../canvas/types';
import { meta } from '../../canvas/nodes/read';
import {} from '../../workflow';
import { fitInto } from '../run_placement';
import { TITLE_BG_IMAGE, TITLE_BG_VIDEO, TITLE_MERGED } from './texts';
import { isRecord, text } from '../../util/read';

export type OutputKind = 'tailframe' | 'merge' | 'video' | 'image';

export interface RunStep {
  id: string;
  kind?: string;
  type?: string;
  node_id?: string;
}

export interface StepResult {
  id: string;
  node_id?: string;
  status: string;
  outputs?: string[];
  error?: string;
}

export interface RunRecord {
  id: string;
  status: string;
  steps?: RunStep[];
  results?: StepResult[];
}

// The kind comes from the step as sent, never from what the node says now.
export function outputKindOf(step: RunStep | undefined, stepId: string): OutputKind {
  const kind = step?.kind ?? '';
  const prefix = stepId.split(':')[0];
  if (kind === 'tailframe' || (!step && prefix === 'tailframe')) return 'tailframe';
  if (kind === 'concat' || (!step && prefix === 'merge')) return 'merge';
  if (step?.type === 'video') return 'video';
  return 'image';
}

export interface StoredOutput {
  url: string;
  storageKey: string;
  width: number;
  height: number;
  metadata: NodeMetadata;
}

const fit = (w: number, h: number, edge: number, fallback: [number, number]) =>
  fitInto(w || fallback[0], h || fallback[1], { width: edge, height: edge });
const RIGHT_GAP = 96;

// The node the output fills or makes (and its connection); undefined when the node is gone.
export interface Placed {
  node: CanvasNode;
  created: boolean;
  connection?: Connection;
}

export function applyPlaced(list: CanvasNode[], p: Placed): CanvasNode[] {
  return p.created ? [...list, p.node] : list.map((n) => (n.id === p.node.id ? p.node : n));
}

export function placeOutput(
  nodes: readonly CanvasNode[],
  connections: readonly Connection[],
  nodeId: string,
  kind: OutputKind,
  out: StoredOutput,
): Placed | undefined {
  const node = nodes.find((n) => n.id === nodeId);
  if (!node) return undefined;
  if (kind === 'tailframe') {
    const size = fit(out.width, out.height, 640, [1280, 720]);
    const metadata: NodeMetadata = { ...meta(node), ...out.metadata, status: 'success' };
    delete metadata.errorDetails;
    return { node: { ...node, ...size, metadata }, created: false };
  }
  const video = kind !== 'image';
  const type = video ? NodeType.Video : NodeType.Image;
  const size = video ? fit(out.width, out.height, 420, [1280, 720]) : fit(out.width, out.height, 640, [1024, 1024]);
  const m = meta(node);
  const metadata: NodeMetadata = {
    ...out.metadata,
    status: 'success',
    prompt: text(m.composerContent) || text(m.prompt),
  };
  delete metadata.autoPlaceholder;
  const target = connections
    .filter((c) => isRecord(c) && c.fromNodeId === nodeId)
    .map((c) => nodes.find((n) => n.id === c.toNodeId))
    .find((n) => n && n.type === type && !text(meta(n).content) && !text(meta(n).storageKey));
  if (target) {
    const filled = { ...target, ...size, metadata: { ...meta(target), ...metadata } };
    delete filled.metadata.autoPlaceholder;
    delete filled.metadata.errorDetails;
    return { node: filled, created: false };
  }
  const title = kind === 'merge' ? TITLE_MERGED : video ? TITLE_BG_VIDEO : TITLE_BG_IMAGE;
  const made = createNode(type, { x: 0, y: 0 }, metadata);
  const created: CanvasNode = {
    ...made,
    title,
    ...size,
    position: { x: node.position.x + node.width + RIGHT_GAP, y: node.position.y },
  };
  return { node: created, created: true, connection: { id: randomId(), fromNodeId: nodeId, toNodeId: created.id } };
}
