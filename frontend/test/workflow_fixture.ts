// A canvas builder for the workflow engine's tests, and a small reader of node generation rules
// (inputs in connection order, groups by place, card pictures, spec prompts and parameters)
// standing in for the node generation context.
import type { CanvasNode, Connection, GenerationMode } from '../src/canvas/types';
import { loadConfig, PLATFORM_CHANNEL_ID, PLATFORM_BASE_URL, type AiConfig } from '../src/generation/model_config';
import type { GenerationInput, GenerationReader } from '../src/workflow';

export function node(
  id: string,
  type: string,
  metadata: Record<string, unknown> = {},
  position = { x: 0, y: 0 },
): CanvasNode {
  return { id, type, title: `T-${id}`, position, width: 340, height: 240, metadata };
}

export const link = (from: string, to: string, id = `${from}>${to}`): Connection => ({
  id,
  fromNodeId: from,
  toNodeId: to,
});

const text = (v: unknown) => (typeof v === 'string' ? v : '');
const CARDS = new Set(['character', 'scene', 'prop']);
const DEFAULTS: Record<GenerationMode, Record<string, unknown>> = {
  image: { mode: 'image', size: '1:1', quality: 'auto', background: '', count: 1 },
  text: { mode: 'text', reasoningEffort: 'auto' },
  video: { mode: 'video', size: '16:9', seconds: '6', vscene: 'auto', vquality: '720', count: 1 },
  audio: { mode: 'audio', audioVoice: 'alloy', audioFormat: 'mp3', audioSpeed: '1' },
};

function itemOf(n: CanvasNode): GenerationInput | undefined {
  const m = n.metadata;
  const content = text(m.content);
  const storageKey = text(m.storageKey) || undefined;
  if (n.type === 'image' && content) return { nodeId: n.id, type: 'image', image: { dataUrl: content, storageKey } };
  if (n.type === 'video' && content) return { nodeId: n.id, type: 'video', video: { url: content, storageKey } };
  if (n.type === 'audio' && content) return { nodeId: n.id, type: 'audio', audio: { url: content, storageKey } };
  const t = n.type === 'text' ? content || text(m.prompt) : text(m.prompt);
  return t ? { nodeId: n.id, type: 'text', text: t } : undefined;
}

export const reader: GenerationReader = {
  buildNodeGenerationInputs(nodeId, nodes, connections) {
    const byId = new Map(nodes.map((n) => [n.id, n]));
    const out: GenerationInput[] = [];
    const seen = new Set<string>();
    const take = (n: CanvasNode) => {
      if (seen.has(n.id)) return;
      const item = itemOf(n);
      if (!item) return;
      seen.add(n.id);
      out.push(item);
    };
    for (const c of connections) {
      if (c.toNodeId !== nodeId) continue;
      const from = byId.get(c.fromNodeId);
      if (!from) continue;
      if (from.type === 'group')
        nodes
          .filter((n) => n.metadata.groupId === from.id && n.id !== nodeId)
          .sort((a, b) => a.position.y - b.position.y || a.position.x - b.position.x)
          .forEach(take);
      else if (!CARDS.has(from.type)) take(from);
    }
    for (const c of connections) {
      const card = byId.get(c.fromNodeId);
      if (c.toNodeId !== nodeId || !card || !CARDS.has(card.type)) continue;
      const keys = [text(card.metadata.content), ...((card.metadata.refImageKeys as string[]) ?? [])].filter(Boolean);
      keys.forEach((k, i) => out.push({ nodeId: `${card.id}-ref-${i}`, type: 'image', image: { storageKey: k } }));
    }
    return out;
  },
  buildNodeGenerationContext(nodeId, nodes, connections, prompt) {
    const texts = this.buildNodeGenerationInputs(nodeId, nodes, connections)
      .filter((i) => i.type === 'text')
      .map((i) => i.text);
    return { prompt: texts.length ? `${prompt}\n\n${texts.join('\n\n')}` : prompt };
  },
  hasGenerationSpec: (n) => n.metadata.generation !== undefined && n.metadata.generation !== null,
  generationModeOf(n) {
    if (n.type === 'image' || n.type === 'video' || n.type === 'audio' || n.type === 'text') return n.type;
    const m = n.metadata.generationMode;
    return m === 'video' || m === 'audio' || m === 'text' ? m : 'image';
  },
  generationPromptOf: (n) => text(n.metadata.generation?.prompt) || text(n.metadata.prompt),
  effectiveGenerationParams(n, { generationDefaults }) {
    const mode = this.generationModeOf(n);
    const base = { ...(generationDefaults?.[mode] ?? DEFAULTS[mode]) };
    if (mode === 'video' && base.size === undefined) base.size = '16:9';
    base.mode = mode;
    return { ...base, ...(n.metadata.generation?.paramsOverride ?? {}) };
  },
};

// A configuration with the platform's models and one other channel.
export function platformConfig(over: Record<string, unknown> = {}): AiConfig {
  return loadConfig({
    channels: [
      {
        id: PLATFORM_CHANNEL_ID,
        name: '平台',
        baseUrl: PLATFORM_BASE_URL,
        models: [
          { name: 'img-1', capability: 'image' },
          { name: 'img-2', capability: 'image' },
          { name: 'img::raw', capability: 'image', limits: { no_seed: true } },
          { name: 'vid-1', capability: 'video' },
          { name: 'txt-1', capability: 'text' },
          { name: 'tts-1', capability: 'audio' },
        ],
      },
      {
        id: 'mine',
        name: '自己的渠道',
        baseUrl: 'http://127.0.0.1:9/v1',
        apiKey: 'k',
        models: [{ name: 'own-image', capability: 'image' }],
      },
    ],
    imageModel: `${PLATFORM_CHANNEL_ID}::img-1`,
    videoModel: `${PLATFORM_CHANNEL_ID}::vid-1`,
    textModel: `${PLATFORM_CHANNEL_ID}::txt-1`,
    audioModel: `${PLATFORM_CHANNEL_ID}::tts-1`,
    ...over,
  });
}

export const env = (over: Record<string, unknown> = {}, generationDefaults?: Record<string, unknown>) => ({
  config: platformConfig(over),
  generation: reader,
  generationDefaults,
});
