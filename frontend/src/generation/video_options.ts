// Video option tables and the value rules that adapt a user's settings to what models take;
// the video adapters and the video settings read them.
import { textOrNumber as str } from '../util/read';

export const SEEDANCE_RESOLUTIONS = [
  { value: '480p', label: '480p' },
  { value: '720p', label: '720p' },
  { value: '1080p', label: '1080p' },
] as const;

export const SEEDANCE_RATIOS = [
  { value: '16:9', label: '横屏' },
  { value: '9:16', label: '竖屏' },
  { value: '1:1', label: '方形' },
  { value: '4:3', label: '标准横屏' },
  { value: '3:4', label: '标准竖屏' },
  { value: '21:9', label: '宽银幕' },
  { value: 'adaptive', label: '自适应' },
] as const;

// -1: the model decides.
export const SEEDANCE_DURATIONS = [-1, 4, 5, 6, 8, 10, 12, 15] as const;

const MIB = 1024 * 1024;
export const SEEDANCE_REFERENCE_LIMITS = {
  images: 9,
  videos: 3,
  audios: 3,
  imageBytes: 30 * MIB,
  videoBytes: 200 * MIB,
  audioBytes: 15 * MIB,
} as const;

export const SEEDANCE_VIDEO_TYPES = ['video/mp4', 'video/quicktime'] as const;

export const SEEDANCE_SIZES: Record<string, Record<string, string>> = {
  '480p': {
    '16:9': '864x496',
    '4:3': '752x560',
    '1:1': '640x640',
    '3:4': '560x752',
    '9:16': '496x864',
    '21:9': '992x432',
  },
  '720p': {
    '16:9': '1280x720',
    '4:3': '1112x834',
    '1:1': '960x960',
    '3:4': '834x1112',
    '9:16': '720x1280',
    '21:9': '1470x630',
  },
  '1080p': {
    '16:9': '1920x1080',
    '4:3': '1664x1248',
    '1:1': '1440x1440',
    '3:4': '1248x1664',
    '9:16': '1080x1920',
    '21:9': '2206x946',
  },
};

export type Limits = Record<string, unknown>;

export function flagValue(text: unknown, fallback: boolean): boolean {
  if (typeof text === 'boolean') return text;
  const t = str(text).trim().toLowerCase();
  if (t === 'true') return true;
  if (t === 'false') return false;
  return fallback;
}

export function referenceLabel(kind: 'image' | 'video' | 'audio', index: number): string {
  const word = kind === 'image' ? '图片' : kind === 'video' ? '视频' : '音频';
  return `${word}${index + 1}`;
}

// Seconds as text: the whole number of seconds, 6 when unreadable or 0, within 1..20.
export function secondsText(videoSeconds: unknown): string {
  const n = Math.floor(Number(str(videoSeconds).trim() || NaN));
  const v = Number.isFinite(n) && n !== 0 ? n : 6;
  return String(Math.min(20, Math.max(1, v)));
}

function positiveIntegers(v: unknown): number[] {
  if (!Array.isArray(v)) return [];
  return v.map(Number).filter((n) => Number.isInteger(n) && n > 0);
}

function numberOr(v: unknown, fallback: number): number {
  const n = Number(v);
  return v !== undefined && v !== null && v !== '' && Number.isFinite(n) ? n : fallback;
}

export function freeDuration(limits: Limits | undefined): boolean {
  return positiveIntegers(limits?.durations).length === 0;
}

export function clampDuration(value: unknown, limits: Limits | undefined): number {
  const listed = positiveIntegers(limits?.durations);
  const n = Number(str(value).trim() || NaN);
  if (listed.length) return listed.includes(n) ? n : listed[0];
  const min = numberOr(limits?.min_seconds, 1);
  const max = numberOr(limits?.max_seconds, 20);
  if (!Number.isFinite(n)) return min;
  return Math.min(max, Math.max(min, n));
}

