// What the system clipboard holds: an image as a PNG file, else its text.
import { inShell, invoke } from '../host/host';
import { CLIPBOARD_IMAGE_NAME } from './importer';

export type ClipboardContent = { kind: 'image'; file: File } | { kind: 'text'; text: string } | null;

interface RawImage {
  width: number;
  height: number;
  rgba: string;
}

const MAX_SIDE = 8192;

function base64Bytes(text: string): Uint8ClampedArray<ArrayBuffer> {
  const bin = atob(text);
  const out = new Uint8ClampedArray(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

// Unpremultiplied RGBA pixels as a PNG; null when the answer does not describe a picture.
export async function rgbaToPng(raw: RawImage): Promise<Blob | null> {
  const { width, height } = raw;
  if (!Number.isInteger(width) || !Number.isInteger(height) || width < 1 || height < 1) return null;
  if (width > MAX_SIDE || height > MAX_SIDE || typeof raw.rgba !== 'string') return null;
  const pixels = base64Bytes(raw.rgba);
  if (pixels.length !== width * height * 4) return null;
  const canvas = new OffscreenCanvas(width, height);
  const g = canvas.getContext('2d');
  if (!g) return null;
  g.putImageData(new ImageData(pixels, width, height), 0, 0);
  return canvas.convertToBlob({ type: 'image/png' });
}

async function fromShell(): Promise<ClipboardContent> {
  try {
    const raw = await invoke<RawImage | null>('plugin:clipboard-manager|read_image');
    const png = raw ? await rgbaToPng(raw) : null;
    if (png) return { kind: 'image', file: new File([png], CLIPBOARD_IMAGE_NAME, { type: 'image/png' }) };
  } catch {
    // no picture: fall through to the text
  }
  try {
    const text = await invoke<string | null>('plugin:clipboard-manager|read_text');
    return { kind: 'text', text: typeof text === 'string' ? text : '' };
  } catch {
    return { kind: 'text', text: '' };
  }
}

async function fromBrowser(): Promise<ClipboardContent> {
  const clip = typeof navigator !== 'undefined' ? navigator.clipboard : undefined;
  if (!clip?.read) return null;
  let items: ClipboardItems;
  try {
    items = await clip.read();
  } catch {
    return null;
  }
  for (const item of items) {
    const type = item.types.find((t) => t.startsWith('image/'));
    if (!type) continue;
    try {
      const blob = await item.getType(type);
      return { kind: 'image', file: new File([blob], CLIPBOARD_IMAGE_NAME, { type }) };
    } catch {
      return null;
    }
  }
  try {
    return { kind: 'text', text: await clip.readText() };
  } catch {
    return null;
  }
}

export function readSystemClipboard(): Promise<ClipboardContent> {
  return inShell() ? fromShell() : fromBrowser();
}
