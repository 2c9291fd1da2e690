// Voices, formats and speeds of speech generation, and the rules that keep stored audio
// settings valid. The speech adapter, the model call scripts and the settings panels read them.
import { findModel, type AiConfig } from './model_config';

export interface AudioOption {
  value: string;
  label: string;
}

export const VOICES: AudioOption[] = [
  { value: 'alloy', label: 'Alloy' },
  { value: 'ash', label: 'Ash' },
  { value: 'ballad', label: 'Ballad' },
  { value: 'coral', label: 'Coral' },
  { value: 'echo', label: 'Echo' },
  { value: 'fable', label: 'Fable' },
  { value: 'nova', label: 'Nova' },
  { value: 'onyx', label: 'Onyx' },
  { value: 'sage', label: 'Sage' },
  { value: 'shimmer', label: 'Shimmer' },
  { value: 'verse', label: 'Verse' },
  { value: 'marin', label: 'Marin' },
  { value: 'cedar', label: 'Cedar' },
];

export const AUDIO_FORMATS: (AudioOption & { mime: string })[] = [
  { value: 'mp3', label: 'MP3', mime: 'audio/mpeg' },
  { value: 'wav', label: 'WAV', mime: 'audio/wav' },
  { value: 'opus', label: 'Opus', mime: 'audio/opus' },
  { value: 'aac', label: 'AAC', mime: 'audio/aac' },
  { value: 'flac', label: 'FLAC', mime: 'audio/flac' },
  { value: 'pcm', label: 'PCM', mime: 'audio/pcm' },
];

const VOICE_ID = /^[A-Za-z0-9_.:-]{1,128}$/;

export function normalizeVoice(value: unknown): string {
  const v = typeof value === 'string' ? value.trim() : '';
  return VOICE_ID.test(v) ? v : 'alloy';
}

export function normalizeAudioFormat(value: unknown): string {
  const v = typeof value === 'string' ? value : '';
  return AUDIO_FORMATS.some((f) => f.value === v) ? v : 'mp3';
}

export function normalizeSpeed(value: unknown): string {
  const text = typeof value === 'string' ? value.trim() : typeof value === 'number' ? String(value) : '';
  const n = text === '' ? NaN : Number(text);
  if (!Number.isFinite(n)) return '1';
  return String(Math.min(4, Math.max(0.25, Math.round(n * 100) / 100)));
}

export function voiceLabel(value: unknown): string {
  const v = normalizeVoice(value);
  return VOICES.find((o) => o.value === v)?.label ?? v;
}

// The standard voices mean nothing to a model with voices of its own: the service maps them to
// the first or the last of the model's voices, so that is the voice a run uses and shows. Other
// voice ids (cloned voices, say) are sent as they are.
const FIRST_VOICE = new Set(['', 'alloy', 'coral', 'fable', 'marin', 'nova', 'sage', 'shimmer']);
const LAST_VOICE = new Set(['ash', 'ballad', 'cedar', 'echo', 'onyx', 'verse']);

export function voiceSent(value: unknown, modelVoices: readonly AudioOption[]): string {
  const raw = typeof value === 'string' ? value.trim() : '';
  const voice = normalizeVoice(value);
  if (!modelVoices.length) return voice;
  const lower = (VOICE_ID.test(raw) ? raw : '').toLowerCase();
  if (FIRST_VOICE.has(lower)) return modelVoices[0].value;
  if (LAST_VOICE.has(lower)) return modelVoices[modelVoices.length - 1].value;
  return voice;
}

export function formatLabel(value: unknown): string {
  const v = normalizeAudioFormat(value);
  return AUDIO_FORMATS.find((o) => o.value === v)?.label ?? v;
}

export function speedLabel(value: unknown): string {
  return `${normalizeSpeed(value)}x`;
}

export function audioMimeType(format: unknown): string {
  return AUDIO_FORMATS.find((f) => f.value === format)?.mime ?? 'audio/mpeg';
}

// The voices a speech model lists of its own in the catalogue; none for most models.
export function modelVoices(config: Partial<AiConfig>, modelRef: string): AudioOption[] {
  if (!Array.isArray(config.channels)) return [];
  const listed = findModel(config as AiConfig, modelRef)?.model.limits?.voices;
  if (!Array.isArray(listed)) return [];
  return listed.flatMap((v: unknown) => {
    const r = v && typeof v === 'object' ? (v as Record<string, unknown>) : null;
    return r && typeof r.id === 'string' && r.id
      ? [{ value: r.id, label: typeof r.label === 'string' && r.label ? r.label : r.id }]
      : [];
  });
}
