// Creating nodes, turning upload results into node metadata, restoring media after loading and
// building generation settings. Built as its own chunk, "canvas-generation-helpers".
import { fileRefToUrl } from '../api/client';
import { resolveImageUrl, resolveMediaUrl, uploadImage, type ImageRecord, type MediaRecord } from '../storage/media';
import { newNodeId } from './ids';
import { builtinNodeDefaults, nodeTypeDefaults, type NodeDefaults } from './node_types';
import { NodeType, type CanvasNode, type Connection, type NodeMetadata, type Point } from './types';
import { isRecord, text } from '../util/read';

export function nodeDefaults(type: string): NodeDefaults {
  return builtinNodeDefaults(type) ?? nodeTypeDefaults(type);
}

export function createNode(type: string, centre: Point, metadata: NodeMetadata = {}): CanvasNode {
  const d = nodeDefaults(type);
  return {
    id: newNodeId(type),
    type,
    title: d.title,
    position: { x: centre.x - d.width / 2, y: centre.y - d.height / 2 },
    width: d.width,
    height: d.height,
    metadata: { ...d.metadata, ...metadata },
  };
}

export function imageResultMetadata(upload: ImageRecord): NodeMetadata {
  return {
    content: upload.url,
    storageKey: upload.storageKey,
    status: 'success',
    naturalWidth: upload.width,
    naturalHeight: upload.height,
    bytes: upload.bytes,
    mimeType: upload.mimeType,
  };
}

export function videoResultMetadata(upload: MediaRecord): NodeMetadata {
  return {
    ...imageResultMetadata(upload as ImageRecord),
    mimeType: upload.mimeType || 'video/mp4',
    durationMs: upload.durationMs,
  };
}

export function audioResultMetadata(upload: MediaRecord): NodeMetadata {
  return {
    content: upload.url,
    storageKey: upload.storageKey,
    status: 'success',
    bytes: upload.bytes,
    mimeType: upload.mimeType || 'audio/mpeg',
    durationMs: upload.durationMs,
  };
}

export interface ReferenceLike {
  storageKey?: string;
  url?: string;
  dataUrl?: string;
}

export function referenceKey(ref: ReferenceLike): string {
  if (text(ref.storageKey)) return text(ref.storageKey);
  if (text(ref.url)) return text(ref.url);
  const data = text(ref.dataUrl);
  return data.startsWith('data:') ? '' : data;
}

export interface ImageGenerationRecord {
  generationType: 'generation' | 'edit';
  model?: string;
  size?: string;
  quality?: string;
  background?: string;
  count: number;
  references: string[];
}

export interface GenerationSettings {
  model?: string;
  size?: string;
  quality?: string;
  background?: string;
  audioVoice?: string;
  audioFormat?: string;
  audioSpeed?: string;
  audioInstructions?: string;
  referenceImages?: ReferenceLike[];
  referenceVideos?: ReferenceLike[];
  referenceAudios?: ReferenceLike[];
  [key: string]: unknown;
}

export function buildImageGenerationRecord(
  type: 'generation' | 'edit',
  settings: GenerationSettings,
  count: number,
  references: ReferenceLike[],
): ImageGenerationRecord {
  const record: ImageGenerationRecord = {
    generationType: type,
    model: settings.model,
    size: settings.size,
    quality: settings.quality,
    count,
    references: references.map(referenceKey).filter((k) => k !== ''),
  };
  if (settings.background) record.background = settings.background;
  return record;
}

export function audioSettingsOf(settings: GenerationSettings) {
  return {
    model: settings.model,
    audioVoice: settings.audioVoice,
    audioFormat: settings.audioFormat,
    audioSpeed: settings.audioSpeed,
    audioInstructions: settings.audioInstructions,
  };
}

// Width and height from the start of a size text such as "16:9" or "1024x768".
function ratioOf(size: string): number | undefined {
  const m = /^\s*(\d+(?:\.\d+)?)\s*[x:]\s*(\d+(?:\.\d+)?)/i.exec(size);
  if (!m) return undefined;
  return Number(m[1]) / Math.max(1, Number(m[2]));
}

export function fittedSize(type: string, size: string): { width: number; height: number } | undefined {
  const ratio = ratioOf(size);
  if (ratio === undefined || !Number.isFinite(ratio)) return undefined;
  const box = type === NodeType.Video ? { width: 420, height: 236 } : { width: 340, height: 240 };
  if (ratio < 0.25 || ratio > 4) return box;
  if (ratio >= box.width / box.height) return { width: box.width, height: box.width / ratio };
  return { width: box.height * ratio, height: box.height };
}

export function applyNodeSettings(node: CanvasNode, settings: Record<string, unknown>): CanvasNode {
  const next: CanvasNode = { ...node, metadata: { ...node.metadata, ...settings } };
  const media = node.type === NodeType.Image || node.type === NodeType.Video;
  if (typeof settings.size !== 'string' || !media || text(node.metadata?.content)) return next;
  const fitted = fittedSize(node.type, settings.size);
  return fitted ? resizedAround(next, fitted) : next;
}