export function durationOptions(limits: Limits | undefined, model = ''): number[] {
  const listed = positiveIntegers(limits?.durations);
  if (listed.length) return [...new Set(listed)].sort((a, b) => a - b);
  const min = numberOr(limits?.min_seconds, 1);
  const max = numberOr(limits?.max_seconds, 20);
  const base = model.toLowerCase().includes('comfyh3')
    ? [1, 2, 3, 4, 5, 8, 10, 12, 15]
    : [4, 5, 6, 7, 8, 9, 10, 12, 16, 20];
  return [...new Set([...base, min, max])].filter((n) => n >= min && n <= max).sort((a, b) => a - b);
}

// The short edge a quality text names, or nothing.
export function qualityEdge(vquality: unknown): number | undefined {
  const t = str(vquality).trim().toLowerCase();
  if (!t) return undefined;
  if (t === 'low') return 480;
  if (t === 'auto' || t === 'medium' || t === 'high') return 720;
  if (t === '2k') return 1440;
  if (t === '4k') return 2160;
  const m = /^(\d+(?:\.\d+)?)p?$/.exec(t);
  if (m && Number(m[1]) > 0) return Number(m[1]);
  return undefined;
}

const QUALITY_WORDS = ['low', 'medium', 'high', 'auto', '2k', '4k'];

export function isQualityWord(vquality: unknown): boolean {
  return QUALITY_WORDS.includes(str(vquality).trim().toLowerCase());
}

export function resolutionName(vquality: unknown): string {
  const t = str(vquality).trim();
  const lower = t.toLowerCase();
  if (lower === 'low') return '480p';
  if (lower === 'auto' || lower === 'high' || lower === 'medium') return '720p';
  const bare = t.replace(/p$/i, '') || '720';
  return /^\d+$/.test(bare) ? `${bare}p` : bare.toLowerCase();
}

export function resolutionLabel(value: unknown): string {
  const t = str(value).trim();
  if (/^\d+$/.test(t)) return `${t}p`;
  if (/p$/i.test(t)) return t;
  return t.toUpperCase();
}

export function resolutionOptions(limits: Limits | undefined): { value: string; label: string }[] {
  const listed = Array.isArray(limits?.resolutions) ? limits.resolutions.map(str).filter(Boolean) : [];
  const values = listed.length ? listed : ['720p', '480p'];
  return values.map((v) => ({ value: v.replace(/p$/i, ''), label: resolutionLabel(v) }));
}

export const PIXEL_RATIOS = ['16:9', '9:16', '1:1', '4:3', '3:4', '3:2', '2:3', '21:9'];

// A ratio "a:b" of positive numbers.
export function parseRatio(ratio: unknown): [number, number] | undefined {
  const m = /^\s*(\d+(?:\.\d+)?)\s*:\s*(\d+(?:\.\d+)?)\s*$/.exec(str(ratio));
  if (!m) return undefined;
  const a = Number(m[1]);
  const b = Number(m[2]);
  return a > 0 && b > 0 ? [a, b] : undefined;
}

export function ratioValue(ratio: unknown): number | undefined {
  const r = parseRatio(ratio);
  return r ? r[0] / r[1] : undefined;
}

// A pixel size "WxH" of positive whole numbers.
export function parseVideoPixels(size: unknown): [number, number] | undefined {
  const m = /^\s*(\d+)\s*[xX]\s*(\d+)\s*$/.exec(str(size));
  if (!m) return undefined;
  const w = Number(m[1]);
  const h = Number(m[2]);
  return w > 0 && h > 0 ? [w, h] : undefined;
}

// The listed ratio nearest to w/h; earlier entries win ties.
export function nearestRatio(width: number, height: number, list: readonly string[]): string {
  const want = width / height;
  let best = list[0];
  let gap = Infinity;
  for (const r of list) {
    const d = Math.abs((ratioValue(r) ?? 0) - want);
    if (d < gap) {
      gap = d;
      best = r;
    }
  }
  return best;
}

// The ratio "a:b" a size setting stands for: ratios as given, pixel sizes by nearest, else 16:9.
export function ratioOfSize(size: unknown): string {
  const t = str(size).trim() || '16:9';
  if (ratioValue(t) !== undefined) return t.replace(/\s+/g, '');
  const px = parseVideoPixels(t);
  return px ? nearestRatio(px[0], px[1], PIXEL_RATIOS) : '16:9';
}

const even = (v: number) => Math.max(2, Math.round(v / 2) * 2);

