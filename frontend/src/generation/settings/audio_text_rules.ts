// Audio and text settings: the options offered and the one-line summaries.
import { findModel, type Capability } from '../model_config';
import {
  formatLabel,
  modelVoices,
  speedLabel,
  VOICES,
  voiceLabel,
  voiceSent,
  type AudioOption,
} from '../audio_options';
import { type SettingsConfig } from './settings_types';
import { scalarText as textOf } from '../../util/read';

export const SPEED_PRESETS = ['0.75', '1', '1.25', '1.5'];

export const REASONING_EFFORTS: AudioOption[] = [
  { value: 'auto', label: '自动' },
  { value: 'low', label: '低' },
  { value: 'medium', label: '中' },
  { value: 'high', label: '高' },
  { value: 'xhigh', label: '极高' },
];

function modelOf(config: SettingsConfig, capability: Capability): string {
  const own = findModel(config, config.model);
  return own?.model.capability === capability ? config.model : config.audioModel;
}

// The audio model's own voices when it lists any, else the standard ones.
export function voiceOptions(config: SettingsConfig): AudioOption[] {
  const own = modelVoices(config, modelOf(config, 'audio'));
  return own.length ? own : VOICES;
}

// The voice a run sends for these settings, which is the one to show.
export function effectiveVoice(config: SettingsConfig): string {
  return voiceSent(config.audioVoice, modelVoices(config, modelOf(config, 'audio')));
}

export function audioSummary(config: SettingsConfig): string {
  const sent = effectiveVoice(config);
  const voice = voiceOptions(config).find((v) => v.value === sent)?.label ?? voiceLabel(sent);
  return [voice, formatLabel(config.audioFormat), speedLabel(config.audioSpeed)].join(' · ');
}

export function effortLabel(effort: unknown): string {
  return REASONING_EFFORTS.find((e) => e.value === effort)?.label ?? textOf(effort);
}

export function textSummary(config: SettingsConfig): string {
  return `推理 · ${effortLabel(config.reasoningEffort)}`;
}
