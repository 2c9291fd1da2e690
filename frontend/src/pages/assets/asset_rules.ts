// How the asset library page finds, shows and names assets.
import { formatBytes } from '../../storage/helpers';
import type { Asset } from '../../stores/asset_store';
import { UNSAFE_NAME_CHARS } from '../../storage/safe_file_name';
import { coverImageUrl } from '../outside';
import { KIND_IMAGE, KIND_TEXT, KIND_VIDEO, NO_SOURCE } from './asset_texts';
import { finiteOr, text } from '../../util/read';

export type KindFilter = 'all' | 'text' | 'image' | 'video';
export const PAGE_SIZES = [10, 20, 50, 100];

export function assetNote(a: Asset): string {
  return text((a as { note?: unknown }).note);
}

// The text a search looks in: title, source, note, tags and the content of a text, otherwise
// the MIME type.
export function searchText(a: Asset): string {
  const last = a.kind === 'text' ? text(a.data.content) : text(a.data.mimeType);
  return [a.title, a.source, assetNote(a), a.tags.join(' '), last].join(' ').toLowerCase();
}

export function filterAssets(list: Asset[], kind: KindFilter, query: string): Asset[] {
  const q = query.trim().toLowerCase();
  return list.filter(
    (a) =>
      (a.kind === 'text' || a.kind === 'image' || a.kind === 'video') &&
      (kind === 'all' || a.kind === kind) &&
      (!q || searchText(a).includes(q)),
  );
}

// The page to show when the list has shrunk below it.
export function pageWithin(page: number, total: number, size: number): number {
  const last = Math.max(1, Math.ceil(total / size));
  return Math.min(Math.max(1, page), last);
}

export function kindLabel(a: Asset): string {
  return a.kind === 'image' ? KIND_IMAGE : a.kind === 'video' ? KIND_VIDEO : KIND_TEXT;
}

// A cover for the card: the cover address, else an image's own; none for a text.
export function cardCover(a: Asset): string {
  const cover = coverImageUrl(a.coverUrl);
  if (cover) return cover;
  return a.kind === 'image' ? text(a.data.dataUrl) : '';
}

// `size`: the pixel size read from the file when the record has none.
export function mediaFacts(a: Asset, size?: { width: number; height: number } | null): string {
  const d = a.data;
  const w = size?.width ?? finiteOr(d.width, 0);
  const h = size?.height ?? finiteOr(d.height, 0);
  return `${w}x${h} · ${formatBytes(finiteOr(d.bytes, 0))} · ${text(d.mimeType)}`;
}

export function summaryOf(a: Asset, size?: { width: number; height: number } | null): string {
  return a.kind === 'text' ? text(a.data.content) : mediaFacts(a, size);
}

export function sourceText(a: Asset): string {
  return a.source || NO_SOURCE;
}

// A file name from a title: characters file systems refuse become "_", at most 100 characters.
export function safeFileTitle(title: string): string {
  return [...title.replace(UNSAFE_NAME_CHARS, '_')].slice(0, 100).join('') || 'asset';
}

export function downloadName(a: Asset): string {
  const mime = text(a.data.mimeType);
  const sub = mime.includes('/') ? mime.slice(mime.indexOf('/') + 1) : '';
  return `${safeFileTitle(a.title.trim())}.${sub.replace(UNSAFE_NAME_CHARS, '_') || 'png'}`;
}
