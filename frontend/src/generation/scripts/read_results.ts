// A script's result read per capability. Results are data from the script: URLs in them are
// fetched only as plain requests, without the session or a provider key.
import { nanoid } from 'nanoid';
import { audioMimeType } from '../audio_options';

export const NO_IMAGE_TEXT = '模型调用脚本没有返回图片';
export const NO_VIDEO_TEXT = '模型调用脚本没有返回视频';
export const NO_AUDIO_TEXT = '模型调用脚本没有返回音频';

export interface ScriptImage {
  id: string;
  dataUrl: string;
}

export type ScriptVideo = { blob: Blob } | { url: string; mimeType: 'video/mp4' };

function record(v: unknown): Record<string, unknown> | null {
  return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
}

function bytesOf(v: unknown, type?: string): Blob | null {
  if (v instanceof Blob) return v;
  if (v instanceof ArrayBuffer) return new Blob([v], type ? { type } : {});
  if (ArrayBuffer.isView(v)) {
    const copy = new Uint8Array(v.byteLength);
    copy.set(new Uint8Array(v.buffer, v.byteOffset, v.byteLength));
    return new Blob([copy], type ? { type } : {});
  }
  return null;
}

export function readScriptImages(result: unknown): ScriptImage[] {
  const out: ScriptImage[] = [];
  for (const el of Array.isArray(result) ? (result as unknown[]) : [result]) {
    let image = '';
    const r = record(el);
    if (typeof el === 'string') image = el;
    else if (r && typeof r.dataUrl === 'string') image = r.dataUrl;
    else if (r && typeof r.url === 'string') image = r.url;
    else if (r && typeof r.b64_json === 'string') image = `data:image/png;base64,${r.b64_json}`;
    if (image) out.push({ id: nanoid(), dataUrl: image });
  }
  if (!out.length) throw new Error(NO_IMAGE_TEXT);
  return out;
}

export function readScriptVideo(result: unknown): ScriptVideo {
  const bytes = bytesOf(result, 'video/mp4');
  if (bytes) return { blob: bytes };
  if (typeof result === 'string' && result.trim()) return { url: result, mimeType: 'video/mp4' };
  const r = record(result);
  const inner = r ? bytesOf(r.blob, 'video/mp4') : null;
  if (inner) return { blob: inner };
  for (const key of ['url', 'video_url', 'result_url']) {
    const v = r?.[key];
    if (typeof v === 'string' && v) return { url: v, mimeType: 'video/mp4' };
  }
  throw new Error(NO_VIDEO_TEXT);
}

function typed(blob: Blob, format: string): Blob {
  return blob.type.startsWith('audio/') ? blob : new Blob([blob], { type: audioMimeType(format) });
}

function base64Bytes(text: string): Uint8Array<ArrayBuffer> {
  let bin: string;
  try {
    bin = atob(text.replace(/\s+/g, ''));
  } catch {
    throw new Error(NO_AUDIO_TEXT);
  }
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export async function readScriptAudio(
  result: unknown,
  format: string,
  options: { signal?: AbortSignal } = {},
): Promise<Blob> {
  const bytes = bytesOf(result);
  if (bytes) return typed(bytes, format);
  const r = record(result);
  let text: string | undefined;
  if (typeof result === 'string') text = result;
  else if (r) text = [r.b64_json, r.data, r.url].find((v): v is string => typeof v === 'string');
  if (!text) throw new Error(NO_AUDIO_TEXT);
  if (/^data:/i.test(text) || /^https?:\/\//i.test(text)) {
    const res = await fetch(text, { credentials: 'omit', signal: options.signal });
    if (!res.ok) throw new Error(NO_AUDIO_TEXT);
    return typed(await res.blob(), format);
  }
  return new Blob([base64Bytes(text)], { type: audioMimeType(format) });
}
