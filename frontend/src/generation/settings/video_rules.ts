// Video settings: resolution, ratio, length and reference use as a model's limits allow them,
// the corrections that keep stored settings allowed, and the one-line summary.
import {
  clampDuration,
  flagValue,
  nearestRatio,
  parseRatio,
  parseVideoPixels,
  ratioPixelSize,
  resolutionLabel,
  resolutionOptions,
  SEEDANCE_RATIOS,
} from '../video_options';
import { listedRatios } from './image_rules';
import type { Limits, SettingChange, SettingsConfig } from './settings_types';

export const RATIO_LABELS: Record<string, string> = {
  '16:9': '16:9 横屏',
  '9:16': '9:16 竖屏',
  '1:1': '1:1 方形',
  '4:3': '横屏 4:3',
  '3:4': '竖屏 3:4',
  '3:2': '横屏 3:2',
  '2:3': '竖屏 2:3',
  '21:9': '宽银幕 21:9',
};

export const DEFAULT_RATIOS = ['16:9', '9:16', '1:1', '4:3', '3:4'];
export const SIZING_NONE_NOTE = '该模型画面比例由模型自动决定,无需设置。';
export const ADAPTIVE_HINT = '跟随参考图';
export const AUTO_RATIO_HINT = '不指定';
export const FLF2V_HINT = '需连入 2 张图:按连线顺序,第 1 张作首帧,第 2 张作尾帧。';

export const SCENES: { value: string; label: string }[] = [
  { value: 't2v', label: '纯文生' },
  { value: 'i2v', label: '作为首帧' },
  { value: 'flf2v', label: '首尾帧' },
  { value: 'r2v', label: '作为参考' },
];

// The stored `vquality` as a resolution value without "p".
export function readResolution(vquality: unknown): string {
  const v = typeof vquality === 'string' ? vquality.trim() : typeof vquality === 'number' ? String(vquality) : '';
  if (v === '480p' || v === 'low') return '480';
  if (v === '720p' || v === 'auto' || v === 'high' || v === 'medium') return '720';
  return v.replace(/p$/, '') || '720';
}

export function ratioOptions(limits: Limits | undefined): { value: string; label: string; hint?: string }[] {
  const listed = listedRatios(limits);
  const numeric = (listed ?? DEFAULT_RATIOS).filter((r) => r !== 'adaptive');
  const out: { value: string; label: string; hint?: string }[] = numeric.map((r) => ({
    value: r,
    label: RATIO_LABELS[r] ?? r,
  }));
  if (listed?.includes('adaptive')) out.push({ value: 'adaptive', label: '自适应', hint: ADAPTIVE_HINT });
  out.push({ value: 'auto', label: '自动', hint: AUTO_RATIO_HINT });
  return out;
}

// The ratio a stored size shows as: a pixel size near a common ratio is that ratio.
export function shownRatio(size: unknown): string {
  const s = typeof size === 'string' ? size.trim() : '';
  const px = parseVideoPixels(s);
  if (!px) return s;
  const [w, h] = px;
  const near = (ratios: string[], within: number) => {
    const r = nearestRatio(w, h, ratios);
    const [a, b] = parseRatio(r)!;
    return Math.abs(w / h - a / b) <= within ? r : undefined;
  };
  return near(['21:9', '16:9', '9:16', '1:1', '4:3', '3:4'], 0.12) ?? near(['3:2', '2:3'], 0.05) ?? s;
}

export function resolutionBase(resolution: string): number {
  const r = resolution.toLowerCase();
  if (r === '2k') return 1440;
  if (r === '4k') return 2160;
  const n = Number(r);
  return n > 0 ? n : 720;
}

// What `size` holds for a ratio picked at a resolution; "auto" and "adaptive" stay themselves.
export function sizeForRatio(ratio: string, resolution: string): string {
  if (ratio === 'auto' || ratio === 'adaptive') return ratio;
  return ratioPixelSize(ratio, resolutionBase(resolution));
}

export function sceneOptions(limits: Limits | undefined): { value: string; label: string }[] {
  const listed = Array.isArray(limits?.scenes) ? (limits.scenes as unknown[]) : [];
  return [{ value: 'auto', label: '自动' }, ...SCENES.filter((s) => listed.includes(s.value))];
}

