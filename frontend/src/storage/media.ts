// Uploads with content de-duplication, the image and media caches, fetching and probing.
import { nanoid } from 'nanoid';
import { api, APP_ID, fileIdFromUrl, isFileId, rawFileUrl } from '../api/client';
import { bearerHeader } from '../api/session';
import { isBackendUrl } from '../host/backend_base';
import { imageFilesStore, mediaFilesStore } from './item_store';
import { containerLengthMs, readBlobRange, readUrlRange, type ReadRange } from './container_length';

export async function sha256Hex(blob: Blob): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', await blob.arrayBuffer());
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

function dedupKey(hash: string, projectId: string | null): string {
  return projectId ? `content_dedup::project:${projectId}::${hash}` : `content_dedup::${hash}`;
}

// The project an upload lands in; none puts it in the account's library only.
export interface ProjectOption {
  projectId: string | null | undefined;
}

export async function uploadDeduped(
  blob: Blob,
  file: File | undefined,
  projectId: string | null | undefined,
): Promise<string> {
  const project = projectId || null;
  let hash = '';
  try {
    hash = await sha256Hex(blob);
  } catch {
    hash = '';
  }
  if (hash) {
    try {
      const found = await api.appKvGet(APP_ID, dedupKey(hash, project));
      if (found?.found && found.value) return found.value;
    } catch {
      /* an unreadable entry only costs an upload */
    }
  }
  const upload = file ?? new File([blob], 'blob', { type: blob.type });
  const record = await api.uploadFile(upload, undefined, undefined, undefined, project ?? undefined);
  if (hash) await api.appKvSet(APP_ID, dedupKey(hash, project), record.id).catch(() => undefined);
  return record.id;
}

// The file id a storage key stands for.
export async function fileIdForStorageKey(key: string): Promise<string | null> {
  if (!key) return null;
  if (key.startsWith('file:')) return key.slice(5) || null;
  const store = key.startsWith('image:') ? imageFilesStore : mediaFilesStore;
  return store.fileIdFor(key);
}

function resolveRef(url: string): string {
  return url.startsWith('file:') ? rawFileUrl(url.slice(5)) : url;
}

function headersFor(url: string): Record<string, string> {
  return isBackendUrl(url) ? bearerHeader() : {};
}

export async function fetchImageBlob(url: string): Promise<Blob> {
  const target = resolveRef(url);
  const res = await fetch(target, { headers: headersFor(target), cache: 'no-store' });
  if (!res.ok) throw new Error(`读取图片失败: ${res.status}`);
  return res.blob();
}

export async function fetchMediaBlob(url: string): Promise<Blob> {
  const target = resolveRef(url);
  const res = await fetch(target, { headers: headersFor(target) });
  if (!res.ok) throw new Error(`读取媒体失败: ${res.status}`);
  return res.blob();
}

export interface PixelSize {
  width: number;
  height: number;
}

// A picture's pixel size as the web view reads it: when it has loaded, failed, or (with
// `limitMs`) when that time is up, whatever it knows by then; none when it knows no size.
export function readImageSize(url: string, limitMs?: number): Promise<PixelSize | null> {
  return new Promise((resolve) => {
    const img = new Image();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const settle = () => {
      clearTimeout(timer);
      img.onload = img.onerror = null;
      const { naturalWidth: width, naturalHeight: height } = img;
      resolve(width > 0 && height > 0 ? { width, height } : null);
    };
    if (limitMs !== undefined) timer = setTimeout(settle, limitMs);
    img.onload = settle;
    img.onerror = settle;
    img.src = url;
  });
}

// Whether the web view can decode the bytes as a picture (a text file named .png cannot).
export async function decodesAsPicture(blob: Blob): Promise<boolean> {
  const url = URL.createObjectURL(blob);
  try {
    const img = new Image();
    img.src = url;
    await img.decode();
    return img.naturalWidth > 0 && img.naturalHeight > 0;
  } catch {
    return false;
  } finally {
    URL.revokeObjectURL(url);
  }
}

// An image's size for a node or an upload: 1024 × 1024 when it cannot be read within 3 s.
const PROBE_IMAGE_LIMIT_MS = 3000;
const UNKNOWN_IMAGE: PixelSize = { width: 1024, height: 1024 };

