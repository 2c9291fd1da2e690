// What kind of file a name and MIME type stand for, and the sizes imported media take.
export type LibraryFileKind = 'image' | 'audio' | 'video' | 'document';

const KIND_EXTENSIONS: ReadonlyArray<readonly [LibraryFileKind, ReadonlySet<string>]> = [
  ['image', new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'bmp', 'ico', 'avif', 'heic'])],
  ['audio', new Set(['mp3', 'wav', 'ogg', 'flac', 'm4a', 'aac', 'opus'])],
  ['video', new Set(['mp4', 'mov', 'avi', 'mkv', 'webm', 'flv', 'wmv', 'm4v'])],
];

// The lower-cased text after the last dot; none without a dot.
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

export function libraryFileKind(name: string, mime: string): LibraryFileKind {
  const type = (mime || '').toLowerCase();
  const ext = extensionOf(name || '');
  for (const [kind, exts] of KIND_EXTENSIONS) if (type.startsWith(`${kind}/`) || exts.has(ext)) return kind;
  return 'document';
}

export type MediaKind = 'image' | 'video';

const BY_EXTENSION: Record<string, { kind: MediaKind; mime: string }> = {
  png: { kind: 'image', mime: 'image/png' },
  jpg: { kind: 'image', mime: 'image/jpeg' },
  jpeg: { kind: 'image', mime: 'image/jpeg' },
  webp: { kind: 'image', mime: 'image/webp' },
  gif: { kind: 'image', mime: 'image/gif' },
  mp4: { kind: 'video', mime: 'video/mp4' },
  mov: { kind: 'video', mime: 'video/quicktime' },
  webm: { kind: 'video', mime: 'video/webm' },
};

// A name that only starts with a dot (".png") has no extension.
export function mediaTypeOf(name: string): { kind: MediaKind | 'none'; mime: string } {
  const ext = name.lastIndexOf('.') > 0 ? extensionOf(name) : '';
  return Object.hasOwn(BY_EXTENSION, ext) ? BY_EXTENSION[ext] : { kind: 'none', mime: 'application/octet-stream' };
}

// The MIME type of something known to be a picture: its own when it names one, else one told by
// a data URL or by the extension of an address or name, else PNG.
export function pictureMime(own: string, ...names: readonly string[]): string {
  if (/^image\//i.test(own.trim())) return own.trim();
  for (const name of names) {
    const data = /^data:(image\/[^;,]+)/i.exec(name);
    if (data) return data[1].toLowerCase();
    const { kind, mime } = mediaTypeOf(name.split(/[?#]/)[0]);
    if (kind === 'image') return mime;
  }
  return 'image/png';
}

export interface FileLike {
  name: string;
  type: string;
}

export function isAudioFile(f: FileLike): boolean {
  return f.type.toLowerCase().startsWith('audio/') || /\.(mp3|wav)$/i.test(f.name);
}

export function isImageOrVideoFile(f: FileLike): boolean {
  const t = f.type.toLowerCase();
  return t.startsWith('image/') || t.startsWith('video/');
}

export function isMediaFile(f: FileLike): boolean {
  return isImageOrVideoFile(f) || isAudioFile(f);
}

export const IMAGE_BOX = 640;
export const VIDEO_BOX = 420;

// Scaled down (never up) to fit a square box, each side at least 1.
export function fittedSize(width: number, height: number, box: number): { width: number; height: number } {
  const w = width > 0 ? width : 1;
  const h = height > 0 ? height : 1;
  const scale = Math.min(1, box / w, box / h);
  return { width: Math.max(1, Math.round(w * scale)), height: Math.max(1, Math.round(h * scale)) };
}

// "512 B", "1.5 KB", "2.0 MB"; nothing for an absent size.
export function sizeLabel(bytes: number | null | undefined): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes < 0) return '';
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}
