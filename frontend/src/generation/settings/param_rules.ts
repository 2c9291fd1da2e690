// Per-node parameters and the configuration view the settings panels edit.
import type { GenerationMode } from '../../canvas/types';
import { type SettingsConfig } from './settings_types';
import { scalarText as textOf } from '../../util/read';

export const SEED_MAX = 2147483647;

const SAME_NAME = [
  'reasoningEffort',
  'quality',
  'size',
  'background',
  'vquality',
  'audioVoice',
  'audioFormat',
  'audioSpeed',
  'audioInstructions',
  'seed',
  'seedLocked',
  'negativePrompt',
] as const;

const RENAMED: [param: string, field: string][] = [
  ['seconds', 'videoSeconds'],
  ['vscene', 'videoScene'],
  ['generateAudio', 'videoGenerateAudio'],
  ['watermark', 'videoWatermark'],
];

// The configuration with a node's own parameters laid over it, each only when defined.
export function toConfigView(config: SettingsConfig, params: Record<string, unknown> = {}): SettingsConfig {
  const out: Record<string, unknown> = { ...config };
  if (typeof params.model === 'string' && params.model) out.model = params.model;
  for (const key of SAME_NAME) if (params[key] !== undefined) out[key] = params[key];
  for (const [param, field] of RENAMED) if (params[param] !== undefined) out[field] = params[param];
  if (params.count !== undefined) {
    out.count = textOf(params.count);
    out.canvasImageCountV2 = textOf(params.count);
  }
  return out as unknown as SettingsConfig;
}

const VIDEO_FIELDS: Record<string, string> = Object.fromEntries(RENAMED.map(([p, f]) => [f, p]));

function seedValue(value: string): number | undefined {
  if (value === '') return undefined;
  const n = Math.trunc(Number(value));
  return Number.isFinite(n) ? Math.min(SEED_MAX, Math.max(0, n)) : 0;
}

// A panel change as a patch of per-node parameters; `undefined` removes a parameter.
export function toParamPatch(mode: GenerationMode, field: string, value: string): Record<string, unknown> {
  if (field === 'seed') return { seed: seedValue(value) };
  if (field === 'seedLocked') return { seedLocked: value === 'true' };
  if (field === 'negativePrompt') return { negativePrompt: value };
  if (mode === 'video') return { [VIDEO_FIELDS[field] ?? field]: value };
  if (mode === 'audio') {
    const kept = field === 'audioVoice' || field === 'audioFormat' || field === 'audioSpeed';
    return { [kept ? field : 'audioInstructions']: value };
  }
  if (mode === 'text') return { reasoningEffort: value };
  if (field === 'count') {
    const n = Number(value);
    return { count: value.trim() !== '' && Number.isFinite(n) ? n : 1 };
  }
  return { [field]: value };
}
