// What a shot card may show: only a medium it was given (a generated video, a picked picture),
// told by its MIME type or address. Its text fields are never loaded as media.
import { mediaUrl } from '../read';
import { text as str } from '../../../util/read';

export interface ShotMedia {
  kind: 'video' | 'image';
  url: string;
}

const VIDEO_ADDRESS = /\.(mp4|webm|mov)(?:$|[?#])/i;

export function shotMedia(metadata: Record<string, unknown>): ShotMedia | null {
  const content = str(metadata.content).trim();
  if (!content) return null;
  const mime = str(metadata.mimeType).toLowerCase();
  const url = mediaUrl(content);
  if (mime.startsWith('video') || VIDEO_ADDRESS.test(content)) return { kind: 'video', url };
  if (mime.startsWith('image') || /^data:image\//i.test(content)) return { kind: 'image', url };
  return null;
}

// A positive, finite length in whole milliseconds, else undefined.
function millis(v: unknown, scale: number): number | undefined {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() ? Number(v) : NaN;
  if (!Number.isFinite(n)) return undefined;
  const ms = Math.round(n * scale);
  return ms > 0 ? ms : undefined;
}

// How long a shot runs: its video's measured length, else the seconds it asks for.
export function shotLengthMs(metadata: { durationMs?: unknown; shotDuration?: unknown }): number | undefined {
  return millis(metadata.durationMs, 1) ?? millis(metadata.shotDuration, 1000);
}