// The pixel size of a ratio at a short edge: landscape and square ratios keep the edge as the
// height, portrait ones as the width; an unreadable ratio gives a square.
export function ratioPixelSize(ratio: unknown, edge: number): string {
  const r = parseRatio(ratio);
  if (!r) return `${even(edge)}x${even(edge)}`;
  const [a, b] = r;
  return a >= b ? `${even((edge * a) / b)}x${even(edge)}` : `${even(edge)}x${even((edge * b) / a)}`;
}

// The pixel size rule: nothing for auto or adaptive, pixel sizes as given, ratios at the edge.
export function pixelSize(size: unknown, vquality: unknown): string | undefined {
  const t = str(size).trim() || '16:9';
  const lower = t.toLowerCase();
  if (lower === 'auto' || lower === 'adaptive') return undefined;
  if (parseVideoPixels(t)) return t;
  return ratioPixelSize(ratioOfSize(t), qualityEdge(vquality) ?? 720);
}

const SEEDANCE_RATIO_VALUES = ['16:9', '4:3', '1:1', '3:4', '9:16', '21:9'];

export function seedanceRatio(size: unknown): string {
  const t = str(size).trim();
  const lower = t.toLowerCase();
  if (!t || lower === 'auto' || lower === 'adaptive') return 'adaptive';
  if (SEEDANCE_RATIOS.some((r) => r.value === t)) return t;
  const px = parseVideoPixels(t);
  return px ? nearestRatio(px[0], px[1], SEEDANCE_RATIO_VALUES) : 'adaptive';
}

export function seedanceResolution(vquality: unknown): string {
  const t = str(vquality).trim();
  const lower = t.toLowerCase();
  if (lower === 'low') return '480p';
  if (lower === 'auto' || lower === 'high' || lower === 'medium') return '720p';
  const value = `${t.replace(/p$/i, '') || '720'}p`;
  return SEEDANCE_RESOLUTIONS.some((r) => r.value === value) ? value : '720p';
}

export function seedanceDuration(videoSeconds: unknown): number {
  const t = str(videoSeconds).trim();
  if (t === '-1') return -1;
  const n = Math.floor(Number(t || NaN));
  const v = Number.isFinite(n) && n !== 0 ? n : 5;
  return Math.min(15, Math.max(4, v));
}

export function seedancePixelSize(vquality: unknown, size: unknown): string {
  const ratio = seedanceRatio(size);
  if (ratio === 'adaptive') return '自动匹配';
  return SEEDANCE_SIZES[seedanceResolution(vquality)]?.[ratio] ?? '';
}

export interface VideoReference {
  url?: string;
  dataUrl?: string;
  storageKey?: string;
  type?: string;
  bytes?: number;
  durationMs?: number;
  width?: number;
  height?: number;
  name?: string;
}

const known = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export function validateSeedanceVideos(videos: readonly VideoReference[]): string {
  let total = 0;
  for (const [i, v] of videos.entries()) {
    const label = referenceLabel('video', i);
    const type = str(v.type).toLowerCase();
    if (!SEEDANCE_VIDEO_TYPES.some((t) => type.startsWith(t))) return `${label} 仅支持 mp4/mov 格式`;
    if (known(v.bytes) && v.bytes > SEEDANCE_REFERENCE_LIMITS.videoBytes) return `${label} 超过 200MB，请压缩后再上传`;
    if (known(v.durationMs) && (v.durationMs < 2000 || v.durationMs > 15000)) return `${label} 时长需要在 2-15 秒之间`;
    const w = known(v.width) ? v.width : undefined;
    const h = known(v.height) ? v.height : undefined;
    if ((w !== undefined && (w < 300 || w > 6000)) || (h !== undefined && (h < 300 || h > 6000)))
      return `${label} 宽高需要在 300-6000px 之间`;
    if (w !== undefined && h !== undefined) {
      const r = w / h;
      if (r < 0.4 || r > 2.5) return `${label} 宽高比需要在 0.4-2.5 之间`;
      const px = w * h;
      if (px < 409600 || px > 8295044) return `${label} 总像素需要在 409600-8295044 之间`;
    }
    if (known(v.durationMs)) total += v.durationMs;
  }
  if (total > 15000) return 'Seedance 参考视频总时长不能超过 15 秒';
  return '';
}
