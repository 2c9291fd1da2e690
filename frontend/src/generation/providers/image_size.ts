// Image counts, quality words and pixel sizes, checked before any request leaves.
import { UserError } from './errors';

export const SIZE_NOT_INTEGER = '图像尺寸必须是正整数，例如 1024x1024';
export const SIZE_NOT_16 = '图像尺寸的宽高必须是 16 的倍数，请调整尺寸';
export const SIZE_TOO_LONG = '图像尺寸最长边不能超过 3840px，请调整尺寸';
export const SIZE_TOO_NARROW = '图像宽高比不能超过 3:1，请调整尺寸';
export const SIZE_PIXELS = '图像总像素需在 655360 到 8294400 之间，请调整尺寸';
export const SIZE_FORMAT = '图像尺寸格式不支持，请使用 auto、9:16 或 1024x1024';
export const RATIO_NOT_POSITIVE = '图像比例必须是正数，例如 9:16';

const MIN_PIXELS = 655360;
const MAX_PIXELS = 8294400;
const MAX_EDGE = 3840;
const MAX_ASPECT = 3;
const DEFAULT_SHORT = 1024;

export type QualityWord = 'low' | 'medium' | 'high' | 'standard' | 'hd';

const EDGE_TARGETS: Record<QualityWord, number> = { low: 1024, medium: 2048, high: 2880, standard: 1024, hd: 2048 };

export function qualityWord(quality: unknown): QualityWord | undefined {
  if (typeof quality !== 'string') return undefined;
  const q = quality.trim().toLowerCase();
  if (q === '1k') return 'low';
  if (q === '2k') return 'medium';
  if (q === '4k') return 'high';
  return q in EDGE_TARGETS ? (q as QualityWord) : undefined;
}

export function imageCount(count: unknown): number {
  const n = Math.floor(Math.abs(Number(count)));
  if (!Number.isFinite(n) || n === 0) return 1;
  return Math.min(15, Math.max(1, n));
}

const PIXEL_SIZE = /^([^xX:]+)[xX]([^xX:]+)$/;

export function parsePixelSize(size: string): { width: number; height: number } | null {
  const m = PIXEL_SIZE.exec(size.trim());
  if (!m) return null;
  const width = Number(m[1].trim());
  const height = Number(m[2].trim());
  if (!Number.isInteger(width) || !Number.isInteger(height) || width <= 0 || height <= 0) return null;
  return { width, height };
}

function checkPixels(width: number, height: number): string {
  if (width % 16 !== 0 || height % 16 !== 0) throw new UserError(SIZE_NOT_16);
  if (Math.max(width, height) > MAX_EDGE) throw new UserError(SIZE_TOO_LONG);
  if (Math.max(width, height) / Math.min(width, height) > MAX_ASPECT) throw new UserError(SIZE_TOO_NARROW);
  const pixels = width * height;
  if (pixels < MIN_PIXELS || pixels > MAX_PIXELS) throw new UserError(SIZE_PIXELS);
  return `${width}x${height}`;
}

// A ratio "a:b" as two positive numbers; failures are the size texts.
export function parseRatio(size: string): { a: number; b: number } {
  const parts = size.split(':');
  if (parts.length !== 2) throw new UserError(SIZE_FORMAT);
  const a = Number(parts[0].trim());
  const b = Number(parts[1].trim());
  if (!parts[0].trim() || !parts[1].trim() || !Number.isFinite(a) || !Number.isFinite(b) || a <= 0 || b <= 0)
    throw new UserError(RATIO_NOT_POSITIVE);
  if (Math.max(a, b) / Math.min(a, b) > MAX_ASPECT) throw new UserError(SIZE_TOO_NARROW);
  return { a, b };
}