export function hasRatio(size: unknown): boolean {
  const s = typeof size === 'string' ? size.trim() : '';
  return s !== '' && s !== 'auto' && s !== 'adaptive';
}

// Changes that bring the stored video settings within a model's limits; none without limits.
export function videoCorrections(config: SettingsConfig, limits: Limits | undefined): SettingChange[] {
  if (!limits) return [];
  const out: SettingChange[] = [];
  const options = resolutionOptions(limits);
  const resolution = readResolution(config.vquality);
  if (Array.isArray(limits.resolutions) && !options.some((o) => o.value === resolution)) {
    const first = options[0].value;
    out.push(['vquality', first]);
    if (hasRatio(config.size)) out.push(['size', sizeForRatio(shownRatio(config.size), first)]);
  }
  const seconds = String(clampDuration(config.videoSeconds, limits));
  if (seconds !== String(config.videoSeconds ?? '')) out.push(['videoSeconds', seconds]);
  const ratios = listedRatios(limits);
  const size = typeof config.size === 'string' ? config.size.trim() : '';
  if (ratios && size !== 'auto' && size !== '' && !ratios.includes(shownRatio(size))) out.push(['size', 'auto']);
  if (!sceneOptions(limits).some((s) => s.value === config.videoScene)) out.push(['videoScene', 'auto']);
  return out;
}

const PIXEL_LABELS: Record<string, string> = {
  '1280x720': '横屏',
  '720x1280': '竖屏',
  '1024x1024': '方形',
  '1792x1024': '宽屏',
  '1024x1792': '长图',
};

export function videoSizeLabel(size: unknown): string {
  let s = typeof size === 'string' ? size.trim() : '';
  if (s === 'auto' || s === 'adaptive') return '自适应';
  const ark = SEEDANCE_RATIOS.find((r) => r.value === s);
  if (ark) return ark.label;
  if (parseRatio(s)) s = ['9:16', '2:3', '3:4'].includes(s) ? '720x1280' : '1280x720';
  return PIXEL_LABELS[s] ?? s;
}

export function videoSecondsLabel(seconds: unknown): string {
  const s = typeof seconds === 'string' ? seconds.trim() : typeof seconds === 'number' ? String(seconds) : '';
  if (s === '-1') return '智能';
  return `${s || '6'}s`;
}

export function videoSummary(config: SettingsConfig): string {
  return [
    resolutionLabel(readResolution(config.vquality)),
    videoSizeLabel(config.size),
    videoSecondsLabel(config.videoSeconds),
  ].join(' · ');
}

// Ark channels: the resolution, ratio and length as that family reads them.
export function arkResolutions(limits: Limits | undefined): string[] {
  const listed = Array.isArray(limits?.resolutions) ? (limits.resolutions as unknown[]) : [];
  const all = ['480p', '720p', '1080p'];
  const kept = all.filter((r) => listed.includes(r));
  return listed.length ? kept : all;
}

export function arkRatios(limits: Limits | undefined): { value: string; label: string }[] {
  const listed = listedRatios(limits);
  return SEEDANCE_RATIOS.filter((r) => r.value === 'adaptive' || !listed || listed.includes(r.value));
}

export function arkDurations(limits: Limits | undefined): { value: number; label: string }[] {
  const min = typeof limits?.min_seconds === 'number' ? limits.min_seconds : -1;
  const max = typeof limits?.max_seconds === 'number' ? limits.max_seconds : 15;
  return [-1, 4, 5, 6, 8, 10, 12, 15]
    .filter((d) => d >= min && d <= max)
    .map((d) => ({ value: d, label: d === -1 ? '智能' : `${d}s` }));
}

export function arkMaxSeconds(limits: Limits | undefined): number {
  return typeof limits?.max_seconds === 'number' ? limits.max_seconds : 15;
}

export function generatesAudio(config: SettingsConfig): boolean {
  return flagValue(config.videoGenerateAudio, true);
}

export function hasWatermark(config: SettingsConfig): boolean {
  return config.videoWatermark === 'true';
}
