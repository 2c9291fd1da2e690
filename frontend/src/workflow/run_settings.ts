// The settings a unit's run uses, after every fallback: the node's own or generation parameters,
// then the model configuration, then the built-in defaults; the model as the reference it
// resolves to. Reuse keys and background steps both read them, so neither sees less than the run.
import { buildGenerationConfig, type GenerationConfig } from '../generation/node_settings';
import type { CanvasDocument, CanvasNode, GenerationMode } from '../canvas/types';
import type { AiConfig } from '../generation/model_config';
import { seedIfLocked } from '../storage/helpers';
import type { GenerationReader } from './generation_reader';
import { nodeGeneration } from './node_generation';
import { meta } from '../canvas/nodes/read';

export interface RunEnv {
  generationDefaults?: CanvasDocument['generationDefaults'];
  // the effective model configuration
  config: AiConfig;
  // the node generation rules; the generation context's own by default
  generation?: GenerationReader;
}

export const readerOf = (env: Pick<RunEnv, 'generation'>): GenerationReader => env.generation ?? nodeGeneration;

export interface RunSettings {
  mode: GenerationMode;
  // the model reference the run resolves to ("channel::name"); empty when none resolves
  model: string;
  settings: GenerationConfig;
}

const MODES = new Set<unknown>(['image', 'video', 'audio', 'text']);

// A node with a generation spec runs on its effective generation parameters; any other node
// (config nodes, empty media fed by inputs) on its own metadata.
export function runSettingsOf(node: CanvasNode, env: RunEnv): RunSettings {
  const g = readerOf(env);
  const params = g.hasGenerationSpec(node)
    ? g.effectiveGenerationParams(node, { generationDefaults: env.generationDefaults })
    : undefined;
  const mode = (MODES.has(params?.mode) ? params!.mode : g.generationModeOf(node)) as GenerationMode;
  const settings = buildGenerationConfig(env.config, node, mode, params ?? meta(node));
  return { mode, model: typeof settings.model === 'string' ? settings.model : '', settings };
}

// Which settings each mode's run reads.
const MODE_FIELDS: Record<GenerationMode, readonly string[]> = {
  image: ['size', 'quality', 'background', 'count', 'negativePrompt', 'systemPrompt'],
  video: [
    'size',
    'videoSeconds',
    'videoScene',
    'vquality',
    'videoGenerateAudio',
    'videoWatermark',
    'count',
    'negativePrompt',
  ],
  audio: ['audioVoice', 'audioFormat', 'audioSpeed', 'audioInstructions'],
  text: ['reasoningEffort', 'count', 'systemPrompt'],
};

const SEEDED = new Set<GenerationMode>(['image', 'video']);

// The settings of a run as one record: its mode, model and every field the mode reads; a seed
// only when it is locked, as only then does it reach the provider.
export function runParams(run: RunSettings): Record<string, unknown> {
  const s = run.settings as unknown as Record<string, unknown>;
  const out: Record<string, unknown> = { mode: run.mode, model: run.model };
  for (const key of MODE_FIELDS[run.mode]) out[key] = s[key];
  if (SEEDED.has(run.mode)) out.seed = seedIfLocked(run.settings);
  return out;
}
