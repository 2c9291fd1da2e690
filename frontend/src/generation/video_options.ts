// Video option tables and value rules shared by the video adapters and the video settings.
type Limits = Record<string, unknown>;

export const SEEDANCE_RESOLUTIONS = ['480p', '720p', '1080p'];

export const SEEDANCE_RATIOS: { value: string; label: string }[] = [
  { value: '16:9', label: '横屏' },
  { value: '9:16', label: '竖屏' },
  { value: '1:1', label: '方形' },
  { value: '4:3', label: '标准横屏' },
  { value: '3:4', label: '标准竖屏' },
  { value: '21:9', label: '宽银幕' },
  { value: 'adaptive', label: '自适应' },
];

export const SEEDANCE_DURATIONS = [-1, 4, 5, 6, 8, 10, 12, 15];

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

const text = (v: unknown) => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '');

export function flagValue(value: unknown, fallback: boolean): boolean {
  if (value === true || value === 'true') return true;
  if (value === false || value === 'false') return false;
  return fallback;
}

// A ratio "a:b" of positive numbers.
export function parseRatio(ratio: unknown): [number, number] | undefined {
  const m = /^\s*(\d+(?:\.\d+)?)\s*:\s*(\d+(?:\.\d+)?)\s*$/.exec(text(ratio));
  if (!m) return undefined;
  const a = Number(m[1]);
  const b = Number(m[2]);
  return a > 0 && b > 0 ? [a, b] : undefined;
}

export function parseVideoPixels(size: unknown): [number, number] | undefined {
  const m = /^\s*(\d+)\s*[xX]\s*(\d+)\s*$/.exec(text(size));
  if (!m) return undefined;
  const w = Number(m[1]);
  const h = Number(m[2]);
  return w > 0 && h > 0 ? [w, h] : undefined;
}

// The listed ratio nearest to a pixel size; earlier entries win ties.
export function nearestRatio(w: number, h: number, ratios: string[]): string {
  let best = ratios[0];
  let bestGap = Infinity;
  for (const r of ratios) {
    const [a, b] = parseRatio(r)!;
    const gap = Math.abs(w / h - a / b);
    if (gap < bestGap) {
      best = r;
      bestGap = gap;
    }
  }
  return best;
}

// The short edge a quality text names: "low" 480, "auto", "medium", "high" 720, "2k" 1440,
// "4k" 2160, a number with or without "p"; undefined when unreadable.
export function qualityEdge(quality: unknown): number | undefined {
  const q = text(quality).trim().toLowerCase();
  if (!q) return undefined;
  if (q === 'low') return 480;
  if (q === 'auto' || q === 'medium' || q === 'high') return 720;
  if (q === '2k') return 1440;
  if (q === '4k') return 2160;
  const m = /^(\d+(?:\.\d+)?)p?$/.exec(q);
  const n = m ? Number(m[1]) : NaN;
  return n > 0 ? n : undefined;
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

export function resolutionLabel(value: unknown): string {
  const v = text(value);
  if (/^\d+$/.test(v)) return `${v}p`;
  if (/p$/i.test(v)) return v;
  return v.toUpperCase();
}

export function resolutionOptions(limits: Limits | undefined): { value: string; label: string }[] {
  const listed = Array.isArray(limits?.resolutions)
    ? (limits.resolutions as unknown[]).filter((r): r is string => typeof r === 'string' && r !== '')
    : [];
  return (listed.length ? listed : ['720p', '480p']).map((r) => {
    const value = r.replace(/p$/i, '');
    return { value, label: resolutionLabel(value) };
  });
}

function listedDurations(limits: Limits | undefined): number[] | undefined {
  const list = limits?.durations;
  if (!Array.isArray(list)) return undefined;
  const ok = list.filter((d): d is number => typeof d === 'number' && Number.isInteger(d) && d > 0);
  return ok.length ? [...new Set(ok)].sort((x, y) => x - y) : undefined;
}

function secondsRange(limits: Limits | undefined): [number, number] {
  const min = typeof limits?.min_seconds === 'number' ? limits.min_seconds : 1;
  const max = typeof limits?.max_seconds === 'number' ? limits.max_seconds : 20;
  return [min, max];
}

export function freeDuration(limits: Limits | undefined): boolean {
  return !listedDurations(limits);
}

export function durationOptions(limits: Limits | undefined, model: string): number[] {
  const listed = listedDurations(limits);
  if (listed) return listed;
  const [min, max] = secondsRange(limits);
  const base = model.toLowerCase().includes('comfyh3')
    ? [1, 2, 3, 4, 5, 8, 10, 12, 15]
    : [4, 5, 6, 7, 8, 9, 10, 12, 16, 20];
  return [...new Set([...base, min, max])].filter((d) => d >= min && d <= max).sort((x, y) => x - y);
}

export function clampDuration(value: unknown, limits: Limits | undefined): number {
  const n = Number(text(value).trim() || NaN);
  const listed = listedDurations(limits);
  if (listed) return listed.includes(n) ? n : listed[0];
  const [min, max] = secondsRange(limits);
  return Number.isFinite(n) ? Math.min(max, Math.max(min, n)) : min;
}

const SEEDANCE_NUMERIC = ['16:9', '4:3', '1:1', '3:4', '9:16', '21:9'];

export function seedanceRatio(size: unknown): string {
  const s = text(size).trim();
  if (!s || s === 'auto' || s === 'adaptive') return 'adaptive';
  if (SEEDANCE_RATIOS.some((r) => r.value === s)) return s;
  const px = parseVideoPixels(s);
  return px ? nearestRatio(px[0], px[1], SEEDANCE_NUMERIC) : 'adaptive';
}

export function seedanceResolution(quality: unknown): string {
  const q = text(quality).trim();
  if (q === 'low') return '480p';
  if (q === 'auto' || q === 'high' || q === 'medium') return '720p';
  const r = `${q.replace(/p$/, '') || '720'}p`;
  return SEEDANCE_RESOLUTIONS.includes(r) ? r : '720p';
}

export function seedanceDuration(seconds: unknown): number {
  const s = text(seconds).trim();
  if (s === '-1') return -1;
  const n = Math.floor(Number(s));
  return Math.min(15, Math.max(4, Number.isFinite(n) && n !== 0 ? n : 5));
}

export function seedancePixelSize(quality: unknown, size: unknown): string {
  const ratio = seedanceRatio(size);
  if (ratio === 'adaptive') return '自动匹配';
  return SEEDANCE_SIZES[seedanceResolution(quality)]?.[ratio] ?? '';
}
