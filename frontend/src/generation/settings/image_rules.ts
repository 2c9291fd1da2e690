// Image settings: the options a model's limits allow, custom sizes and the corrections that keep
// stored settings within those limits.
import { sentImageSize } from '../providers/image_size';
import { modelLimits } from '../model_config';
import { type Limits, type SettingsConfig, type SettingChange } from './settings_types';
import { scalarText as textOf } from '../../util/read';

export const DEFAULT_MAX_COUNT = 15;
export const DEFAULT_QUICK_COUNT = 10;
export const SIZE_FLOOR = 655360;
export const SIZE_CEILING = 8294400;

// The highest size tier of a model; no limits at all means no cap.
export function tierCap(limits: Limits | undefined): number {
  if (!limits) return Infinity;
  const r = limits.max_res;
  return r === '1k' ? 1 : r === '2k' ? 2 : 4;
}

export interface QualityOption {
  value: string;
  label: string;
  tier: number;
}

export const QUALITY_OPTIONS: QualityOption[] = [
  { value: 'auto', label: '自动', tier: 1 },
  { value: 'high', label: '高', tier: 4 },
  { value: 'medium', label: '中', tier: 2 },
  { value: 'low', label: '低', tier: 1 },
];

export function qualityOptions(limits: Limits | undefined): QualityOption[] {
  const cap = tierCap(limits);
  return QUALITY_OPTIONS.filter((q) => q.tier <= cap);
}

export interface SizePreset {
  value: string;
  label: string;
  // What `size` holds when the preset is chosen.
  stored: string;
  pixels: string;
  tier: number;
}

const ratioPreset = (ratio: string, pixels: string): SizePreset => ({
  value: ratio,
  label: ratio,
  stored: ratio,
  pixels,
  tier: 1,
});
const tierPreset = (ratio: string, tier: 2 | 4, pixels: string): SizePreset => ({
  value: `${ratio}-${tier}k`,
  label: `${ratio}(${tier}k)`,
  stored: pixels,
  pixels,
  tier,
});

export const AUTO_SIZE: SizePreset = { value: 'auto', label: '自动', stored: 'auto', pixels: '', tier: 0 };

export const SIZE_PRESETS: SizePreset[] = [
  ratioPreset('1:1', '1024x1024'),
  ratioPreset('3:2', '1536x1024'),
  ratioPreset('2:3', '1024x1536'),
  ratioPreset('4:3', '1360x1024'),
  ratioPreset('3:4', '1024x1360'),
  ratioPreset('16:9', '1824x1024'),
  ratioPreset('9:16', '1024x1824'),
  tierPreset('1:1', 2, '2048x2048'),
  tierPreset('16:9', 2, '2048x1152'),
  tierPreset('9:16', 2, '1152x2048'),
  tierPreset('16:9', 4, '3840x2160'),
  tierPreset('9:16', 4, '2160x3840'),
  AUTO_SIZE,
];

// The model's ratios, "auto" entries left out; undefined when it lists none.
export function listedRatios(limits: Limits | undefined): string[] | undefined {
  const list = limits?.aspect_ratios;
  if (!Array.isArray(list)) return undefined;
  return list.filter((r): r is string => typeof r === 'string' && r !== 'auto');
}

export function presetAllowed(preset: SizePreset, limits: Limits | undefined): boolean {
  if (preset === AUTO_SIZE) return true;
  if (preset.tier > tierCap(limits)) return false;
  const ratios = listedRatios(limits);
  return !ratios || ratios.includes(preset.value.replace(/-[24]k$/, ''));
}

export function sizePresets(limits: Limits | undefined): SizePreset[] {
  return SIZE_PRESETS.filter((p) => presetAllowed(p, limits));
}

export function selectedPreset(size: unknown): SizePreset | undefined {
  return SIZE_PRESETS.find((p) => p.stored === size || p.value === size);
}

export function parsePixels(size: unknown): [number, number] | undefined {
  const m = typeof size === 'string' ? /^\s*(\d+)\s*[xX×]\s*(\d+)\s*$/.exec(size) : null;
  if (!m) return undefined;
  const w = Number(m[1]);
  const h = Number(m[2]);
  return w > 0 && h > 0 ? [w, h] : undefined;
}

// The usable total-pixel range of a model, when it states one.
export function pixelRange(limits: Limits | undefined): [number, number] | undefined {
  const r = limits?.px_range;
  if (!Array.isArray(r) || r.length !== 2 || typeof r[0] !== 'number' || typeof r[1] !== 'number') return undefined;
  return [Math.max(r[0], SIZE_FLOOR), Math.min(r[1], SIZE_CEILING)];
}

export function pixelRangeNote([lo, hi]: [number, number]): string {
  const a = Math.round(Math.sqrt(lo));
  const b = Math.round(Math.sqrt(hi));
  return `该模型的总像素范围约为 ${a}×${a} 到 ${b}×${b},超出会自动调整`;
}

