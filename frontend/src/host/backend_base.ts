// The base URL of loomhall: default at load, replaced at most once by the boot, then fixed.

export const DEFAULT_BACKEND_BASE = 'http://127.0.0.1:18080';

let base = DEFAULT_BACKEND_BASE;

export function normalizeBase(text: string): string {
  return text.trim().replace(/\/+$/, '');
}

export function backendBase(): string {
  return base;
}

export function setBackendBase(value: string): void {
  base = normalizeBase(value);
}

const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]']);

// Outside the shell a page may name its service with the query `loomhall`, but only an http
// address on a loopback host is taken: the bearer goes wherever the base points.
export function baseFromQuery(search: string): string | null {
  const raw = new URLSearchParams(search).get('loomhall');
  if (!raw) return null;
  let url: URL;
  try {
    url = new URL(raw.trim());
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' || !LOOPBACK_HOSTS.has(url.hostname)) return null;
  if (url.username || url.password) return null;
  return normalizeBase(url.origin + url.pathname);
}

// True when `target` has exactly the origin of the base. A URL that does not parse never matches.
export function isBackendUrl(target: string): boolean {
  try {
    const url = new URL(target);
    const own = new URL(base);
    if (url.username || url.password) return false;
    return url.origin === own.origin;
  } catch {
    return false;
  }
}