export async function probeImage(url: string): Promise<{ width: number; height: number; mimeType: string }> {
  const mimeType = url.startsWith('data:') ? /^data:([^;,]+)/.exec(url)?.[1] || 'image/png' : 'image/png';
  const size = (await readImageSize(url, PROBE_IMAGE_LIMIT_MS)) ?? UNKNOWN_IMAGE;
  return { width: size.width, height: size.height, mimeType };
}

// A video's pixel size as the web view reads it (none when it reports none) and, with
// `duration`, its length, seeking to the end when the container names none. Settles on the
// metadata, an error or, with `limitMs`, when that time is up; the element lets the file go.
export function readVideoFacts(
  url: string,
  { limitMs, duration = false }: { limitMs?: number; duration?: boolean } = {},
): Promise<{ size: PixelSize | null; durationMs?: number }> {
  return new Promise((resolve) => {
    const v = document.createElement('video');
    v.preload = 'metadata';
    v.muted = true;
    let done = false;
    let after: ReturnType<typeof setTimeout> | undefined;
    let limit: ReturnType<typeof setTimeout> | undefined;
    const known = () => Number.isFinite(v.duration) && v.duration > 0;
    const settle = () => {
      if (done) return;
      done = true;
      clearTimeout(after);
      clearTimeout(limit);
      const { videoWidth: width, videoHeight: height } = v;
      const facts: { size: PixelSize | null; durationMs?: number } = {
        size: width > 0 && height > 0 ? { width, height } : null,
      };
      if (duration && known()) facts.durationMs = Math.round(v.duration * 1000);
      v.onloadedmetadata = v.ondurationchange = v.onerror = null;
      v.removeAttribute('src');
      v.load();
      resolve(facts);
    };
    if (limitMs !== undefined) limit = setTimeout(settle, limitMs);
    v.onloadedmetadata = () => {
      if (!duration || known()) return settle();
      v.ondurationchange = () => {
        if (known()) settle();
      };
      v.currentTime = 1e101;
      after = setTimeout(settle, 3000);
    };
    v.onerror = settle;
    v.src = url;
  });
}

// A video's size and length for a node or an upload: 1280 × 720 when the element reports no
// size within 10 s.
const PROBE_VIDEO_LIMIT_MS = 10000;
const UNKNOWN_VIDEO: PixelSize = { width: 1280, height: 720 };

export async function probeVideo(url: string): Promise<{ width: number; height: number; durationMs?: number }> {
  const { size, durationMs } = await readVideoFacts(url, { limitMs: PROBE_VIDEO_LIMIT_MS, duration: true });
  return { ...(size ?? UNKNOWN_VIDEO), ...(durationMs === undefined ? {} : { durationMs }) };
}

export function probeAudio(url: string): Promise<{ durationMs?: number }> {
  return new Promise((resolve) => {
    const a = document.createElement('audio');
    a.preload = 'metadata';
    const settle = () => {
      const d = a.duration;
      resolve(Number.isFinite(d) ? { durationMs: Math.round(d * 1000) } : {});
    };
    a.onloadedmetadata = settle;
    a.onerror = () => resolve({});
    a.src = url;
  });
}

function fileKeyOf(text: string): string | null {
  if (text.startsWith('file:')) return text.slice(5) || null;
  return fileIdFromUrl(text);
}

function imageExt(type: string): string {
  if (/jpe?g/.test(type)) return 'jpg';
  if (type.includes('webp')) return 'webp';
  if (type.includes('gif')) return 'gif';
  return 'png';
}

export interface ImageRecord {
  url: string;
  storageKey: string;
  width: number;
  height: number;
  bytes: number;
  mimeType: string;
}

// The size of a library file as loomhall recorded it; 0 when it cannot be read.
async function libraryFileBytes(id: string): Promise<number> {
  try {
    const size = (await api.getFile(id))?.size;
    return typeof size === 'number' && Number.isFinite(size) && size > 0 ? size : 0;
  } catch {
    return 0;
  }
}