// The pixel size "WxH" to ask for, or nothing for "auto"; throws the size texts.
export function imageSize(quality: unknown, size: unknown): string | undefined {
  const text = typeof size === 'string' ? size.trim() : '';
  if (!text || text.toLowerCase() === 'auto') return undefined;
  if (/[xX]/.test(text) && !text.includes(':')) {
    const px = parsePixelSize(text);
    if (!px) {
      if (PIXEL_SIZE.test(text)) throw new UserError(SIZE_NOT_INTEGER);
      throw new UserError(SIZE_FORMAT);
    }
    return checkPixels(px.width, px.height);
  }
  if (!text.includes(':')) throw new UserError(SIZE_FORMAT);
  const { a, b } = parseRatio(text);
  const s = Math.max(a, b) / Math.min(a, b);
  const word = qualityWord(quality);
  let long: number;
  let short: number;
  if (word) {
    const t = EDGE_TARGETS[word];
    long = Math.floor(Math.sqrt(t * t * s) / 16) * 16;
    short = Math.round(long / s / 16) * 16;
  } else {
    short = DEFAULT_SHORT;
    long = Math.round((DEFAULT_SHORT * s) / 16) * 16;
  }
  return a >= b ? checkPixels(long, short) : checkPixels(short, long);
}

// The size raised to a least pixel count `minPx` (the platform's `min_px`).
export function raiseToMinPixels(size: string | undefined, minPx: unknown): string | undefined {
  const p = typeof minPx === 'number' ? minPx : NaN;
  if (!(p > 0)) return size;
  const round = (v: number) => Math.max(16, Math.min(MAX_EDGE, Math.ceil(v / 16) * 16));
  if (!size) {
    const side = round(Math.sqrt(p));
    return `${side}x${side}`;
  }
  const px = parsePixelSize(size);
  if (!px) return size;
  if (px.width * px.height >= p) return size;
  const k = Math.sqrt(p / (px.width * px.height));
  return `${round(px.width * k)}x${round(px.height * k)}`;
}

export const GEMINI_RATIOS = [
  '1:1',
  '1:4',
  '1:8',
  '2:3',
  '3:2',
  '3:4',
  '4:1',
  '4:3',
  '4:5',
  '5:4',
  '8:1',
  '9:16',
  '16:9',
  '21:9',
];

// The listed Gemini ratio nearest to a size ("WxH" read as "W:H"); earlier entries win ties.
export function geminiAspectRatio(size: unknown): string | undefined {
  const text = typeof size === 'string' ? size.trim() : '';
  if (!text || text.toLowerCase() === 'auto') return undefined;
  const { a, b } = parseRatio(text.replace(/[xX]/, ':'));
  const want = a / b;
  let best = GEMINI_RATIOS[0];
  let gap = Infinity;
  for (const r of GEMINI_RATIOS) {
    const [w, h] = r.split(':').map(Number);
    const d = Math.abs(w / h - want);
    if (d < gap) {
      gap = d;
      best = r;
    }
  }
  return best;
}

// Gemini's image size word, for the models that take one.
export function geminiImageSize(model: string, quality: unknown, size: unknown): string | undefined {
  const name = model.toLowerCase();
  if (!['gemini-3', '3.1', '3-pro'].some((k) => name.includes(k))) return undefined;
  const word = qualityWord(quality);
  if (word) return word === 'low' || word === 'standard' ? '1K' : word === 'high' ? '4K' : '2K';
  const px = typeof size === 'string' ? parsePixelSize(size) : null;
  if (!px) return undefined;
  const long = Math.max(px.width, px.height);
  if (long <= 768) return '512';
  if (long <= 1536) return '1K';
  if (long <= 3072) return '2K';
  return '4K';
}

// The size a run sends for the chosen quality and size: raised to the model's least pixel count
// when it has fewer; throws where the size is refused, as imageSize does.
export function sentImageSize(quality: unknown, size: unknown, minPx: unknown): { asked?: string; sent?: string } {
  const asked = imageSize(quality, size);
  return { asked, sent: raiseToMinPixels(asked, minPx) };
}
