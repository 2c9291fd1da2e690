// Where a generation run puts the nodes that receive its results, and how results are sized.
import { nodeTypeSize } from '../canvas/node_types';
import { NodeType, type CanvasNode, type Connection, type Point } from '../canvas/types';

export const RESULT_GAP_X = 96;
export const STACK_GAP_Y = 36;
export const BATCH_GAP_X = 120;
export const IMAGE_BOX = { width: 340, height: 240 };
export const TEXT_BOX = { width: 340, height: 240 };
export const VIDEO_BOX = { width: 420, height: 236 };
export const AUDIO_BOX = { width: 340, height: 120 };
export const VIDEO_FIT = 420;

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export const cut32 = (text: string) => [...text].slice(0, 32).join('');

function content(node: CanvasNode): string {
  const c = node.metadata?.content;
  return typeof c === 'string' ? c : '';
}

const empty = (n: CanvasNode) => !content(n) && n.metadata?.status !== 'loading';
const byPlace = (a: CanvasNode, b: CanvasNode) => a.position.y - b.position.y || a.position.x - b.position.x;

// The downstream nodes of a config node that can take a result of `type`, in place order.
export function emptyDownstream(
  configId: string,
  type: string,
  nodes: readonly CanvasNode[],
  connections: readonly Connection[],
): CanvasNode[] {
  const targets = new Set(connections.filter((c) => c.fromNodeId === configId).map((c) => c.toNodeId));
  return nodes.filter((n) => targets.has(n.id) && n.type === type && empty(n)).sort(byPlace);
}

// New image nodes under the last config target, one target height and a gap apart.
export function stackedBelow(last: CanvasNode, count: number): Point[] {
  return Array.from({ length: count }, (_, j) => ({
    x: last.position.x,
    y: last.position.y + (j + 1) * (last.height + STACK_GAP_Y),
  }));
}

// The image that receives a generation from `source`: the source itself when it is an image.
export function imageRootBox(source: CanvasNode): Box {
  if (source.type === NodeType.Image)
    return {
      x: source.position.x,
      y: source.position.y,
      width: source.width || IMAGE_BOX.width,
      height: source.height || IMAGE_BOX.height,
    };
  const d = nodeTypeSize(source.type);
  return {
    x: source.position.x + d.width + RESULT_GAP_X,
    y: source.position.y + d.height / 2 - IMAGE_BOX.height / 2,
    ...IMAGE_BOX,
  };
}

// Batch children in two columns right of the root.
export function batchChildPositions(root: Box, count: number): Point[] {
  return Array.from({ length: count }, (_, i) => ({
    x: root.x + root.width + BATCH_GAP_X + (i % 2) * (IMAGE_BOX.width + STACK_GAP_Y),
    y: root.y + Math.floor(i / 2) * (IMAGE_BOX.height + STACK_GAP_Y),
  }));
}

// A new video node shaped by the configured size ("16:9", "1280x720"); odd shapes get the box.
export function videoNodeSize(size: unknown): { width: number; height: number } {
  const m = /^\s*(\d+(?:\.\d+)?)\s*[x:]\s*(\d+(?:\.\d+)?)\s*$/i.exec(typeof size === 'string' ? size : '');
  const w = m ? Number(m[1]) : NaN;
  const h = m ? Number(m[2]) : NaN;
  const ratio = w / h;
  if (!Number.isFinite(ratio) || ratio <= 0 || ratio < 0.25 || ratio > 4) return { ...VIDEO_BOX };
  if (ratio >= VIDEO_BOX.width / VIDEO_BOX.height) return { width: VIDEO_BOX.width, height: VIDEO_BOX.width / ratio };
  return { width: VIDEO_BOX.height * ratio, height: VIDEO_BOX.height };
}

export function videoTargetBox(source: CanvasNode, size: unknown): Box {
  const s = videoNodeSize(size);
  return { x: source.position.x + (source.width || s.width) + RESULT_GAP_X, y: source.position.y, ...s };
}

export function audioTargetBox(source: CanvasNode): Box {
  return {
    x: source.position.x + (source.width || AUDIO_BOX.width) + RESULT_GAP_X,
    y: source.position.y + ((source.height || AUDIO_BOX.height) - AUDIO_BOX.height) / 2,
    ...AUDIO_BOX,
  };
}

// New text nodes stacked right of the source, centred on it.
export function textTargetBoxes(source: CanvasNode, count: number): Box[] {
  const d = nodeTypeSize(source.type);
  return Array.from({ length: count }, (_, i) => ({
    x: source.position.x + d.width + RESULT_GAP_X,
    y: source.position.y + d.height / 2 - TEXT_BOX.height / 2 + (i - (count - 1) / 2) * (TEXT_BOX.height + STACK_GAP_Y),
    ...TEXT_BOX,
  }));
}

// A pixel size fitted into a box without enlarging it.
export function fitInto(width: number, height: number, box: { width: number; height: number }) {
  const w = width > 0 ? width : box.width;
  const h = height > 0 ? height : box.height;
  const scale = Math.min(1, box.width / w, box.height / h);
  return { width: w * scale, height: h * scale };
}