export async function uploadImage(input: Blob | File | string, options: ProjectOption): Promise<ImageRecord> {
  if (typeof input === 'string') {
    const id = fileKeyOf(input);
    if (id) {
      const url = rawFileUrl(id);
      const [p, bytes] = await Promise.all([probeImage(url), libraryFileBytes(id)]);
      return {
        url,
        storageKey: `file:${id}`,
        width: p.width,
        height: p.height,
        bytes,
        mimeType: p.mimeType || 'image/png',
      };
    }
    input = await fetchImageBlob(input);
  }
  const blob = input;
  const url = URL.createObjectURL(blob);
  const probe = await probeImage(url);
  const type = blob.type || 'image/png';
  const name = blob instanceof File && blob.name ? blob.name : `canvas-${nanoid()}.${imageExt(type)}`;
  const file = new File([blob], name, { type });
  const storageKey = `file:${await uploadDeduped(blob, file, options.projectId)}`;
  return {
    url,
    storageKey,
    width: probe.width,
    height: probe.height,
    bytes: blob.size,
    mimeType: blob.type || probe.mimeType || 'image/png',
  };
}

// A library picture is drawn from loomhall's file route: the web view caches it and a node asks
// it for the copy at its drawn size. Fetched whole into a blob, every picture of a canvas would
// be read before the canvas shows and then decoded at full size.
function libraryPictureUrl(key: string): string | null {
  const id = key.startsWith('file:') ? key.slice(5) : '';
  return isFileId(id) ? rawFileUrl(id) : null;
}

// Object URLs by storage key over one blob store; one for images, one for video and audio.
class BlobCache {
  private urls = new Map<string, string>();
  constructor(
    private store: typeof imageFilesStore,
    private fetchBlob: (url: string) => Promise<Blob>,
    // keys shown from an address of their own rather than from a blob
    private direct: (key: string) => string | null = () => null,
  ) {}

  remember(key: string, url: string): void {
    this.urls.set(key, url);
  }

  async resolve(key: string, fallback: string): Promise<string> {
    if (!key) return fallback;
    const route = this.direct(key);
    if (route) return route;
    const hit = this.urls.get(key);
    if (hit) return hit;
    try {
      const blob = key.startsWith('file:') ? await this.fetchBlob(key) : await this.store.getItem(key);
      if (!(blob instanceof Blob)) return fallback;
      const url = URL.createObjectURL(blob);
      this.urls.set(key, url);
      return url;
    } catch {
      return fallback;
    }
  }

  async get(key: string): Promise<Blob | null> {
    const v = await this.store.getItem(key);
    return v instanceof Blob ? v : null;
  }

  async set(key: string, blob: Blob): Promise<string> {
    await this.store.setItem(key, blob);
    const url = URL.createObjectURL(blob);
    const old = this.urls.get(key);
    if (old) URL.revokeObjectURL(old);
    this.urls.set(key, url);
    return url;
  }

  async delete(keys: string[]): Promise<void> {
    await Promise.all(
      [...new Set(keys)].map(async (key) => {
        const url = this.urls.get(key);
        if (url) URL.revokeObjectURL(url);
        this.urls.delete(key);
        await this.store.removeItem(key);
      }),
    );
  }
}

const images = new BlobCache(imageFilesStore, fetchImageBlob, libraryPictureUrl);
const media = new BlobCache(mediaFilesStore, fetchMediaBlob);

export const resolveImageUrl = (key: string, fallback = '') => images.resolve(key, fallback);
export const getImageBlob = (key: string) => images.get(key);
export const setImageBlob = (key: string, blob: Blob) => images.set(key, blob);
export const deleteStoredImages = (keys: string[]) => images.delete(keys);
export const resolveMediaUrl = (key: string, fallback = '') => media.resolve(key, fallback);
export const getMediaBlob = (key: string) => media.get(key);
export const setMediaBlob = (key: string, blob: Blob) => media.set(key, blob);
export const deleteStoredMedia = (keys: string[]) => media.delete(keys);

