// The geometry of the image tools: crop boxes, split cuts, upscale sizes and steps, and the crop
// rectangle's drag and ratio rules. Pure, so the dialogs and the pixel work share one rule.

export interface CropRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface PixelBox {
  sx: number;
  sy: number;
  width: number;
  height: number;
}

export interface SplitSettings {
  rows: number;
  columns: number;
  horizontalLines: number[];
  verticalLines: number[];
}

export type UpscaleAlgorithm = 'high' | 'bilinear' | 'nearest';

export interface UpscaleSettings {
  targetLongEdge: number;
  algorithm: UpscaleAlgorithm;
}

export const DEFAULT_CROP: CropRect = { x: 0.12, y: 0.12, width: 0.76, height: 0.76 };
export const MIN_CROP_SIDE = 0.06;
export const UPSCALE_TARGETS = [1024, 2048, 4096] as const;
export const MAX_UPSCALE = 4096;
export const DEFAULT_SPLIT: SplitSettings = { rows: 2, columns: 2, horizontalLines: [0.5], verticalLines: [0.5] };
export const MAX_SPLIT = 12;
export const LINE_GAP = 0.01;
// Pictures beyond this many pixels are refused before any drawing surface is made.
export const MAX_PIXELS = 64 * 1024 * 1024;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

// The source area of a crop: the relative rectangle, or the centred square without one.
export function cropBox(width: number, height: number, rect: CropRect | null): PixelBox {
  if (!rect) {
    const side = Math.min(width, height);
    return { sx: Math.floor((width - side) / 2), sy: Math.floor((height - side) / 2), width: side, height: side };
  }
  // The fractions come from the drawn box and carry its noise (0.76 × 9 / 16 × 400 is
  // 171.00000000000003, and a box of fractional size adds more): sizes go to the nearest pixel, as
  // the read-out shows them, and stay inside the picture.
  const sx = Math.floor(rect.x * width + 1e-7);
  const sy = Math.floor(rect.y * height + 1e-7);
  return {
    sx,
    sy,
    width: clamp(Math.round(rect.width * width), 1, width - sx),
    height: clamp(Math.round(rect.height * height), 1, height - sy),
  };
}

// Cut positions along one side: the lines in pixels strictly inside, or an even split.
export function cutPositions(size: number, lines: readonly number[], count: number): number[] {
  if (!lines.length) {
    const n = Math.max(1, Math.floor(count) || 1);
    return Array.from({ length: n + 1 }, (_, i) => Math.floor((i * size) / n));
  }
  const inner = lines
    .map((l) => Math.round(l * size))
    .filter((p) => p > 0 && p < size)
    .sort((a, b) => a - b);
  return [0, ...new Set(inner), size];
}

export interface SplitPiece extends PixelBox {
  row: number;
  column: number;
}

// Pieces in row order, then column order.
export function splitBoxes(width: number, height: number, s: SplitSettings): SplitPiece[] {
  const xs = cutPositions(width, s.verticalLines, s.columns);
  const ys = cutPositions(height, s.horizontalLines, s.rows);
  const out: SplitPiece[] = [];
  for (let r = 0; r + 1 < ys.length; r++)
    for (let c = 0; c + 1 < xs.length; c++)
      out.push({ row: r, column: c, sx: xs[c], sy: ys[r], width: xs[c + 1] - xs[c], height: ys[r + 1] - ys[r] });
  return out;
}

