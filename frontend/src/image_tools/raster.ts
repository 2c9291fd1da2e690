// Pixel work of the image tools on Blobs: the picture is fetched, decoded with createImageBitmap
// and each result encoded with OffscreenCanvas.convertToBlob, so no canvas is ever tainted and
// no data URL is built (several times slower on large pictures).
import { fetchImageBlob } from '../storage/media';
import { dataUrlToBlob } from '../storage/save_blob';
import {
  cropBox,
  MAX_PIXELS,
  splitBoxes,
  upscaleSteps,
  type CropRect,
  type PixelBox,
  type SplitSettings,
  type UpscaleSettings,
} from './raster_rules';

export const DECODE_FAILED = '图片加载失败,请重试';
export const TOO_LARGE = '图片过大,无法处理';

export interface RasterSource {
  content?: string;
  storageKey?: string;
}

// The picture's bytes: the library file when the node has one, else its address.
export async function sourceBlob(src: RasterSource | Blob): Promise<Blob> {
  if (src instanceof Blob) return src;
  try {
    if (src.storageKey?.startsWith('file:')) return await fetchImageBlob(src.storageKey);
    const url = src.content ?? '';
    if (url.startsWith('data:')) return dataUrlToBlob(url);
    return await fetchImageBlob(url);
  } catch {
    throw new Error(DECODE_FAILED);
  }
}

export async function decode(src: RasterSource | Blob): Promise<ImageBitmap> {
  const blob = await sourceBlob(src);
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(blob);
  } catch {
    throw new Error(DECODE_FAILED);
  }
  if (bitmap.width * bitmap.height > MAX_PIXELS) {
    bitmap.close();
    throw new Error(TOO_LARGE);
  }
  return bitmap;
}

function surface(width: number, height: number) {
  const canvas = new OffscreenCanvas(Math.max(1, width), Math.max(1, height));
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error(DECODE_FAILED);
  return { canvas, ctx };
}

const png = (canvas: OffscreenCanvas) => canvas.convertToBlob({ type: 'image/png' });

async function area(bitmap: ImageBitmap, box: PixelBox): Promise<Blob> {
  const { canvas, ctx } = surface(box.width, box.height);
  ctx.drawImage(bitmap, box.sx, box.sy, box.width, box.height, 0, 0, box.width, box.height);
  return png(canvas);
}

export interface RasterResult {
  blob: Blob;
  width: number;
  height: number;
}

export async function cropImage(src: RasterSource | Blob, rect: CropRect | null): Promise<RasterResult> {
  const bitmap = await decode(src);
  try {
    const box = cropBox(bitmap.width, bitmap.height, rect);
    return { blob: await area(bitmap, box), width: Math.max(1, box.width), height: Math.max(1, box.height) };
  } finally {
    bitmap.close();
  }
}

export interface SplitResult extends RasterResult {
  row: number;
  column: number;
}

export async function splitImage(src: RasterSource | Blob, settings: SplitSettings): Promise<SplitResult[]> {
  const bitmap = await decode(src);
  try {
    const out: SplitResult[] = [];
    for (const p of splitBoxes(bitmap.width, bitmap.height, settings))
      out.push({ row: p.row, column: p.column, blob: await area(bitmap, p), width: p.width, height: p.height });
    return out;
  } finally {
    bitmap.close();
  }
}

export async function upscaleImage(src: RasterSource | Blob, settings: UpscaleSettings): Promise<RasterResult> {
  const bitmap = await decode(src);
  try {
    let from: CanvasImageSource = bitmap;
    let last: OffscreenCanvas | null = null;
    for (const step of upscaleSteps(bitmap.width, bitmap.height, settings)) {
      const { canvas, ctx } = surface(step.width, step.height);
      ctx.imageSmoothingEnabled = step.smoothing !== 'off';
      if (step.smoothing !== 'off') ctx.imageSmoothingQuality = step.smoothing;
      ctx.drawImage(from, 0, 0, step.width, step.height);
      from = canvas;
      last = canvas;
    }
    if (!last) throw new Error(DECODE_FAILED);
    return { blob: await png(last), width: last.width, height: last.height };
  } finally {
    bitmap.close();
  }
}
