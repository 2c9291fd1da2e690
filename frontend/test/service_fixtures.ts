// Fixtures of the tests that speak to the stand-in: its listeners' request logs and scripted
// replies, PNG sizes, and stand-ins for the media elements that node lacks.
import { vi } from 'vitest';

export interface Logged {
  method: string;
  path: string;
  query: string;
  headers: Record<string, string>;
  body: string;
  form?: Record<string, string | string[]>;
}

export async function requests(base: string, path?: string): Promise<Logged[]> {
  const q = path ? `?path=${encodeURIComponent(path)}` : '';
  const res = await fetch(`${base}/_standin/requests${q}`);
  return ((await res.json()) as { requests: Logged[] }).requests;
}

export async function reset(...bases: string[]): Promise<void> {
  for (const base of bases) {
    await fetch(`${base}/_standin/requests`, { method: 'DELETE' });
    await fetch(`${base}/_standin/scripts`, { method: 'DELETE' });
  }
}

export interface ScriptSpec {
  method: string;
  path: string;
  status?: number;
  body?: string;
  envelope?: unknown;
  content_type?: string;
  delay_ms?: number;
  times?: number;
}

export async function script(base: string, spec: ScriptSpec): Promise<void> {
  const res = await fetch(`${base}/_standin/scripts`, { method: 'POST', body: JSON.stringify(spec) });
  if (!res.ok) throw new Error(`script refused: ${res.status}`);
}

// A header of a logged request, whatever case the client sent it in.
export function header(r: Logged, name: string): string | undefined {
  const key = Object.keys(r.headers).find((k) => k.toLowerCase() === name.toLowerCase());
  return key === undefined ? undefined : r.headers[key];
}

// Width and height of a PNG given as bytes or as a base64 data URL.
export function pngSize(input: Uint8Array | string): { width: number; height: number } {
  const bytes =
    typeof input === 'string'
      ? Uint8Array.from(atob(input.slice(input.indexOf(',') + 1)), (c) => c.charCodeAt(0))
      : input;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return { width: view.getUint32(16), height: view.getUint32(20) };
}

// A tiny real PNG (1x1), as a data URL, for references.
export const TINY_PNG =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

// Just enough of a media element for the storage probes to give up at once under node.
export function stubMediaElements(): void {
  vi.stubGlobal('document', {
    createElement: () => {
      const el: Record<string, unknown> = {
        removeAttribute: () => undefined,
        load: () => undefined,
        set src(_v: string) {
          queueMicrotask(() => (el.onerror as (() => void) | undefined)?.());
        },
      };
      return el;
    },
  });
}