export function outputSize(width: number, height: number, target: number): { width: number; height: number } {
  const scale = Math.min(MAX_UPSCALE, Math.max(1, Math.round(target))) / Math.max(1, width, height);
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

export interface DrawStep {
  width: number;
  height: number;
  smoothing: 'off' | 'medium' | 'high';
}

// The drawing passes of an upscale: "high" doubles while both doubled sides stay below the
// target, then draws the last step to it.
export function upscaleSteps(width: number, height: number, s: UpscaleSettings): DrawStep[] {
  const out = outputSize(width, height, s.targetLongEdge);
  if (s.algorithm === 'nearest') return [{ ...out, smoothing: 'off' }];
  if (s.algorithm === 'bilinear') return [{ ...out, smoothing: 'medium' }];
  const steps: DrawStep[] = [];
  let w = width;
  let h = height;
  while (w * 2 < out.width && h * 2 < out.height) {
    w *= 2;
    h *= 2;
    steps.push({ width: w, height: h, smoothing: 'high' });
  }
  steps.push({ ...out, smoothing: 'high' });
  return steps;
}

// The first target above the long edge, else the largest.
export function defaultUpscaleTarget(width: number, height: number): number {
  const long = Math.max(width, height);
  return UPSCALE_TARGETS.find((t) => t > long) ?? MAX_UPSCALE;
}

export const UPSCALE_AT_4K = '图片已达到 4K，无需放大';
export const UPSCALE_AT_TARGET = '图片已达到当前目标像素，无需放大';

// Why an upscale cannot run, or null when it can.
export function upscaleRefusal(width: number, height: number, target: number): string | null {
  const long = Math.max(width, height);
  if (long < target && target <= MAX_UPSCALE) return null;
  return long >= MAX_UPSCALE ? UPSCALE_AT_4K : UPSCALE_AT_TARGET;
}

// Crop rectangle rules. Deltas and the ratio are in fractions of the displayed image.

export type Handle = 'nw' | 'n' | 'ne' | 'e' | 'se' | 's' | 'sw' | 'w';

function keepInside(r: CropRect): CropRect {
  return { ...r, x: clamp(r.x, 0, 1 - r.width), y: clamp(r.y, 0, 1 - r.height) };
}

export function moveCrop(start: CropRect, dx: number, dy: number): CropRect {
  return keepInside({ ...start, x: start.x + dx, y: start.y + dy });
}

// q: the pixel ratio in display fractions (ratio × displayed height / displayed width), or null.
export function resizeCrop(
  start: CropRect,
  handle: Handle,
  dx: number,
  dy: number,
  q: number | null,
  display: { width: number; height: number } = { width: 1, height: 1 },
): CropRect {
  let { x, y, width, height } = start;
  if (handle.includes('e')) width += dx;
  if (handle.includes('s')) height += dy;
  if (handle.includes('w')) {
    x += dx;
    width -= dx;
  }
  if (handle.includes('n')) {
    y += dy;
    height -= dy;
  }
  if (q && q > 0) {
    const side = handle === 'e' || handle === 'w';
    const corner = handle.length === 2;
    const horizontalWins = side || (corner && Math.abs(dx * display.width) >= Math.abs(dy * display.height));
    // a handle dragged past the opposite edge leaves the smallest rectangle, not a negative one
    if (horizontalWins) {
      width = Math.max(width, 1e-6);
      height = width / q;
    } else {
      height = Math.max(height, 1e-6);
      width = height * q;
    }
    const down = Math.min(1, 1 / Math.max(width, 1e-9), 1 / Math.max(height, 1e-9));
    width *= down;
    height *= down;
    const up = Math.max(1, MIN_CROP_SIDE / Math.max(width, 1e-9), MIN_CROP_SIDE / Math.max(height, 1e-9));
    width *= up;
    height *= up;
    width = Math.min(width, height * q);
    height = width / q;
    if (handle.includes('w')) x = start.x + start.width - width;
    if (handle.includes('n')) y = start.y + start.height - height;
  } else {
    if (handle.includes('w')) {
      const w = clamp(width, MIN_CROP_SIDE, 1);
      x = start.x + start.width - w;
      width = w;
    } else width = clamp(width, MIN_CROP_SIDE, 1);
    if (handle.includes('n')) {
      const h = clamp(height, MIN_CROP_SIDE, 1);
      y = start.y + start.height - h;
      height = h;
    } else height = clamp(height, MIN_CROP_SIDE, 1);
  }
  return keepInside({ x, y, width, height });
}

// The rectangle refitted to a relative ratio q around its centre.
export function refitCrop(r: CropRect, q: number): CropRect {
  let width = r.width;
  let height = width / q;
  if (height > r.height) {
    height = r.height;
    width = height * q;
  }
  if (width > 1) {
    width = 1;
    height = width / q;
  }
  if (height > 1) {
    height = 1;
    width = height * q;
  }
  const cx = r.x + r.width / 2;
  const cy = r.y + r.height / 2;
  return keepInside({ x: cx - width / 2, y: cy - height / 2, width, height });
}

export type AspectMode = 'free' | 'fixed' | 'original' | '1:1' | '4:3' | '16:9' | '9:16';

// The pixel ratio a mode asks for; null for "free" or while the size is unknown.
export function modeRatio(
  mode: AspectMode,
  image: { width: number; height: number } | null,
  fixed: number | null,
): number | null {
  if (mode === 'free' || !image) return null;
  if (mode === 'fixed') return fixed;
  if (mode === 'original') return image.width / image.height;
  const [a, b] = mode.split(':').map(Number);
  return a / b;
}

export function gcd(a: number, b: number): number {
  return b ? gcd(b, a % b) : a;
}

// What the dialog shows is what the crop makes.
export function cropReadout(r: CropRect, image: { width: number; height: number }) {
  const { width: w, height: h } = cropBox(image.width, image.height, r);
  const g = gcd(w, h);
  return { width: w, height: h, ratio: `${w / g}:${h / g}` };
}

// Split line rules.

export const evenLines = (n: number) => Array.from({ length: Math.max(0, n - 1) }, (_, i) => (i + 1) / n);

export function wholeCount(v: unknown): number {
  const n = Math.floor(Number(v));
  return Number.isFinite(n) ? clamp(n, 1, MAX_SPLIT) : 1;
}

// A new line in the middle of the widest gap (the first widest wins).
export function addLine(lines: readonly number[]): { lines: number[]; added: number } {
  const stops = [0, ...[...lines].sort((a, b) => a - b), 1];
  let best = 0;
  for (let i = 1; i + 1 < stops.length; i++) if (stops[i + 1] - stops[i] > stops[best + 1] - stops[best]) best = i;
  const added = (stops[best] + stops[best + 1]) / 2;
  return { lines: [...lines, added].sort((a, b) => a - b), added };
}

// A dragged line kept at least LINE_GAP from its neighbours.
export function dragLine(lines: readonly number[], index: number, to: number): number[] {
  const sorted = [...lines].sort((a, b) => a - b);
  const lo = (index > 0 ? sorted[index - 1] : 0) + LINE_GAP;
  const hi = (index + 1 < sorted.length ? sorted[index + 1] : 1) - LINE_GAP;
  sorted[index] = clamp(to, lo, hi);
  return sorted;
}

export function splitFromLines(horizontalLines: number[], verticalLines: number[]): SplitSettings {
  return {
    rows: horizontalLines.length + 1,
    columns: verticalLines.length + 1,
    horizontalLines: [...horizontalLines],
    verticalLines: [...verticalLines],
  };
}
