// The asset export file: a zip with "assets.json" and the bytes of image and video assets. The
// reader treats every zip as untrusted: its sizes are bounded and checked while inflating, its
// names are only looked up, and its storage keys never say where bytes go.
import { strToU8 } from 'fflate';
import { rawFileUrl, UPLOAD_LIMIT_BYTES } from '../../api/client';
import { fetchMediaBlob, getImageBlob, getMediaBlob } from '../../storage/media';
import type { Asset, AssetKind } from '../../stores/asset_store';
import { coverImageUrl } from '../outside';
import { safeFileTitle } from './asset_rules';
import { isRecord, text } from '../../util/read';
import { archiveExtension, BadZip, readManifest, safeKey, zipEntries, zipOf, type Entry } from '../../storage/zip';
import { inPage, type Inflater } from './zip_inflate';

export const MANIFEST = 'assets.json';
export const ZIP_LIMITS = {
  zipBytes: 2 ** 30,
  manifestBytes: 32 * 2 ** 20,
  items: 10_000,
  inflatedBytes: 2 ** 30,
};

// ---- writing

export function extensionFor(mime: string, kind: string): string {
  return archiveExtension(mime, kind === 'image' ? 'png' : 'bin');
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

// A medium larger than one upload may be: loomhall would refuse it, so nothing is imported.
export class TooLargeToUpload extends Error {
  constructor(
    readonly title: string,
    readonly bytes: number,
  ) {
    super('too large to upload');
  }
}

export interface ReadOptions {
  inflater?: Inflater;
  // Media entries read so far, of how many.
  onProgress?: (done: number, total: number) => void;
}

// Reads and checks the whole zip; nothing is stored here. Any fault refuses the zip.
export async function readAssetZip(file: Blob, options: ReadOptions = {}): Promise<ImportedAsset[]> {
  const inflater = options.inflater ?? inPage;
  const entries = await zipEntries(file, ZIP_LIMITS);
  const budget = { left: ZIP_LIMITS.inflatedBytes };
  const manifest = await readManifest(file, entries.get(MANIFEST), ZIP_LIMITS.manifestBytes, budget, (f, e, b) =>
    inflater.inflate(f, e, b),
  );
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
    if (entry.size > UPLOAD_LIMIT_BYTES) throw new TooLargeToUpload(asset.title, entry.size);
    declared += entry.size;
    wanted.push({ asset, entry, mimeType: mediaType(file.mimeType || text(data.mimeType), kind) });
  }
  if (declared > budget.left) throw new BadZip('declares too much');
  // Each entry is inflated once; assets naming the same one share its bytes.
  const read = new Map<string, Blob>();
  for (const [i, w] of wanted.entries()) {
    let bytes = read.get(w.entry.name);
    if (!bytes) {
      bytes = await inflater.inflate(file, w.entry, budget);
      read.set(w.entry.name, bytes);
    }
    w.asset.file = { bytes: new Blob([bytes], { type: w.mimeType }), mimeType: w.mimeType };
    options.onProgress?.(i + 1, wanted.length);
  }
  return out;
}

export function uploadNameFor(a: ImportedAsset): string {
  return `${safeFileTitle(a.title.trim())}.${extensionFor(a.file?.mimeType ?? '', a.kind)}`;
}