export async function blobToDataUrl(blob: Blob): Promise<string> {
  let bytes: Uint8Array;
  try {
    bytes = new Uint8Array(await blob.arrayBuffer());
  } catch {
    throw new Error('读取图片失败');
  }
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return `data:${blob.type || 'application/octet-stream'};base64,${btoa(bin)}`;
}

export async function imageToDataUrl(ref: { dataUrl?: string; storageKey?: string; url?: string }): Promise<string> {
  if (ref.dataUrl?.startsWith('data:')) return ref.dataUrl;
  const notes: string[] = [];
  if (ref.storageKey) {
    try {
      const id = await fileIdForStorageKey(ref.storageKey);
      if (id) {
        const res = await fetch(rawFileUrl(id), { headers: bearerHeader() });
        if (res.ok) return await blobToDataUrl(await res.blob());
        notes.push(`file:${id} HTTP ${res.status}`);
      } else {
        notes.push(`storageKey ${ref.storageKey} 无索引`);
      }
    } catch (err) {
      notes.push(`storageKey 取回异常:${(err as Error)?.message ?? String(err)}`);
    }
  }
  for (const text of [ref.dataUrl, ref.url]) {
    if (!text) continue;
    if (text.startsWith('data:')) return text;
    try {
      return await blobToDataUrl(await fetchImageBlob(text));
    } catch (err) {
      notes.push(`${text.slice(0, 24)}… ${(err as Error)?.message ?? String(err)}`);
    }
  }
  throw new Error(`参考图已失效,请移除后重新添加(${notes.length ? notes.join(' | ') : '无可用来源'})`);
}

function mediaExt(type: string): string {
  if (type.includes('webm')) return 'webm';
  if (type.includes('wav')) return 'wav';
  if (type.includes('ogg')) return 'ogg';
  if (type.includes('mpeg') || type.includes('mp3')) return 'mp3';
  if (type.startsWith('audio/')) return 'm4a';
  return 'mp4';
}

export interface MediaRecord {
  url: string;
  storageKey: string;
  bytes: number;
  mimeType: string;
  width?: number;
  height?: number;
  durationMs?: number;
}

// The element gives the picture's size where the web view decodes it; the length comes from the
// file's own header first, so a video of a codec the view lacks still has it.
async function probeVideoFile(
  url: string,
  read: ReadRange,
): Promise<{ width: number; height: number; durationMs?: number }> {
  const [seen, measured] = await Promise.all([probeVideo(url), containerLengthMs(read).catch(() => undefined)]);
  return measured ? { ...seen, durationMs: measured } : seen;
}

export async function uploadMedia(
  input: Blob | File | string,
  kind: string,
  options: ProjectOption,
): Promise<MediaRecord> {
  if (typeof input === 'string') {
    const id = fileKeyOf(input);
    if (id) {
      const url = rawFileUrl(id);
      const base: MediaRecord = {
        url,
        storageKey: `file:${id}`,
        bytes: await libraryFileBytes(id),
        mimeType: 'video/mp4',
      };
      try {
        return { ...base, ...(await probeVideoFile(url, readUrlRange(url, headersFor(url)))) };
      } catch {
        return base;
      }
    }
    input = await fetchMediaBlob(input);
  }
  const blob = input;
  const url = URL.createObjectURL(blob);
  const type = blob.type || 'application/octet-stream';
  const probe = blob.type.startsWith('video/')
    ? await probeVideoFile(url, readBlobRange(blob))
    : blob.type.startsWith('audio/')
      ? await probeAudio(url)
      : {};
  const name = blob instanceof File && blob.name ? blob.name : `canvas-${kind}-${nanoid()}.${mediaExt(blob.type)}`;
  const file = new File([blob], name, { type });
  const storageKey = `file:${await uploadDeduped(blob, file, options.projectId)}`;
  media.remember(storageKey, url);
  return { url, storageKey, bytes: blob.size, mimeType: type, ...probe };
}

export async function mediaBlobFor(key: string, fallbackUrl: string): Promise<Blob> {
  if (key.startsWith('file:')) return fetchMediaBlob(rawFileUrl(key.slice(5)));
  if (key) {
    const stored = await getMediaBlob(key).catch(() => null);
    if (stored) return stored;
  }
  return fetchMediaBlob(fallbackUrl);
}
