// The videos a merge joins, in the order they are joined, and the card's texts.
import { NodeType, type CanvasNode, type Connection } from '../../types';
import { meta } from '../read';
import { finite as num, isRecord, text as str } from '../../../util/read';

export const MERGE_HEADER = '视频合并';
export const MERGE_EMPTY = '把视频节点连到这里,按顺序合并成一个';
export const MERGE_EMPTY_COMPOSER = '把视频节点连到这里,按顺序合并成一个(≥2 段)';
export const MERGE_UNTITLED = '视频';
export const MERGE_TEXT = '合并视频';
export const MERGING_TEXT = '合并中…';
export const MERGE_NOTE = '≥2 段 · 上下箭头调整顺序 · 拼接后无音轨';

export interface MergeInput {
  id: string;
  title: string;
  durationMs: number;
}

export const segmentsText = (n: number) => `${n} 段`;

// Seconds with one decimal, only for a known length.
export const durationText = (ms: number) => (ms > 0 ? `${(ms / 1000).toFixed(1)}s` : '');

// Connected videos with content: first those the node's order names, then the others as they
// were connected.
export function mergeInputsOf(
  nodeId: string,
  nodes: readonly CanvasNode[],
  connections: readonly Connection[],
): MergeInput[] {
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const target = byId.get(nodeId);
  if (!target) return [];
  const videos: CanvasNode[] = [];
  for (const c of connections) {
    if (!isRecord(c) || c.toNodeId !== nodeId) continue;
    const from = byId.get(c.fromNodeId);
    if (!from || from.type !== NodeType.Video || !str(meta(from).content) || videos.includes(from)) continue;
    videos.push(from);
  }
  const order = meta(target).mergeOrder;
  const first: CanvasNode[] = [];
  for (const id of Array.isArray(order) ? order : []) {
    const v = videos.find((n) => n.id === id);
    if (v && !first.includes(v)) first.push(v);
  }
  return [...first, ...videos.filter((v) => !first.includes(v))].map((n) => ({
    id: n.id,
    title: str(n.title),
    durationMs: num(meta(n).durationMs) ?? 0,
  }));
}

// The ids with one row swapped with its neighbour; the same order when there is none.
export function swapped(ids: readonly string[], index: number, delta: -1 | 1): string[] {
  const out = [...ids];
  const j = index + delta;
  if (index < 0 || index >= out.length || j < 0 || j >= out.length) return out;
  [out[index], out[j]] = [out[j], out[index]];
  return out;
}
