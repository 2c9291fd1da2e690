// Canonical JSON and the 32-bit FNV-1a hash behind reuse keys. Both are written by hand: a key
// must not change with a library's idea of key order, and a sorted-stringify package drops keys
// whose value is undefined, which would make {a: undefined} and {} share a key.

// Objects with their keys sorted by UTF-16 code units; a missing value is written as null, also
// as an object member (the key stays).
export function canonicalJson(value: unknown): string {
  if (value === null || value === undefined) return 'null';
  if (Array.isArray(value)) return `[${value.map(canonicalJson).join(',')}]`;
  if (typeof value === 'object') {
    const record = value as Record<string, unknown>;
    const keys = Object.keys(record).sort();
    return `{${keys.map((k) => `${JSON.stringify(k)}:${canonicalJson(record[k])}`).join(',')}}`;
  }
  // functions and symbols have no JSON form; NaN and infinities already come out as null
  return JSON.stringify(value) ?? 'null';
}

const FNV_OFFSET = 2166136261;
const FNV_PRIME = 16777619;

// Over UTF-16 code units, each XORed in before the multiplication modulo 2^32.
export function fnv1a(text: string): number {
  let h = FNV_OFFSET;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, FNV_PRIME) >>> 0;
  }
  return h >>> 0;
}

const hex = (text: string) => fnv1a(text).toString(16);

export interface ReuseKeyInput {
  promptText: unknown;
  params: unknown;
  upstreamFileIds: unknown;
}

// Two hashes of the same text, the second salted with its length, so that one 32-bit collision
// is not enough to reuse a stale result.
export function reuseKey({ promptText, params, upstreamFileIds }: ReuseKeyInput): string {
  const t = canonicalJson({ p: promptText, a: params, u: upstreamFileIds });
  return `${hex(t)}-${hex(`${t.length}:${t}`)}`;
}