// The node with a new size about its old centre.
export function resizedAround(node: CanvasNode, size: { width: number; height: number }): CanvasNode {
  const cx = node.position.x + node.width / 2;
  const cy = node.position.y + node.height / 2;
  return {
    ...node,
    width: size.width,
    height: size.height,
    position: { x: cx - size.width / 2, y: cy - size.height / 2 },
  };
}

export function generationReferenceUrls(settings: GenerationSettings): string[] {
  const images = (settings.referenceImages ?? []).map(referenceKey);
  const media = [...(settings.referenceVideos ?? []), ...(settings.referenceAudios ?? [])].map(
    (r) => text(r.storageKey) || text(r.url),
  );
  return [...images, ...media].filter((k) => k !== '');
}

export interface ReferenceImage {
  id: string | number;
  name: string;
  type: string;
  dataUrl: string;
  storageKey?: string;
}

export async function resolveMetadataReferences(
  record: Partial<ImageGenerationRecord> | undefined,
): Promise<ReferenceImage[] | undefined> {
  if (!record || record.generationType !== 'edit') return [];
  const refs = Array.isArray(record.references) ? record.references : [];
  if (!refs.length) return undefined;
  const out: ReferenceImage[] = [];
  for (const [i, key] of refs.entries()) {
    if (typeof key !== 'string' || !key) return undefined;
    const image = key.startsWith('image:');
    const dataUrl = image ? await resolveImageUrl(key, '') : fileRefToUrl(key);
    if (!dataUrl) return undefined;
    const ref: ReferenceImage = { id: i, name: `reference-${i}.png`, type: 'image/png', dataUrl };
    if (image) ref.storageKey = key;
    out.push(ref);
  }
  return out;
}

async function resolved(node: CanvasNode, asMedia: boolean): Promise<CanvasNode> {
  const key = text(node.metadata.storageKey);
  const content = text(node.metadata.content);
  const url = asMedia ? await resolveMediaUrl(key, content) : await resolveImageUrl(key, content);
  return { ...node, metadata: { ...node.metadata, content: url || content } };
}

// `projectId` is read at each upload: the open canvas's project may be settled meanwhile.
async function hydrateNode(node: CanvasNode, projectId: () => string | null): Promise<CanvasNode> {
  const m = isRecord(node.metadata) ? node.metadata : undefined;
  if (!m) return node;
  const key = text(m.storageKey);
  const content = text(m.content);
  switch (node.type) {
    case NodeType.Video:
    case NodeType.Audio:
      return key ? resolved(node, true) : node;
    case NodeType.Shot:
      return key ? resolved(node, text(m.mimeType).startsWith('video')) : node;
    case NodeType.Character:
    case NodeType.Scene:
    case NodeType.Prop:
      return key && content ? resolved(node, false) : node;
    case NodeType.Image:
      if (!content) return node;
      if (key) return resolved(node, false);
      if (content.startsWith('data:image/')) {
        const upload = await uploadImage(content, { projectId: projectId() });
        return { ...node, metadata: { ...m, ...imageResultMetadata(upload) } };
      }
      return node;
    default:
      return node;
  }
}

export async function hydrateCanvasImages(nodes: CanvasNode[], projectId: () => string | null): Promise<CanvasNode[]> {
  const out: CanvasNode[] = [];
  for (const node of nodes) {
    try {
      out.push(await hydrateNode(node, projectId));
    } catch {
      out.push(node);
    }
  }
  return out;
}

interface ChatReference {
  dataUrl?: string;
  storageKey?: string;
  [key: string]: unknown;
}

async function hydrateReference(ref: ChatReference, projectId: () => string | null): Promise<ChatReference> {
  try {
    const key = text(ref.storageKey);
    if (key) return { ...ref, dataUrl: await resolveImageUrl(key, text(ref.dataUrl)) };
    if (text(ref.dataUrl).startsWith('data:image/')) {
      const upload = await uploadImage(text(ref.dataUrl), { projectId: projectId() });
      return { ...ref, dataUrl: upload.url, storageKey: upload.storageKey };
    }
  } catch {
    /* the reference keeps what it had */
  }
  return ref;
}

export async function hydrateAssistantImages(sessions: unknown[], projectId: () => string | null): Promise<unknown[]> {
  const out: unknown[] = [];
  for (const session of sessions) {
    if (!isRecord(session) || !Array.isArray(session.messages)) {
      out.push(session);
      continue;
    }
    const messages: unknown[] = [];
    for (const msg of session.messages) {
      if (!isRecord(msg) || !Array.isArray(msg.references)) {
        messages.push(msg);
        continue;
      }
      const references: unknown[] = [];
      for (const r of msg.references) references.push(isRecord(r) ? await hydrateReference(r, projectId) : r);
      messages.push({ ...msg, references });
    }
    out.push({ ...session, messages });
  }
  return out;
}

