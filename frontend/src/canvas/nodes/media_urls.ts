// Which addresses a node view may load by itself: loomhall's own files, inline data and object
// URLs. Anything else in outside text is shown as a link, so drawing a canvas calls out nowhere.
import { isFileId, posterUrl, rawFileUrl } from '../../api/client';
import { backendBase } from '../../host/backend_base';

const FILE_ROUTE = /^\/api\/files\/([^/?#]+)\/(?:raw|poster|lastframe)$/;

function backendOrigin(): string | null {
  try {
    return new URL(backendBase()).origin;
  } catch {
    return null;
  }
}

// The address to load for a picture in outside text, or null when it must stay a link.
export function loadableImageUrl(src: string): string | null {
  const s = src.trim();
  if (/^data:image\//i.test(s) || /^blob:/i.test(s)) return s;
  if (s.startsWith('file:')) return isFileId(s.slice(5)) ? rawFileUrl(s.slice(5)) : null;
  let url: URL;
  try {
    url = new URL(s, backendBase() || undefined);
  } catch {
    return null;
  }
  const origin = backendOrigin();
  const m = FILE_ROUTE.exec(url.pathname);
  if (!origin || url.origin !== origin || !m || !isFileId(m[1]) || url.username || url.password) return null;
  return url.href;
}

// The library poster of a video: its id from a "file:" key or a raw-file URL of loomhall.
export function videoPosterUrl(storageKey: string, content: string): string | undefined {
  if (storageKey.startsWith('file:') && isFileId(storageKey.slice(5))) return posterUrl(storageKey.slice(5));
  const loaded = content ? loadableImageUrl(content) : null;
  const m = loaded ? /\/api\/files\/([^/?#]+)\/raw$/.exec(new URL(loaded).pathname) : null;
  return m && isFileId(m[1]) ? posterUrl(m[1]) : undefined;
}
