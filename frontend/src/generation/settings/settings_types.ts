// What the settings panels edit: the AI configuration's generation fields with a node's own
// parameters laid over them, and changes as (field, value) pairs.
import type { AiConfig } from '../model_config';

export type SettingsConfig = AiConfig & { seed?: unknown; seedLocked?: unknown; negativePrompt?: unknown };

// A model's limits record as loomhall or the channel gives it.
export type Limits = Record<string, unknown>;

export type SettingChange = [field: string, value: string];

export type SettingsChangeHandler = (field: string, value: string) => void;
