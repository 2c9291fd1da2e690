// What a node "sees" before it is generated: the nodes that feed it, in order, as resources of a
// kind, and the mention references its prompt editors offer. Pure functions of the document.
import type { ReferenceImage } from '../canvas/generation_helpers';
import { upstreamNodes } from '../canvas/connection_rule';
import { nodeTypeDefinition } from '../canvas/node_types';
import { NodeType, type CanvasDocument, type CanvasNode, type Connection, type GenerationMode } from '../canvas/types';
import { finite, isRecord, text } from '../util/read';
import { meta } from '../canvas/nodes/read';

export type ResourceKind = 'image' | 'video' | 'audio' | 'text';

export type { ReferenceImage };

export interface ReferenceVideo {
  id: string;
  name: string;
  type: string;
  url: string;
  storageKey?: string;
  bytes?: number;
  width?: number;
  height?: number;
  durationMs?: number;
}

export interface ReferenceAudio {
  id: string;
  name: string;
  type: string;
  url: string;
  storageKey?: string;
  durationMs?: number;
}

export type InputItem =
  | { nodeId: string; type: 'image'; title: string; image: ReferenceImage }
  | { nodeId: string; type: 'video'; title: string; video: ReferenceVideo }
  | { nodeId: string; type: 'audio'; title: string; audio: ReferenceAudio }
  | { nodeId: string; type: 'text'; title: string; text: string };

export interface MentionReference {
  id: string;
  nodeId: string;
  kind: ResourceKind;
  label: string;
  title: string;
  previewUrl: string;
  text?: string;
  active: boolean;
}

export const KIND_WORDS: Record<ResourceKind, string> = { image: '图片', video: '视频', audio: '音频', text: '文本' };

const MEDIA = new Set<string>([NodeType.Image, NodeType.Video, NodeType.Audio]);
const CARDS = new Set<string>([NodeType.Character, NodeType.Scene, NodeType.Prop]);

// A plugin's `resource` hook may throw or answer nonsense; either counts as no resource.
function pluginResource(node: CanvasNode): { kind: ResourceKind; url?: string; text?: string } | undefined {
  const def = nodeTypeDefinition(node.type);
  if (!def || typeof def.resource !== 'function') return undefined;
  try {
    const r: unknown = def.resource(node);
    if (!isRecord(r)) return undefined;
    const kind = r.kind;
    if (kind !== 'image' && kind !== 'video' && kind !== 'audio' && kind !== 'text') return undefined;
    return { kind, url: text(r.url), text: text(r.text) };
  } catch {
    return undefined;
  }
}

export function resourceKind(node: CanvasNode): ResourceKind | undefined {
  const m = meta(node);
  if (MEDIA.has(node.type)) return text(m.content) ? (node.type as ResourceKind) : undefined;
  if (node.type === NodeType.Text) return text(m.content) || text(m.prompt) ? 'text' : undefined;
  return pluginResource(node)?.kind;
}

const isResource = (node: CanvasNode) => resourceKind(node) !== undefined;

function byPlace(a: CanvasNode, b: CanvasNode): number {
  return a.position.y - b.position.y || a.position.x - b.position.x;
}

function groupMembers(groupId: string, nodes: readonly CanvasNode[], except: string): CanvasNode[] {
  return nodes.filter((n) => n.id !== except && meta(n).groupId === groupId && isResource(n)).sort(byPlace);
}

function unique(list: CanvasNode[]): CanvasNode[] {
  const seen = new Set<string>();
  return list.filter((n) => !seen.has(n.id) && !!seen.add(n.id));
}

export function directUpstream(
  nodeId: string,
  nodes: readonly CanvasNode[],
  connections: readonly Connection[],
): CanvasNode[] {
  const out: CanvasNode[] = [];
  for (const from of upstreamNodes(nodeId, nodes, connections)) {
    if (from.type === NodeType.Group) out.push(...groupMembers(from.id, nodes, nodeId));
    else if (isResource(from)) out.push(from);
  }
  return unique(out);
}