// Scales a size into [lo, hi] keeping its ratio: up to multiples of 16 from below, down from
// above, never under 16.
export function fitToRange(w: number, h: number, [lo, hi]: [number, number]): [number, number] {
  const area = w * h;
  if (area >= lo && area <= hi) return [w, h];
  const below = area < lo;
  const scale = Math.sqrt((below ? lo : hi) / area);
  const side = (v: number) => Math.max(16, (below ? Math.ceil(v / 16) : Math.floor(v / 16)) * 16);
  return [side(w * scale), side(h * scale)];
}

export const align16 = (v: number) => Math.ceil(v / 16) * 16;

// The width and height the custom inputs show.
export function customPixels(size: unknown): [number, number] {
  return parsePixels(size) ?? parsePixels(selectedPreset(size)?.pixels) ?? [1024, 1024];
}

// A side typed into a custom input, on leaving it: a whole number of at least 1 (else the
// current value, else 1024), aligned when asked, the other side kept, fitted into the range.
export function customSize(
  size: unknown,
  side: 'width' | 'height',
  typed: string,
  align: boolean,
  range: [number, number] | undefined,
): string {
  const [w, h] = customPixels(size);
  const current = side === 'width' ? w : h;
  const n = Number(typed.trim());
  let v = typed.trim() !== '' && Number.isInteger(n) && n >= 1 ? n : current || 1024;
  if (align) v = align16(v);
  let next: [number, number] = side === 'width' ? [v, h] : [w, v];
  if (range) next = fitToRange(next[0], next[1], range);
  return `${next[0]}x${next[1]}`;
}

// Most images per request: the model's `max_n` within the panel's maximum.
export function mostImages(limits: Limits | undefined, maxCount = DEFAULT_MAX_COUNT): number {
  const n = limits?.max_n;
  return typeof n === 'number' && n >= 1 ? Math.min(Math.floor(n), maxCount) : maxCount;
}

export function shownCount(count: unknown, most: number): number {
  const n = Math.trunc(Math.abs(Number(count)));
  return Number.isFinite(n) ? Math.min(Math.max(n, 1), most) : 1;
}

export function canBeTransparent(limits: Limits | undefined): boolean {
  return !limits || !!limits.transparent;
}

// Changes that bring the stored image settings within a model's limits; none without limits.
export function imageCorrections(
  config: SettingsConfig,
  limits: Limits | undefined,
  maxCount = DEFAULT_MAX_COUNT,
): SettingChange[] {
  if (!limits) return [];
  const out: SettingChange[] = [];
  if (config.background === 'transparent' && !canBeTransparent(limits)) out.push(['background', '']);
  const most = mostImages(limits, maxCount);
  const count = Number(config.count);
  if (Number.isFinite(count) && Math.trunc(Math.abs(count)) > most) out.push(['count', String(most)]);
  const preset = selectedPreset(config.size);
  if (preset && !presetAllowed(preset, limits)) out.push(['size', 'auto']);
  const range = pixelRange(limits);
  const pixels = preset ? undefined : parsePixels(config.size);
  if (range && pixels) {
    const [w, h] = fitToRange(pixels[0], pixels[1], range);
    if (w !== pixels[0] || h !== pixels[1]) out.push(['size', `${w}x${h}`]);
  }
  if (!qualityOptions(limits).some((q) => q.value === config.quality)) out.push(['quality', 'auto']);
  return out;
}

export function qualityLabel(quality: unknown): string {
  return QUALITY_OPTIONS.find((q) => q.value === quality)?.label ?? textOf(quality);
}

// The limits of the image model the settings are for.
export function imageModelLimits(config: SettingsConfig, model?: string): Limits | undefined {
  return modelLimits(config, model || config.imageModel || config.model);
}

// The pixel size a run sends: the chosen size as asked for, raised to the model's least pixel
// count when it has fewer (`raised`); none when no size goes ("auto") or a run refuses the size.
export function sentPixelSize(
  config: SettingsConfig,
  limits: Limits | undefined,
): { size: string; raised: boolean } | undefined {
  let sized: { asked?: string; sent?: string };
  try {
    sized = sentImageSize(config.quality, config.size, limits?.min_px);
  } catch {
    return undefined;
  }
  const { asked, sent } = sized;
  return sent ? { size: sent, raised: sent !== asked } : undefined;
}

// The size a run sends when the model needs more pixels than the chosen size has; none when the
// size goes as chosen.
export function raisedImageSize(config: SettingsConfig, limits: Limits | undefined): string | undefined {
  const sent = sentPixelSize(config, limits);
  return sent?.raised ? sent.size : undefined;
}

export const SIZE_RAISED = (sent: string, minPx: unknown) => `所选模型至少需要 ${String(minPx)} 像素,将按 ${sent} 生成`;

export function imageSummary(config: SettingsConfig, model?: string): string {
  const raised = raisedImageSize(config, imageModelLimits(config, model));
  const size = raised ?? selectedPreset(config.size)?.label ?? textOf(config.size);
  return [qualityLabel(config.quality), size, `${shownCount(config.count, DEFAULT_MAX_COUNT)} 张`].join(' · ');
}
