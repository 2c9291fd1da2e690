// Writing zips, and reading zips that come from anywhere: the central directory is bounded, and an entry's bytes
// are refused unless they are exactly its declared size within a budget. Nothing here touches
// the page, so it also runs in a worker.
import { Inflate, Zip, ZipDeflate, ZipPassThrough } from 'fflate';
import { parseUntrusted } from '../util/read';

export class BadZip extends Error {}

// A stored file's key as a name inside an archive: what no file system takes becomes "_".
export function safeKey(key: string): string {
  return key.replace(/[\\/:*?"<>|]/g, '_');
}

const EXTENSIONS: [string, string][] = [
  ['png', 'png'],
  ['jpeg', 'jpg'],
  ['webp', 'webp'],
  ['gif', 'gif'],
  ['mp4', 'mp4'],
  ['webm', 'webm'],
  ['audio/mpeg', 'mp3'],
  ['mp3', 'mp3'],
  ['wav', 'wav'],
  ['ogg', 'ogg'],
];

// The extension a stored file of this media type is written with in an archive, `fallback` for a
// type none of them names.
export function archiveExtension(type: string, fallback: string): string {
  return EXTENSIONS.find(([part]) => type.includes(part))?.[1] ?? fallback;
}

export interface Entry {
  name: string;
  method: number;
  flags: number;
  compressed: number;
  size: number;
  offset: number;
}

async function bytesAt(file: Blob, start: number, end: number): Promise<DataView> {
  if (start < 0 || end > file.size || start > end) throw new BadZip('outside the file');
  return new DataView(await file.slice(start, end).arrayBuffer());
}

// The central directory: every entry's name, sizes and place. Zip64 and encrypted entries are
// not ours.
export async function zipEntries(file: Blob, limits: { zipBytes: number; items: number }): Promise<Map<string, Entry>> {
  if (file.size > limits.zipBytes) throw new BadZip('too large');
  if (file.size < 22) throw new BadZip('too small');
  const tailStart = Math.max(0, file.size - 65557);
  const tail = await bytesAt(file, tailStart, file.size);
  let eocd = -1;
  for (let i = tail.byteLength - 22; i >= 0; i--) {
    if (tail.getUint32(i, true) === 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (eocd < 0) throw new BadZip('no end record');
  const count = tail.getUint16(eocd + 10, true);
  const dirSize = tail.getUint32(eocd + 12, true);
  const dirOffset = tail.getUint32(eocd + 16, true);
  if (count === 0xffff || dirSize === 0xffffffff || dirOffset === 0xffffffff) throw new BadZip('zip64');
  if (count > limits.items + 1) throw new BadZip('too many entries');
  const dir = await bytesAt(file, dirOffset, dirOffset + dirSize);
  const decoder = new TextDecoder();
  const entries = new Map<string, Entry>();
  let at = 0;
  for (let i = 0; i < count; i++) {
    if (at + 46 > dir.byteLength || dir.getUint32(at, true) !== 0x02014b50) throw new BadZip('bad directory');
    const flags = dir.getUint16(at + 8, true);
    const method = dir.getUint16(at + 10, true);
    const compressed = dir.getUint32(at + 20, true);
    const size = dir.getUint32(at + 24, true);
    const nameLen = dir.getUint16(at + 28, true);
    const extraLen = dir.getUint16(at + 30, true);
    const commentLen = dir.getUint16(at + 32, true);
    const offset = dir.getUint32(at + 42, true);
    if (at + 46 + nameLen > dir.byteLength) throw new BadZip('bad directory');
    const name = decoder.decode(new Uint8Array(dir.buffer, dir.byteOffset + at + 46, nameLen));
    if (flags & 1) throw new BadZip('encrypted');
    if (compressed === 0xffffffff || size === 0xffffffff || offset === 0xffffffff) throw new BadZip('zip64');
    entries.set(name, { name, method, flags, compressed, size, offset });
    at += 46 + nameLen + extraLen + commentLen;
  }
  return entries;
}

const READ_PIECE = 1 << 20;
// Deflate inflates at most about 1032 times: each push is kept small enough that what it can
// inflate to stays near what the entry may still hold, so a bomb is stopped at its size.
const DEFLATE_RATIO = 1032;
const PIECE_MIN = 64;
const PIECE_MAX = 16 << 10;

function pieceFor(left: number): number {
  return Math.max(PIECE_MIN, Math.min(PIECE_MAX, Math.floor(left / DEFLATE_RATIO)));
}

// The entry's bytes, refused when they are not exactly its declared size or would pass the
// budget of inflated bytes left.
export async function inflateEntry(file: Blob, e: Entry, budget: { left: number }): Promise<Blob> {
  if (e.size > budget.left) throw new BadZip('over budget');
  const head = await bytesAt(file, e.offset, e.offset + 30);
  if (head.getUint32(0, true) !== 0x04034b50) throw new BadZip('bad local header');
  const start = e.offset + 30 + head.getUint16(26, true) + head.getUint16(28, true);
  const end = start + e.compressed;
  if (end > file.size) throw new BadZip('outside the file');
  const out: Uint8Array[] = [];
  let count = 0;
  if (e.method === 0) {
    if (e.compressed !== e.size) throw new BadZip('stored size differs');
    // Stored bytes are the file's own: a slice of it, never read into memory here.
    budget.left -= e.size;
    return file.slice(start, end);
  } else if (e.method === 8) {
    let failed = false;
    const inflate = new Inflate((chunk) => {
      count += chunk.length;
      if (count > e.size) failed = true;
      else out.push(chunk);
    });
    for (let pos = start; pos < end && !failed; pos += READ_PIECE) {
      const piece = new Uint8Array(await file.slice(pos, Math.min(end, pos + READ_PIECE)).arrayBuffer());
      for (let i = 0; i < piece.length && !failed;) {
        const n = pieceFor(e.size - count + 1);
        const last = pos + READ_PIECE >= end && i + n >= piece.length;
        try {
          inflate.push(piece.subarray(i, i + n), last);
        } catch {
          throw new BadZip('bad deflate data');
        }
        i += n;
      }
    }
    if (failed) throw new BadZip('inflates past its size');
    if (e.compressed === 0) throw new BadZip('no data');
  } else {
    throw new BadZip('unknown method');
  }
  if (count !== e.size) throw new BadZip('inflates short of its size');
  budget.left -= e.size;
  return new Blob(out as BlobPart[]);
}

// A request to a worker that inflates, and its answer.
// A zip's manifest: present, within its size and the budget, and JSON (read with the keys that
// reach a prototype dropped); any fault refuses the zip.
export async function readManifest(
  file: Blob,
  entry: Entry | undefined,
  maxBytes: number,
  budget: { left: number },
  inflate: (file: Blob, e: Entry, budget: { left: number }) => Promise<Blob> = inflateEntry,
): Promise<unknown> {
  if (!entry || entry.size > maxBytes) throw new BadZip('no manifest');
  try {
    return parseUntrusted(await (await inflate(file, entry, budget)).text());
  } catch (err) {
    if (err instanceof BadZip) throw err;
    throw new BadZip('manifest is not JSON');
  }
}

export interface InflateRequest {
  id: number;
  file: Blob;
  entry: Entry;
  left: number;
}
export type InflateAnswer = { id: number; bytes: Blob } | { id: number; error: string; bad: boolean };

// A zip of the given parts, each stored deflated or as it is.
export function zipOf(parts: { name: string; bytes: Uint8Array; deflate: boolean }[]): Promise<Blob> {
  return new Promise((resolve, reject) => {
    const out: Uint8Array[] = [];
    const zip = new Zip((err, chunk, final) => {
      if (err) return reject(err);
      out.push(chunk);
      if (final) resolve(new Blob(out as BlobPart[], { type: 'application/zip' }));
    });
    for (const p of parts) {
      const f = p.deflate ? new ZipDeflate(p.name, { level: 6 }) : new ZipPassThrough(p.name);
      zip.add(f);
      f.push(p.bytes, true);
    }
    zip.end();
  });
}
