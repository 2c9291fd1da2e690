// A shot's video prompt, assembled from its own fields and the cards that feed it.
import { upstreamNodes } from '../canvas/connection_rule';
import { NodeType, type CanvasNode, type Connection } from '../canvas/types';
import type { Limits } from '../generation/video_options';
import { finiteOr as limitNumber, trimmed as str } from '../util/read';

export const NO_TEXT_IN_PICTURE = '画面中不要出现任何文字、字幕、水印、标题;台词仅用于指导人物口型和表演。';

export function assembleShotPrompt(
  shot: CanvasNode,
  nodes: readonly CanvasNode[],
  connections: readonly Connection[],
  extra = '',
): string {
  const m = shot.metadata ?? {};
  const up = upstreamNodes(shot.id, nodes, connections);
  const card = (n: CanvasNode, nameKey: string, desc: string) =>
    `「${str(n.metadata?.[nameKey]) || '未命名'}」:${desc || '见参考图'}`;
  const lines = [`${str(m.shotType) || '中景'}·${str(m.shotScene) || '内景'}镜头`];
  const scene = up.find((n) => n.type === NodeType.Scene);
  if (scene) lines.push('场景' + card(scene, 'sceneName', str(scene.metadata?.sceneDesc)));
  for (const n of up.filter((u) => u.type === NodeType.Character)) {
    const desc = [str(n.metadata?.characterAge), str(n.metadata?.characterDesc)].filter(Boolean).join(',');
    lines.push('角色' + card(n, 'characterName', desc));
  }
  for (const n of up.filter((u) => u.type === NodeType.Prop))
    lines.push('道具' + card(n, 'propName', str(n.metadata?.propDesc)));
  if (str(m.shotDialogue)) lines.push('画面/台词:' + str(m.shotDialogue));
  lines.push(extra.trim());
  lines.push(NO_TEXT_IN_PICTURE);
  return lines.filter((l) => l !== '').join('\n');
}

function positiveList(v: unknown): number[] {
  if (!Array.isArray(v)) return [];
  const list = v.map(Number).filter((n) => Number.isInteger(n) && n > 0);
  return [...new Set(list)].sort((a, b) => a - b);
}

export interface DurationRule {
  list: number[];
  min: number;
  max: number;
}

export function durationRule(limits: Limits | undefined): DurationRule {
  const list = positiveList(limits?.durations);
  if (list.length) return { list, min: list[0], max: list[list.length - 1] };
  return { list, min: limitNumber(limits?.min_seconds, 1), max: limitNumber(limits?.max_seconds, 20) };
}

// The length a model allows nearest to the asked one (the shorter on a tie); 5 when not asked.
export function normaliseDuration(value: unknown, limits: Limits | undefined): number {
  const rule = durationRule(limits);
  const asked = typeof value === 'number' ? value : typeof value === 'string' && value.trim() ? Number(value) : NaN;
  const n = Number.isFinite(asked) && asked > 0 ? Math.round(asked) : 5;
  if (rule.list.length)
    return rule.list.reduce((best, d) => (Math.abs(d - n) < Math.abs(best - n) ? d : best), rule.list[0]);
  return Math.min(rule.max, Math.max(rule.min, n));
}

export function durationNotice(value: unknown, limits: Limits | undefined): string | undefined {
  const asked = typeof value === 'number' ? value : typeof value === 'string' && value.trim() ? Number(value) : NaN;
  if (!Number.isFinite(asked)) return undefined;
  const n = normaliseDuration(asked, limits);
  if (n === asked) return undefined;
  const rule = durationRule(limits);
  const allowed = rule.list.length ? rule.list.join('/') : `${rule.min}–${rule.max}`;
  return `当前模型支持 ${allowed} 秒,将按 ${n} 秒生成`;
}