// A node that feeds a config node (itself or through its group) uses the config node's other inputs.
export function configSiblings(
  nodeId: string,
  nodes: readonly CanvasNode[],
  connections: readonly Connection[],
): CanvasNode[] {
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const node = byId.get(nodeId);
  const group = node ? text(meta(node).groupId) : '';
  const link = connections.find(
    (c) =>
      (c.fromNodeId === nodeId || (group !== '' && c.fromNodeId === group)) &&
      byId.get(c.toNodeId)?.type === NodeType.Config,
  );
  if (!link) return [];
  return directUpstream(link.toNodeId, nodes, connections).filter((n) => n.id !== nodeId);
}

export function collectInputNodes(
  nodeId: string,
  nodes: readonly CanvasNode[],
  connections: readonly Connection[],
): CanvasNode[] {
  const siblings = configSiblings(nodeId, nodes, connections);
  return siblings.length ? siblings : directUpstream(nodeId, nodes, connections);
}

function mentionCandidates(
  node: CanvasNode,
  nodes: readonly CanvasNode[],
  connections: readonly Connection[],
): CanvasNode[] {
  const siblings = configSiblings(node.id, nodes, connections);
  if (siblings.length) return siblings;
  const upstream = directUpstream(node.id, nodes, connections);
  if (upstream.length) return upstream;
  const group = text(meta(node).groupId);
  if (group) {
    const members = groupMembers(group, nodes, node.id);
    if (members.length) return members;
  }
  return isResource(node) ? [node] : [];
}

// Labels per kind, counted from 1 in the order they are handed out.
export class LabelCounter {
  private counts: Record<ResourceKind, number> = { image: 0, video: 0, audio: 0, text: 0 };
  next(kind: ResourceKind): string {
    this.counts[kind] += 1;
    return `${KIND_WORDS[kind]}${this.counts[kind]}`;
  }
}

function resourceText(node: CanvasNode): string | undefined {
  if (node.type === NodeType.Text) return text(meta(node).content) || text(meta(node).prompt);
  const r = pluginResource(node);
  return r?.kind === 'text' ? r.text : undefined;
}

export function buildMentionReferences(
  node: CanvasNode,
  nodes: readonly CanvasNode[],
  connections: readonly Connection[],
): MentionReference[] {
  const labels = new LabelCounter();
  const out: MentionReference[] = [];
  for (const n of mentionCandidates(node, nodes, connections)) {
    const kind = resourceKind(n);
    if (!kind) continue;
    const label = labels.next(kind);
    const ref: MentionReference = {
      id: n.id,
      nodeId: n.id,
      kind,
      label,
      title: text(n.title) || label,
      previewUrl: text(meta(n).content) || text(pluginResource(n)?.url),
      active: true,
    };
    if (kind === 'text') ref.text = resourceText(n) ?? '';
    out.push(ref);
  }
  return out;
}

function fileName(node: CanvasNode, ext: string): string {
  return `${text(node.title) || node.id}${ext}`;
}

export function imageRecordOf(node: CanvasNode): ReferenceImage | undefined {
  const m = meta(node);
  const content = text(m.content);
  if (!content) return undefined;
  const ref: ReferenceImage = {
    id: node.id,
    name: fileName(node, '.png'),
    type: text(m.mimeType) || 'image/png',
    dataUrl: content,
  };
  if (text(m.storageKey)) ref.storageKey = text(m.storageKey);
  return ref;
}

// The fields a video and an audio record share; each kind names its own file ending and type.
function mediaRecordOf(node: CanvasNode, ending: string, fallbackType: string): ReferenceAudio | undefined {
  const m = meta(node);
  const content = text(m.content);
  if (!content) return undefined;
  return {
    id: node.id,
    name: fileName(node, ending),
    type: text(m.mimeType) || fallbackType,
    url: content,
    storageKey: text(m.storageKey) || undefined,
    durationMs: finite(m.durationMs),
  };
}

export function videoRecordOf(node: CanvasNode): ReferenceVideo | undefined {
  const record = mediaRecordOf(node, '.mp4', 'video/mp4');
  if (!record) return undefined;
  const m = meta(node);
  // the record's fields in their order: the sizes come before the duration
  const { durationMs, ...head } = record;
  return {
    ...head,
    bytes: finite(m.bytes),
    width: finite(m.naturalWidth),
    height: finite(m.naturalHeight),
    durationMs,
  };
}

export const audioRecordOf = (node: CanvasNode): ReferenceAudio | undefined =>
  mediaRecordOf(node, '.mp3', 'audio/mpeg');

const DIRECT_URL = /^(?:data:|blob:|https?:)/i;

