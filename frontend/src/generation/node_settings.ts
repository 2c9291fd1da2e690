// A node's generation settings: its own choices over the model configuration, the model
// resolved for its mode.
import { isRecord } from '../util/read';
import type { CanvasNode, GenerationMode } from '../canvas/types';
import { defaultConfig, resolveModelForCapability, type AiConfig, type Capability } from './model_config';

export interface GenerationConfig extends AiConfig {
  seed?: unknown;
  seedLocked?: unknown;
  negativePrompt?: unknown;
}

type Source = Record<string, unknown>;

// A count as typed (text) or stored (number); any other value counts as not given.
function countText(v: unknown): string {
  return typeof v === 'number' || typeof v === 'string' ? String(v) : '';
}

// Empty texts count as not set unless `emptyCounts`.
function pick(source: Source, config: Source, key: string, configKey: string, fallback: unknown, emptyCounts = false) {
  const set = (v: unknown) => v !== undefined && v !== null && (emptyCounts || v !== '');
  if (set(source[key])) return source[key];
  if (set(config[configKey])) return config[configKey];
  return fallback;
}

const CAPABILITY: Record<GenerationMode, Capability> = { image: 'image', video: 'video', audio: 'audio', text: 'text' };

export function buildGenerationConfig(
  config: AiConfig,
  node: CanvasNode,
  mode: GenerationMode,
  overrides?: Record<string, unknown>,
): GenerationConfig {
  const source: Source = overrides ?? (isRecord(node.metadata) ? node.metadata : {});
  const cfg = config as unknown as Source;
  const builtin = defaultConfig() as unknown as Source;
  const out: Source = { ...config };
  const candidate = typeof source.model === 'string' && source.model ? source.model : undefined;
  out.model = resolveModelForCapability(config, candidate, CAPABILITY[mode] ?? 'image');
  for (const key of [
    'reasoningEffort',
    'quality',
    'size',
    'vquality',
    'audioVoice',
    'audioFormat',
    'audioSpeed',
    'audioInstructions',
  ])
    out[key] = pick(source, cfg, key, key, builtin[key]);
  out.background = pick(source, cfg, 'background', 'background', builtin.background, true);
  const renamed: [string, string][] = [
    ['videoSeconds', 'seconds'],
    ['videoScene', 'vscene'],
    ['videoGenerateAudio', 'generateAudio'],
    ['videoWatermark', 'watermark'],
  ];
  for (const [target, from] of renamed)
    out[target] = pick({ [target]: source[from] }, cfg, target, target, builtin[target]);
  for (const key of ['seed', 'seedLocked', 'negativePrompt']) {
    const v = pick(source, cfg, key, key, undefined, true);
    if (v !== undefined) out[key] = v;
  }
  const sourceCount = countText(source.count);
  const configCount = mode === 'image' && cfg.canvasImageCountV2 ? countText(cfg.canvasImageCountV2) : '';
  out.count = sourceCount || configCount || (cfg.count ? countText(cfg.count) : '') || countText(builtin.count);
  return out as unknown as GenerationConfig;
}
