// Voices, formats and speeds of speech, and the rules that keep stored settings valid.

export const VOICES: readonly { value: string; label: string }[] = [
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

export const AUDIO_FORMATS: readonly { value: string; label: string; mime: string }[] = [
  { value: 'mp3', label: 'MP3', mime: 'audio/mpeg' },
  { value: 'wav', label: 'WAV', mime: 'audio/wav' },
  { value: 'opus', label: 'Opus', mime: 'audio/opus' },
  { value: 'aac', label: 'AAC', mime: 'audio/aac' },
  { value: 'flac', label: 'FLAC', mime: 'audio/flac' },
  { value: 'pcm', label: 'PCM', mime: 'audio/pcm' },
];

// Voices outside the table are allowed, as long as they look like a voice name.
export function normalizeVoice(voice: unknown): string {
  const v = typeof voice === 'string' ? voice.trim() : '';
  return /^[A-Za-z0-9_.:-]{1,128}$/.test(v) ? v : 'alloy';
}

export function normalizeAudioFormat(format: unknown): string {
  const f = typeof format === 'string' ? format : '';
  return AUDIO_FORMATS.some((x) => x.value === f) ? f : 'mp3';
}

export function normalizeSpeed(speed: unknown): string {
  const text = typeof speed === 'number' ? String(speed) : typeof speed === 'string' ? speed.trim() : '';
  const n = text ? Number(text) : NaN;
  if (!Number.isFinite(n)) return '1';
  const clamped = Math.min(4, Math.max(0.25, Math.round(n * 100) / 100));
  return String(clamped);
}

export function audioMimeType(format: unknown): string {
  return AUDIO_FORMATS.find((x) => x.value === format)?.mime ?? 'audio/mpeg';
}

export function voiceLabel(voice: unknown): string {
  const v = normalizeVoice(voice);
  return VOICES.find((x) => x.value === v)?.label ?? v;
}

export function formatLabel(format: unknown): string {
  const f = normalizeAudioFormat(format);
  return AUDIO_FORMATS.find((x) => x.value === f)?.label ?? f;
}

export function speedLabel(speed: unknown): string {
  return `${normalizeSpeed(speed)}x`;
}