// The main picture of a character, scene or prop card, then its extra references, each once.
export function cardReferenceImages(card: CanvasNode): ReferenceImage[] {
  if (!CARDS.has(card.type)) return [];
  const m = meta(card);
  const out: ReferenceImage[] = [];
  const main = imageRecordOf(card);
  if (main) out.push(main);
  const extra = Array.isArray(m.refImageKeys) ? (m.refImageKeys as unknown[]) : [];
  extra.forEach((raw, i) => {
    const entry = text(raw).trim();
    if (!entry) return;
    const id = `${card.id}-ref-${i}`;
    const direct = DIRECT_URL.test(entry);
    const ref: ReferenceImage = { id, name: `${id}.png`, type: 'image/png', dataUrl: direct ? entry : '' };
    if (!direct) ref.storageKey = entry;
    out.push(ref);
  });
  const seen = new Set<string>();
  return out.filter((r) => {
    const key = r.storageKey || r.dataUrl;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

export function nodeInputs(
  nodeId: string,
  nodes: readonly CanvasNode[],
  connections: readonly Connection[],
): InputItem[] {
  const out: InputItem[] = [];
  for (const n of collectInputNodes(nodeId, nodes, connections)) {
    const title = text(n.title);
    const image = n.type === NodeType.Image ? imageRecordOf(n) : undefined;
    const video = n.type === NodeType.Video ? videoRecordOf(n) : undefined;
    const audio = n.type === NodeType.Audio ? audioRecordOf(n) : undefined;
    if (image) out.push({ nodeId: n.id, type: 'image', title, image });
    else if (video) out.push({ nodeId: n.id, type: 'video', title, video });
    else if (audio) out.push({ nodeId: n.id, type: 'audio', title, audio });
    else {
      const m = meta(n);
      const t = n.type === NodeType.Text ? text(m.content) || text(m.prompt) : text(m.prompt);
      if (t) out.push({ nodeId: n.id, type: 'text', title, text: t });
    }
  }
  for (const card of upstreamNodes(nodeId, nodes, connections)) {
    if (!CARDS.has(card.type)) continue;
    for (const image of cardReferenceImages(card))
      out.push({ nodeId: String(image.id), type: 'image', title: text(card.title), image });
  }
  return out;
}

export function generationModeOf(node: CanvasNode): GenerationMode {
  switch (node.type) {
    case NodeType.Image:
    case NodeType.Video:
    case NodeType.Audio:
    case NodeType.Text:
      return node.type;
  }
  const mode = meta(node).generationMode;
  return mode === 'image' || mode === 'video' || mode === 'audio' || mode === 'text' ? mode : 'image';
}

export const DEFAULT_GENERATION_PARAMS: Record<GenerationMode, Record<string, unknown>> = {
  image: { mode: 'image', size: '1:1', quality: 'auto', background: '', count: 1 },
  text: { mode: 'text', reasoningEffort: 'auto' },
  video: {
    mode: 'video',
    size: '16:9',
    seconds: '6',
    vscene: 'auto',
    vquality: '720',
    generateAudio: 'true',
    watermark: 'false',
    count: 1,
  },
  audio: { mode: 'audio', audioVoice: 'alloy', audioFormat: 'mp3', audioSpeed: '1' },
};

export function hasGenerationSpec(node: CanvasNode): boolean {
  const g = meta(node).generation;
  return g !== undefined && g !== null;
}

function spec(node: CanvasNode): Record<string, unknown> {
  const g = meta(node).generation;
  return isRecord(g) ? g : {};
}

export function generationPromptOf(node: CanvasNode): string {
  return text(spec(node).prompt) || text(meta(node).prompt);
}

export function effectiveGenerationParams(
  node: CanvasNode,
  { generationDefaults }: { generationDefaults?: CanvasDocument['generationDefaults'] },
): Record<string, unknown> {
  const mode = generationModeOf(node);
  const fromCanvas = isRecord(generationDefaults) ? generationDefaults[mode] : undefined;
  const base = { ...(isRecord(fromCanvas) ? fromCanvas : DEFAULT_GENERATION_PARAMS[mode]) };
  if (mode === 'video' && base.size === undefined) base.size = '16:9';
  base.mode = mode;
  const override = spec(node).paramsOverride;
  return { ...base, ...(isRecord(override) ? override : {}) };
}
