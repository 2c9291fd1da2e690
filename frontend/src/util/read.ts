// Readers of loosely typed fields: each gives a value of its one kind, or an empty one.
// (Stored documents, answers and tool arguments hold whatever their writer put there.)

// JSON from outside, with the keys that would reach an object's prototype dropped.
const POISON = new Set(['__proto__', 'constructor', 'prototype']);
export const parseUntrusted = (s: string): unknown => JSON.parse(s, (k, v: unknown) => (POISON.has(k) ? undefined : v));

// A reply's text as its JSON when it parses, else the text itself.
export function jsonOrText(s: string): unknown {
  try {
    return JSON.parse(s) as unknown;
  } catch {
    return s;
  }
}

// A failure's message: an Error's, a thrown object's \`message\`, or a thrown string; else ''.
export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (isRecord(err) && typeof err.message === 'string') return err.message;
  return typeof err === 'string' ? err : '';
}

// The same, or the fallback where the failure says nothing.
export const messageOr = (err: unknown, fallback: string): string => errorText(err) || fallback;

export const text = (v: unknown): string => (typeof v === 'string' ? v : '');

// A string with the white space at its ends cut, else ''.
export const trimmed = (v: unknown): string => text(v).trim();

// Numbers written out too: answers and forms send "5" and 5 alike.
export const textOrNumber = (v: unknown): string => (typeof v === 'number' ? String(v) : text(v));

// Numbers and booleans written out too (stored settings, tool arguments sent without a schema).
export const scalarText = (v: unknown): string => (typeof v === 'boolean' ? String(v) : textOrNumber(v));

// A finite number, else undefined (NaN and the infinities are not numbers a field can hold).
export const finite = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);

export const finiteOr = (v: unknown, fallback: number): number => finite(v) ?? fallback;

export function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

// An object's fields, or none.
export const recordOf = (v: unknown): Record<string, unknown> => (isRecord(v) ? v : {});
