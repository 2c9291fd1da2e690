// The id forms of canvases, templates, nodes and connections.
import { nanoid } from 'nanoid';

// 21 characters of the URL-safe alphabet from a cryptographic source.
export function randomId(): string {
  return nanoid();
}

const BASE36 = '0123456789abcdefghijklmnopqrstuvwxyz';

// Five base-36 characters; 36^5 does not divide 2^32 evenly, so values past the last whole
// cycle are drawn again to keep every character equally likely.
export function randomBase36(length = 5): string {
  const out: string[] = [];
  const limit = Math.floor(0x100000000 / 36) * 36;
  const buf = new Uint32Array(length * 2);
  while (out.length < length) {
    crypto.getRandomValues(buf);
    for (const v of buf) {
      if (v >= limit) continue;
      out.push(BASE36[v % 36]);
      if (out.length === length) break;
    }
  }
  return out.join('');
}

// Node made by createNode, an upload or a duplicate.
export function newNodeId(type: string, now = Date.now()): string {
  return `${type}-${now}-${randomBase36()}`;
}

// Node pasted from the clipboard (`index` its place in the pasted set), and node added by a canvas
// operation without an id (`index` its place in the batch): the random part keeps two sets made
// within one millisecond apart.
export function indexedNodeId(type: string, index: number, now = Date.now()): string {
  return `${type}-${now}-${index}-${randomBase36()}`;
}

export function handConnectionId(now = Date.now()): string {
  return `conn-${now}`;
}

export function pastedConnectionId(index: number, now = Date.now()): string {
  return `conn-${now}-${index}-${randomBase36()}`;
}

// An id not yet in `taken`: the candidate itself, else fresh ones from `make`.
export function uniqueId(candidate: string, taken: ReadonlySet<string>, make: () => string): string {
  let id = candidate;
  while (taken.has(id)) id = make();
  return id;
}
