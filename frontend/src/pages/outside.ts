// Rules for values that come from outside (market replies, the cloud drive, imported files):
// addresses are used only when they are absolute http(s) ones, ids only in their own form.

// The address when it is an absolute http or https URL, else the empty text: `javascript:`,
// protocol-relative (`//host`) and relative addresses count as absent.
export function httpUrl(v: unknown): string {
  if (typeof v !== 'string' || !/^https?:\/\//i.test(v)) return '';
  try {
    const url = new URL(v);
    return url.protocol === 'http:' || url.protocol === 'https:' ? v : '';
  } catch {
    return '';
  }
}

// A cover may also be an image held in the address itself.
export function coverImageUrl(v: unknown): string {
  if (typeof v === 'string' && /^data:image\//i.test(v)) return v;
  return httpUrl(v);
}

const CANVAS_ID = /^[A-Za-z0-9_-]{1,128}$/;

export function isCanvasId(v: unknown): v is string {
  return typeof v === 'string' && CANVAS_ID.test(v);
}

// The same without the leading three-digit status and the blanks after it.
export function messageWithoutStatus(err: unknown, fallback: string): string {
  const raw = err instanceof Error ? err.message : typeof err === 'string' ? err : '';
  return raw.replace(/^\d{3}(?:\s+|$)/, '') || fallback;
}
