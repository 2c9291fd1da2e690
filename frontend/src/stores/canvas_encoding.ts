// A document's JSON kept as pieces: the text between the elements of its top-level lists, and
// each element's own JSON cached by element object. A change re-encodes only the elements that
// are new objects, so a canvas holding one very large answer does not pay for it on every save.
// The pieces joined are exactly JSON.stringify(doc).

interface Part {
  json: string;
  blob?: Blob;
}

type Piece = string | Part;

export interface EncodedDoc {
  readonly pieces: readonly Piece[];
  // characters of the whole JSON text
  readonly length: number;
}

const parts = new WeakMap<object, Part>();
const docs = new WeakMap<object, EncodedDoc>();

// Pieces at least this long are sent as their own cached bytes; shorter ones are joined as text.
const BLOB_MIN_CHARS = 16_384;
// A smaller document goes as text: fetch encodes it in little time.
export const BLOB_BODY_MIN_CHARS = 262_144;

function partOf(v: unknown): Piece {
  if (typeof v !== 'object' || v === null) return JSON.stringify(v) ?? 'null';
  let p = parts.get(v);
  if (!p) {
    p = { json: JSON.stringify(v) ?? 'null' };
    parts.set(v, p);
  }
  return p;
}

const textOf = (p: Piece): string => (typeof p === 'string' ? p : p.json);

function encode(doc: object): EncodedDoc {
  // An object that encodes itself is taken as one piece.
  if (typeof (doc as { toJSON?: unknown }).toJSON === 'function') {
    const json = JSON.stringify(doc);
    return { pieces: [json], length: json.length };
  }
  const pieces: Piece[] = [];
  let text = '{';
  let sep = '';
  const record = doc as Record<string, unknown>;
  for (const key of Object.keys(record)) {
    const v = record[key];
    if (Array.isArray(v)) {
      text += sep + JSON.stringify(key) + ':[';
      for (let i = 0; i < v.length; i++) {
        if (i) text += ',';
        const p = partOf(v[i]);
        if (typeof p === 'string') text += p;
        else {
          pieces.push(text, p);
          text = '';
        }
      }
      text += ']';
    } else {
      const json = JSON.stringify(v);
      if (json === undefined) continue;
      text += sep + JSON.stringify(key) + ':' + json;
    }
    sep = ',';
  }
  pieces.push(text + '}');
  let length = 0;
  for (const p of pieces) length += textOf(p).length;
  return { pieces, length };
}

// The encoding of a document object, made once per object.
export function encodedOf(doc: object): EncodedDoc {
  let e = docs.get(doc);
  if (!e) {
    e = encode(doc);
    docs.set(doc, e);
  }
  return e;
}

// Whether two encodings hold the same JSON text; pieces shared by both are not read.
export function sameEncoding(a: EncodedDoc | undefined, b: EncodedDoc | undefined): boolean {
  if (a === b) return true;
  if (!a || !b || a.length !== b.length) return false;
  // Equal texts have the same structure, so their pieces line up; otherwise they differ.
  if (a.pieces.length !== b.pieces.length) return textOfAll(a) === textOfAll(b);
  for (let i = 0; i < a.pieces.length; i++) {
    const pa = a.pieces[i];
    const pb = b.pieces[i];
    if (pa !== pb && textOf(pa) !== textOf(pb)) return false;
  }
  return true;
}

export function textOfAll(e: EncodedDoc): string {
  return e.pieces.map(textOf).join('');
}

function blobOf(p: Part): Blob {
  p.blob ??= new Blob([new TextEncoder().encode(p.json)]);
  return p.blob;
}

// The request body: for a large document, its large pieces as their cached bytes and the rest
// as text, so that the body is never one string the size of the document.
export function bodyOf(e: EncodedDoc): string | Blob {
  if (e.length < BLOB_BODY_MIN_CHARS) return textOfAll(e);
  const out: BlobPart[] = [];
  let text = '';
  for (const p of e.pieces) {
    if (typeof p !== 'string' && p.json.length >= BLOB_MIN_CHARS) {
      if (text) out.push(text);
      text = '';
      out.push(blobOf(p));
    } else text += textOf(p);
  }
  if (text) out.push(text);
  return new Blob(out, { type: 'application/json' });
}
