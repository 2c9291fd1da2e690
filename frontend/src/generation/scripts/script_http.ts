// The request rules shared by the sandboxed worker, which builds a script's requests, and the
// page, which checks and carries them out. Everything here crosses the worker boundary as
// structured-clone data.
import { joinApiUrl } from '../model_config';
import { jsonOrText } from '../../util/read';

export const channelOnlyText = (origin: string) => `只能访问渠道地址 ${origin}`;

// A request body in a form that survives postMessage (FormData and URLSearchParams do not).
export type WireBody =
  | { kind: 'none' }
  | { kind: 'text'; text: string }
  | { kind: 'json'; text: string }
  | { kind: 'urlencoded'; text: string }
  | { kind: 'blob'; blob: Blob }
  | { kind: 'bytes'; bytes: ArrayBuffer }
  | { kind: 'form'; entries: [string, string | Blob, string?][] };

// `http` helpers get the bearer and JSON defaults; `request` gets nothing added.
export type RequestStyle = 'http' | 'request';

export interface WireRequest {
  style: RequestStyle;
  method: string;
  url: string;
  headers: Record<string, string>;
  body: WireBody;
  responseType: string;
}

export interface WireResponse {
  status: number;
  statusText: string;
  headers: Record<string, string>;
  data: unknown;
}

export type WireReply = { ok: true; response: WireResponse } | { ok: false; message: string; response?: WireResponse };

// A path starting with "http:" or "https:" is taken as it is; any other is joined to the
// channel's base URL.
export function resolveScriptUrl(baseUrl: string, path: unknown): string {
  const p = typeof path === 'string' ? path : typeof path === 'number' ? String(path) : '';
  if (/^https?:/i.test(p)) return p;
  return joinApiUrl(baseUrl ?? '', p.startsWith('/') ? p : `/${p}`);
}

// A value as the text a query parameter or header carries.
function plainText(v: unknown): string {
  if (typeof v === 'string') return v;
  if (v instanceof Date) return v.toISOString();
  if (typeof v === 'number' || typeof v === 'boolean' || typeof v === 'bigint') return String(v);
  return JSON.stringify(v) ?? '';
}

export function withParams(url: string, params: unknown): string {
  if (!params || typeof params !== 'object') return url;
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params as Record<string, unknown>)) {
    if (v === undefined || v === null) continue;
    if (Array.isArray(v)) for (const x of v) q.append(k, plainText(x));
    else q.append(k, plainText(v));
  }
  const text = q.toString();
  if (!text) return url;
  const hash = url.indexOf('#');
  const head = hash < 0 ? url : url.slice(0, hash);
  const tail = hash < 0 ? '' : url.slice(hash);
  return head + (head.includes('?') ? '&' : '?') + text + tail;
}

export function headerRecord(value: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (!value || typeof value !== 'object') return out;
  const entries =
    typeof Headers !== 'undefined' && value instanceof Headers
      ? [...value.entries()]
      : Object.entries(value as Record<string, unknown>);
  for (const [k, v] of entries) if (v !== undefined && v !== null) out[k] = plainText(v);
  return out;
}

function isFormData(v: unknown): v is FormData {
  return typeof FormData !== 'undefined' && v instanceof FormData;
}

// The script's body as wire data.
export function encodeBody(data: unknown): { body: WireBody } {
  if (data === undefined || data === null) return { body: { kind: 'none' } };
  if (typeof data === 'string') return { body: { kind: 'text', text: data } };
  if (isFormData(data)) {
    const entries: [string, string | Blob, string?][] = [];
    data.forEach((v, k) => {
      if (typeof v === 'string') entries.push([k, v]);
      else entries.push([k, v, v.name]);
    });
    return { body: { kind: 'form', entries } };
  }
  if (data instanceof URLSearchParams) return { body: { kind: 'urlencoded', text: data.toString() } };
  if (data instanceof Blob) return { body: { kind: 'blob', blob: data } };
  if (data instanceof ArrayBuffer) return { body: { kind: 'bytes', bytes: data.slice(0) } };
  if (ArrayBuffer.isView(data)) {
    const view = new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    return { body: { kind: 'bytes', bytes: view.slice().buffer } };
  }
  return { body: { kind: 'json', text: JSON.stringify(data) } };
}

export function decodeBody(body: WireBody): BodyInit | undefined {
  switch (body.kind) {
    case 'none':
      return undefined;
    case 'text':
    case 'json':
    case 'urlencoded':
      return body.text;
    case 'blob':
      return body.blob;
    case 'bytes':
      return body.bytes;
    case 'form': {
      const form = new FormData();
      for (const [k, v, name] of body.entries) {
        if (typeof v === 'string') form.append(k, v);
        else if (name !== undefined) form.append(k, v, name);
        else form.append(k, v);
      }
      return form;
    }
  }
}

function hasHeader(headers: Record<string, string>, name: string): boolean {
  const n = name.toLowerCase();
  return Object.keys(headers).some((k) => k.toLowerCase() === n);
}

const URLENCODED = 'application/x-www-form-urlencoded;charset=utf-8';

// Headers from low to high precedence: for `http`, Content-Type JSON on a POST whose body is
// present and no form, then the bearer; the type a serialised object or URLSearchParams body
// implies (as the HTTP client does) when nothing else set one; then the script's own.
export function requestHeaders(req: WireRequest, apiKey: string): Record<string, string> {
  const out: Record<string, string> = {};
  const own = req.headers;
  const form = req.body.kind === 'form' || req.body.kind === 'urlencoded';
  if (req.style === 'http') {
    if (req.method === 'POST' && req.body.kind !== 'none' && !form) out['Content-Type'] = 'application/json';
    out.Authorization = `Bearer ${apiKey}`;
  }
  if (!out['Content-Type'] && !hasHeader(own, 'content-type')) {
    if (req.body.kind === 'json') out['Content-Type'] = 'application/json';
    if (req.body.kind === 'urlencoded') out['Content-Type'] = URLENCODED;
  }
  for (const [k, v] of Object.entries(own)) {
    for (const old of Object.keys(out)) if (old.toLowerCase() === k.toLowerCase()) delete out[old];
    out[k] = v;
  }
  return out;
}

// The origin a channel's base URL allows, or null when the base is no http(s) address.
export function channelOrigin(baseUrl: string): string | null {
  try {
    const u = new URL((baseUrl ?? '').trim());
    return u.protocol === 'http:' || u.protocol === 'https:' ? u.origin : null;
  } catch {
    return null;
  }
}

// The address a script may reach, normalised, or null: http(s) on the channel's origin, which
// is neither loomhall's nor the page's own, and without credentials in the address.
export function allowedScriptUrl(url: string, allowed: string | null, forbidden: string[]): string | null {
  if (!allowed || forbidden.includes(allowed)) return null;
  let u: URL;
  try {
    u = new URL(url);
  } catch {
    return null;
  }
  if (u.protocol !== 'http:' && u.protocol !== 'https:') return null;
  if (u.username || u.password) return null;
  return u.origin === allowed ? u.href : null;
}

export async function readResponseData(res: Response, responseType: string): Promise<unknown> {
  switch (responseType) {
    case 'blob':
      return await res.blob();
    case 'arraybuffer':
      return await res.arrayBuffer();
    case 'text':
      return await res.text();
    default:
      // an empty body stays '' here, as scripts expect text
      return jsonOrText(await res.text());
  }
}
