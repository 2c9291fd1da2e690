// The asset export file: a zip with "assets.json" and the bytes of image and video assets. The
// reader treats every zip as untrusted: its sizes are bounded and checked while inflating, its
// names are only looked up, and its storage keys never say where bytes go.
import { Inflate, Zip, ZipDeflate, ZipPassThrough, strToU8 } from 'fflate';
import { rawFileUrl } from '../../api/client';
import { isRecord } from '../../canvas/document';
import { fetchMediaBlob, getImageBlob, getMediaBlob } from '../../storage/media';
import type { Asset, AssetKind } from '../../stores/asset_store';
import { coverImageUrl } from '../outside';
import { safeFileTitle } from './asset_rules';
import { stringOf as text } from '../../canvas/values';

export const MANIFEST = 'assets.json';
export const ZIP_LIMITS = {
  zipBytes: 2 ** 30,
  manifestBytes: 32 * 2 ** 20,
  items: 10_000,
  inflatedBytes: 2 ** 30,
};

export class BadZip extends Error {}

// ---- writing

export function safeKey(key: string): string {
  return key.replace(/[\\/:*?"<>|]/g, '_');
}

export function extensionFor(mime: string, kind: string): string {
  for (const [part, ext] of [
    ['png', 'png'],
    ['jpeg', 'jpg'],
    ['webp', 'webp'],
    ['gif', 'gif'],
    ['mp4', 'mp4'],
    ['webm', 'webm'],
  ]) {
    if (mime.includes(part)) return ext;
  }
  return kind === 'image' ? 'png' : 'bin';
}

export interface FileEntry {
  storageKey: string;
  path: string;
  mimeType: string;
  bytes: number;
}

// The stored bytes of a medium: a library file through its raw route, older keys through the
// blob stores. Null when they cannot be read.
export async function storedBytes(key: string): Promise<Blob | null> {
  try {
    if (key.startsWith('file:')) return await fetchMediaBlob(rawFileUrl(key.slice(5)));
    return key.startsWith('image:') ? await getImageBlob(key) : await getMediaBlob(key);
  } catch {
    return null;
  }
}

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

// The export of the given assets, and how many of them were left out because their bytes could
// not be read (an asset without its bytes would come back as nothing).
export async function exportAssets(
  assets: Asset[],
  read: (key: string) => Promise<Blob | null> = storedBytes,
): Promise<{ blob: Blob; skipped: number }> {
  const exported: Asset[] = [];
  const files: FileEntry[] = [];
  const parts: { name: string; bytes: Uint8Array; deflate: boolean }[] = [];
  const byKey = new Map<string, FileEntry>();
  const taken = new Set<string>();
  let skipped = 0;
  for (const a of assets) {
    if (a.kind === 'text') {
      exported.push(a);
      continue;
    }
    if (a.kind !== 'image' && a.kind !== 'video') continue;
    const key = text(a.data.storageKey);
    if (byKey.has(key)) {
      exported.push(a);
      continue;
    }
    const blob = key ? await read(key) : null;
    if (!blob) {
      skipped += 1;
      continue;
    }
    const mimeType = blob.type || text(a.data.mimeType);
    const ext = extensionFor(mimeType, a.kind);
    // Keys that differ may make the same safe name; each file keeps an entry of its own.
    let path = `files/${safeKey(key)}.${ext}`;
    for (let n = 2; taken.has(path); n++) path = `files/${safeKey(key)}-${n}.${ext}`;
    taken.add(path);
    const entry = { storageKey: key, path, mimeType, bytes: blob.size };
    byKey.set(key, entry);
    files.push(entry);
    parts.push({ name: path, bytes: new Uint8Array(await blob.arrayBuffer()), deflate: false });
    exported.push(a);
  }
  const manifest = {
    app: 'driftboard',
    version: 1,
    exportedAt: new Date().toISOString(),
    assets: exported,
    files,
  };
  parts.unshift({ name: MANIFEST, bytes: strToU8(JSON.stringify(manifest, null, 2)), deflate: true });
  return { blob: await zipOf(parts), skipped };
}

// ---- reading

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
export async function zipEntries(
  file: Blob,
  limits: Pick<typeof ZIP_LIMITS, 'zipBytes' | 'items'> = ZIP_LIMITS,
): Promise<Map<string, Entry>> {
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
    out.push(new Uint8Array(await file.slice(start, end).arrayBuffer()));
    count = e.size;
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

export interface ImportedAsset {
  kind: AssetKind;
  title: string;
  tags: string[];
  source: string;
  note: string;
  coverUrl: string;
  content: string; // texts
  file?: { bytes: Blob; mimeType: string }; // images and videos
}

const MIME = /^[a-z0-9][a-z0-9.+-]*\/[a-z0-9][a-z0-9.+-]*$/i;

// A medium is typed as its kind, whatever the zip claims.
function mediaType(claimed: string, kind: AssetKind): string {
  const t = claimed.toLowerCase();
  if (MIME.test(t) && t.startsWith(`${kind}/`)) return t;
  return kind === 'image' ? 'image/png' : 'video/mp4';
}

// A path the zip may name: a plain relative name, looked up as it stands.
function lookupName(v: unknown): string {
  const p = text(v);
  if (!p || p.startsWith('/') || p.includes('\\') || p.split('/').includes('..')) throw new BadZip('bad path');
  return p;
}

// Reads and checks the whole zip; nothing is stored here. Any fault refuses the zip.
export async function readAssetZip(file: Blob): Promise<ImportedAsset[]> {
  const entries = await zipEntries(file);
  const budget = { left: ZIP_LIMITS.inflatedBytes };
  const manifestEntry = entries.get(MANIFEST);
  if (!manifestEntry || manifestEntry.size > ZIP_LIMITS.manifestBytes) throw new BadZip('no manifest');
  let manifest: unknown;
  try {
    manifest = JSON.parse(await (await inflateEntry(file, manifestEntry, budget)).text());
  } catch (err) {
    if (err instanceof BadZip) throw err;
    throw new BadZip('manifest is not JSON');
  }
  if (!isRecord(manifest) || !Array.isArray(manifest.assets)) throw new BadZip('no asset list');
  const files = manifest.files === undefined ? [] : manifest.files;
  if (!Array.isArray(files)) throw new BadZip('bad file list');
  if (manifest.assets.length > ZIP_LIMITS.items || files.length > ZIP_LIMITS.items) throw new BadZip('too many');

  const pathOfKey = new Map<string, { path: string; mimeType: string }>();
  for (const f of files) {
    if (!isRecord(f)) throw new BadZip('bad file entry');
    const key = text(f.storageKey);
    if (!key || pathOfKey.has(key)) continue;
    pathOfKey.set(key, { path: lookupName(f.path), mimeType: text(f.mimeType) });
  }

  const out: ImportedAsset[] = [];
  const wanted: { asset: ImportedAsset; entry: Entry; mimeType: string }[] = [];
  let declared = 0;
  for (const raw of manifest.assets) {
    if (!isRecord(raw)) throw new BadZip('bad asset');
    const kind = raw.kind;
    if (kind !== 'text' && kind !== 'image' && kind !== 'video') continue;
    const data = isRecord(raw.data) ? raw.data : {};
    const asset: ImportedAsset = {
      kind,
      title: text(raw.title),
      tags: Array.isArray(raw.tags) ? raw.tags.filter((t): t is string => typeof t === 'string') : [],
      source: text(raw.source),
      note: text(raw.note),
      coverUrl: coverImageUrl(raw.coverUrl),
      content: kind === 'text' ? text(data.content) : '',
    };
    out.push(asset);
    if (kind === 'text') continue;
    const file = pathOfKey.get(text(data.storageKey));
    const entry = file ? entries.get(file.path) : undefined;
    if (!file || !entry) throw new BadZip('medium without its bytes');
    declared += entry.size;
    wanted.push({ asset, entry, mimeType: mediaType(file.mimeType || text(data.mimeType), kind) });
  }
  if (declared > budget.left) throw new BadZip('declares too much');
  // Each entry is inflated once; assets naming the same one share its bytes.
  const read = new Map<string, Blob>();
  for (const w of wanted) {
    let bytes = read.get(w.entry.name);
    if (!bytes) {
      bytes = await inflateEntry(file, w.entry, budget);
      read.set(w.entry.name, bytes);
    }
    w.asset.file = { bytes: new Blob([bytes], { type: w.mimeType }), mimeType: w.mimeType };
  }
  return out;
}

export function uploadNameFor(a: ImportedAsset): string {
  return `${safeFileTitle(a.title.trim())}.${extensionFor(a.file?.mimeType ?? '', a.kind)}`;
}
