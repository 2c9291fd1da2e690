// Local plugins named by the index beside the page. Discovery only reads text and hashes it: no
// plugin code runs here, and what it finds starts disabled.
import { downloadFailed } from './texts';
import { isRecord } from '../util/read';

export interface IndexEntry {
  url: string;
  id: string;
  sha256?: string;
  name?: string;
  version?: string;
  description?: string;
}

export const INDEX_PATH = 'plugins/index.json';

const optText = (v: unknown) => (typeof v === 'string' && v ? v : undefined);

// The file name without its extension: "/plugins/hello.js?x" -> "hello".
export function idFromUrl(url: URL): string {
  const file = url.pathname.split('/').pop() ?? '';
  const dot = file.lastIndexOf('.');
  return decodeURIComponent(dot > 0 ? file.slice(0, dot) : file);
}

// Entries of another origin, or that are neither a URL text nor an object with one, are skipped.
export function readIndex(v: unknown, indexUrl: string, origin: string): { entries: IndexEntry[]; skipped: string[] } {
  const entries: IndexEntry[] = [];
  const skipped: string[] = [];
  if (!Array.isArray(v)) return { entries, skipped };
  for (const e of v) {
    const raw = typeof e === 'string' ? e : isRecord(e) && typeof e.url === 'string' ? e.url : undefined;
    if (!raw) {
      skipped.push(JSON.stringify(e) ?? String(e));
      continue;
    }
    let url: URL;
    try {
      url = new URL(raw, indexUrl);
    } catch {
      skipped.push(raw);
      continue;
    }
    if (url.origin !== origin) {
      skipped.push(raw);
      continue;
    }
    const o = isRecord(e) ? e : {};
    entries.push({
      url: url.href,
      id: optText(o.id) ?? idFromUrl(url),
      sha256: typeof o.sha256 === 'string' ? o.sha256.toLowerCase() : undefined,
      name: optText(o.name),
      version: optText(o.version),
      description: optText(o.description),
    });
  }
  return { entries, skipped };
}

export function cacheBusted(url: string, now = Date.now()): string {
  return `${url}${url.includes('?') ? '&' : '?'}t=${now}`;
}

export async function fetchPluginText(url: string): Promise<string> {
  const res = await fetch(cacheBusted(url), { cache: 'no-store' });
  if (!res.ok) throw new Error(downloadFailed(res.status));
  return res.text();
}

// The index's entries, or none when it is missing or not a non-empty list.
export async function fetchIndex(): Promise<{ entries: IndexEntry[]; skipped: string[] }> {
  const indexUrl = new URL(INDEX_PATH, document.baseURI).href;
  try {
    const res = await fetch(cacheBusted(indexUrl), { cache: 'no-store' });
    if (!res.ok) return { entries: [], skipped: [] };
    return readIndex(await res.json(), indexUrl, location.origin);
  } catch {
    return { entries: [], skipped: [] };
  }
}