export function getGenerationCount(n: unknown): number {
  const v = Math.trunc(Math.abs(Number(n)));
  if (!Number.isFinite(v) || v < 1) return 1;
  return Math.min(15, v);
}

export function getInputSummary(inputs: readonly { type?: unknown }[]) {
  const count = (t: string) => inputs.filter((i) => i.type === t).length;
  return {
    textCount: count('text'),
    imageCount: count('image'),
    videoCount: count('video'),
    audioCount: count('audio'),
  };
}

export function runStateBadgeValue(metadata: NodeMetadata): string | undefined {
  const state = metadata.runState;
  if (state === 'error' && text(metadata.content) && metadata.status !== 'error') return undefined;
  return state;
}

export const INTERRUPTED_GENERATION = '页面刷新后生成已中断，请重新生成。';

export function resetInterruptedGeneration(nodes: CanvasNode[], keep?: (node: CanvasNode) => boolean): CanvasNode[] {
  return nodes.map((node) => {
    const m = node.metadata;
    if (!isRecord(m) || m.status !== 'loading' || keep?.(node)) return node;
    if (text(m.content)) {
      const next: NodeMetadata = { ...m, status: 'success', errorDetails: undefined };
      if (next.runState === 'error') next.runState = undefined;
      return { ...node, metadata: next };
    }
    return { ...node, metadata: { ...m, status: 'error', errorDetails: INTERRUPTED_GENERATION } };
  });
}

export function isGenerationCanceled(error: unknown): boolean {
  if (!isRecord(error) && !(error instanceof Error)) return false;
  const e = error as { message?: unknown; name?: unknown };
  return e.message === '请求已取消' || e.name === 'AbortError';
}

// Walks against the connections from the node's feeders; a cycle ends the walk.
export function findRetrySourceNode(
  nodeId: string,
  nodes: readonly CanvasNode[],
  connections: readonly Connection[],
): CanvasNode | undefined {
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const feeders = new Map<string, string[]>();
  for (const c of connections) {
    const list = feeders.get(c.toNodeId) ?? [];
    list.push(c.fromNodeId);
    feeders.set(c.toNodeId, list);
  }
  const seen = new Set<string>([nodeId]);
  const queue = [...(feeders.get(nodeId) ?? [])];
  while (queue.length) {
    const id = queue.shift()!;
    if (seen.has(id)) continue;
    seen.add(id);
    const node = byId.get(id);
    if (node?.type === NodeType.Config) return node;
    queue.push(...(feeders.get(id) ?? []));
  }
  return undefined;
}

export function sourceNodeReferenceImages(node: CanvasNode | undefined): ReferenceImage[] {
  const content = text(node?.metadata?.content);
  if (!node || node.type !== NodeType.Image || !content) return [];
  return [
    {
      id: node.id,
      name: `${node.title || node.id}.png`,
      type: text(node.metadata.mimeType) || 'image/png',
      dataUrl: content,
      storageKey: text(node.metadata.storageKey) || undefined,
    },
  ];
}

export function isAudioFile(file: { type?: string; name?: string }): boolean {
  const name = (file.name ?? '').toLowerCase();
  return (file.type ?? '').startsWith('audio/') || name.endsWith('.mp3') || name.endsWith('.wav');
}

export function imageExtension(value: string): string {
  const m = /^(?:data:)?image\/([a-z0-9.+-]+)/i.exec(value);
  return m ? m[1] : 'png';
}

export function audioExtension(mime: string): string {
  for (const ext of ['wav', 'opus', 'aac', 'flac', 'pcm']) if (mime.includes(ext)) return ext;
  return 'mp3';
}

export interface AngleSettings {
  horizontalAngle: number;
  pitchAngle: number;
  cameraDistance: number;
  wideAngle: boolean;
}

export function buildAngleLabel(angle: AngleSettings): string {
  const h = angle.horizontalAngle;
  const v = angle.pitchAngle;
  const horizontal = h === 0 ? '正面视角' : h > 0 ? `向右旋转 ${h} 度` : `向左旋转 ${Math.abs(h)} 度`;
  const vertical = v === 0 ? '水平视角' : v > 0 ? `俯视 ${v} 度` : `仰视 ${Math.abs(v)} 度`;
  const lens = angle.wideAngle ? '广角' : '标准';
  return `AI 多角度：${horizontal}，${vertical}，镜头距离 ${angle.cameraDistance.toFixed(1)}，${lens}镜头`;
}

const ANGLE_PROMPT =
  '请从新的机位重新生成同一主体的画面，保持主体、配色、材质和画风一致，真实地改变观察角度，而不是简单地对原图做透视变形。';

export function buildAnglePrompt(angle: AngleSettings): string {
  return `${ANGLE_PROMPT}${buildAngleLabel(angle)}。`;
}
