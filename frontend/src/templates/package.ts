// The canvas package: a zip of "projects.json" and the stored media its documents use. Packages
// come from anywhere: sizes are bounded while unpacking, only the media keys the documents may
// own are stored, and bytes never replace other bytes under the same key.
import { strToU8 } from 'fflate';
import { isDrawableNode, openDocument } from '../canvas/document';
import { randomId } from '../canvas/ids';
import type { CanvasDocument, CanvasNode } from '../canvas/types';
import { archiveExtension, BadZip, inflateEntry, readManifest, safeKey, zipEntries, zipOf } from '../storage/zip';
import { sha256Hex, getImageBlob, getMediaBlob, setImageBlob, setMediaBlob } from '../storage/media';
import { saveBlobAs } from '../storage/save_blob';
import { UNSAFE_NAME_CHARS } from '../storage/safe_file_name';
import { isRecord, text } from '../util/read';

export const MANIFEST = 'projects.json';
export const IMPORT_FAILED = '导入失败，请选择有效的画布压缩包';
export const IMPORTED = (n: number) => `已导入 ${n} 个画布`;
export const IMPORTING = (saved: number, total: number) => `正在导入画布 ${saved}/${total}`;
export const PARTLY_IMPORTED = (saved: number, total: number, reason: string) =>
  `导入未完成:已保存 ${saved}/${total} 个画布,其余没有导入` + (reason ? `(${reason})` : '');
export const DEFAULT_PACKAGE_NAME = '无限画布';
export const DEFAULT_ELEMENTS_NAME = '画布元素';
export const PACKAGE_LIMITS = {
  zipBytes: 2 * 2 ** 30,
  items: 2000,
  manifestBytes: 32 * 2 ** 20,
  fileBytes: 512 * 2 ** 20,
  inflatedBytes: 2 * 2 ** 30,
};

// Characters file systems refuse become "_"; control characters too; at most 100 characters;
// a name of only dots or blanks is no name.
export function safeName(name: string, fallback: string): string {
  const s = [...name.replace(UNSAFE_NAME_CHARS, '_')].slice(0, 100).join('');
  return /^[.\s]*$/.test(s) ? fallback : s;
}

export function extensionOf(type: string, key: string): string {
  return archiveExtension(type, key.startsWith('image:') ? 'png' : 'bin');
}

// Every "storageKey" text with a ":" anywhere in the value.
export function storageKeysIn(v: unknown, out = new Set<string>()): Set<string> {
  if (Array.isArray(v)) for (const x of v) storageKeysIn(x, out);
  else if (isRecord(v))
    for (const [k, x] of Object.entries(v)) {
      if (k === 'storageKey' && typeof x === 'string' && x.includes(':')) out.add(x);
      else storageKeysIn(x, out);
    }
  return out;
}

const readStored = async (key: string) => {
  try {
    return key.startsWith('image:') ? await getImageBlob(key) : await getMediaBlob(key);
  } catch {
    return null;
  }
};

interface FileRecord {
  storageKey: string;
  path: string;
  mimeType: string;
  bytes: number;
}

export async function buildCanvasPackage(
  docs: readonly CanvasDocument[],
  read: (key: string) => Promise<Blob | null> = readStored,
): Promise<Blob> {
  const parts: { name: string; bytes: Uint8Array; deflate: boolean }[] = [];
  const projects: { project: CanvasDocument; files: FileRecord[] }[] = [];
  for (const doc of docs) {
    const keys = [...storageKeysIn(doc)];
    const blobs = await Promise.all(keys.map((k) => read(k).catch(() => null)));
    const files: FileRecord[] = [];
    for (const [i, key] of keys.entries()) {
      const blob = blobs[i];
      if (!blob) continue;
      const mimeType = blob.type || 'application/octet-stream';
      const path = `projects/${doc.id}/files/${safeKey(key)}.${extensionOf(mimeType, key)}`;
      files.push({ storageKey: key, path, mimeType, bytes: blob.size });
      parts.push({ name: path, bytes: new Uint8Array(await blob.arrayBuffer()), deflate: false });
    }
    projects.push({ project: doc, files });
  }
  const manifest = { app: 'driftboard', version: 3, exportedAt: new Date().toISOString(), projects };
  parts.unshift({ name: MANIFEST, bytes: strToU8(JSON.stringify(manifest, null, 2)), deflate: true });
  return zipOf(parts);
}

export async function exportCanvasPackage(docs: readonly CanvasDocument[], name = DEFAULT_PACKAGE_NAME) {
  return saveBlobAs(await buildCanvasPackage(docs), `${safeName(name, DEFAULT_PACKAGE_NAME)}.zip`);
}

// ---- reading

const MEDIA_KEY = /^(image|video|audio|media):[^\s]+$/;
const MIME = /^[a-z0-9][a-z0-9.+-]*\/[a-z0-9][a-z0-9.+-]*$/;

export interface PackageMedia {
  storageKey: string;
  bytes: Blob;
}

export interface ReadPackage {
  documents: Record<string, unknown>[];
  media: PackageMedia[];
}

// Reads and checks the whole package; nothing is stored here. Any fault refuses it.
export async function readCanvasPackage(file: Blob, limits = PACKAGE_LIMITS): Promise<ReadPackage> {
  const entries = await zipEntries(file, limits);
  const budget = { left: limits.inflatedBytes };
  const manifest = await readManifest(file, entries.get(MANIFEST), limits.manifestBytes, budget);
  if (!isRecord(manifest) || !Array.isArray(manifest.projects)) throw new BadZip('no project list');
  const documents: Record<string, unknown>[] = [];
  const media: PackageMedia[] = [];
  const seen = new Set<string>();
  for (const p of manifest.projects) {
    if (!isRecord(p) || !isRecord(p.project)) throw new BadZip('bad project');
    documents.push(p.project);
    const docId = text(p.project.id);
    for (const f of Array.isArray(p.files) ? p.files : []) {
      if (!isRecord(f)) continue;
      const key = text(f.storageKey);
      const path = text(f.path);
      if (!MEDIA_KEY.test(key) || seen.has(key)) continue;
      const prefix = `projects/${docId}/files/${safeKey(key)}.`;
      if (!docId || !path.startsWith(prefix) || !/^[a-z0-9]+$/.test(path.slice(prefix.length))) continue;
      const entry = entries.get(path);
      if (!entry) continue;
      if (entry.size > limits.fileBytes || entry.size !== f.bytes) throw new BadZip('file size');
      const bytes = await inflateEntry(file, entry, budget);
      const claimed = text(f.mimeType).toLowerCase();
      seen.add(key);
      media.push({ storageKey: key, bytes: new Blob([bytes], { type: MIME.test(claimed) ? claimed : '' }) });
    }
  }
  return { documents, media };
}

// Replaces one storage key by another everywhere in a value.
function renameKeys(v: unknown, renamed: Map<string, string>): unknown {
  if (Array.isArray(v)) return v.map((x) => renameKeys(x, renamed));
  if (!isRecord(v)) return v;
  const out: Record<string, unknown> = {};
  for (const [k, x] of Object.entries(v))
    out[k] = k === 'storageKey' && typeof x === 'string' && renamed.has(x) ? renamed.get(x) : renameKeys(x, renamed);
  return out;
}

export interface MediaStores {
  get: (key: string) => Promise<Blob | null>;
  set: (key: string, blob: Blob) => Promise<unknown>;
}

const stores: MediaStores = {
  get: readStored,
  set: (key, blob) => (key.startsWith('image:') ? setImageBlob(key, blob) : setMediaBlob(key, blob)),
};

async function sameBytes(a: Blob, b: Blob) {
  return a.size === b.size && (await sha256Hex(a)) === (await sha256Hex(b));
}

// Stores the media (a key that holds other bytes gets a fresh one) and answers the documents
// with their references following; opened as the editor opens them.
export async function storePackage(pkg: ReadPackage, media: MediaStores = stores): Promise<CanvasDocument[]> {
  const renamed = new Map<string, string>();
  await Promise.all(
    pkg.media.map(async (m) => {
      const old = await media.get(m.storageKey);
      if (old && (await sameBytes(old, m.bytes))) return;
      let key = m.storageKey;
      if (old) {
        key = `${m.storageKey.slice(0, m.storageKey.indexOf(':'))}:${randomId()}`;
        renamed.set(m.storageKey, key);
      }
      await media.set(key, m.bytes);
    }),
  );
  return pkg.documents.map((raw) => {
    const doc = renameKeys(raw, renamed) as CanvasDocument;
    const opened = openDocument({ ...doc, nodes: Array.isArray(doc.nodes) ? doc.nodes : [] }).doc;
    const out: CanvasDocument = { ...doc, ...opened };
    delete out.backgroundRun;
    return out;
  });
}

export interface PackageTarget {
  importProject(doc: Partial<CanvasDocument>): string;
  // Saves the canvases now; answers those loomhall holds and why the others are not held.
  save(ids: string[]): Promise<{ saved: string[]; error: string }>;
  forget(ids: string[]): void;
}

// A package whose canvases were not all saved: the library keeps the ones that were.
export class PartlyImported extends Error {
  constructor(
    readonly saved: number,
    readonly total: number,
    readonly reason: string,
  ) {
    super(reason);
  }
}

const SAVE_STEP = 100;

// Imports the package's canvases a step at a time, each step saved before the next begins, so
// the count told at the end is what loomhall holds.
export async function importCanvasPackage(
  file: Blob,
  target: PackageTarget,
  onProgress: (saved: number, total: number) => void = () => undefined,
): Promise<number> {
  const docs = await storePackage(await readCanvasPackage(file));
  let saved = 0;
  onProgress(0, docs.length);
  for (let i = 0; i < docs.length; i += SAVE_STEP) {
    const ids = docs.slice(i, i + SAVE_STEP).map((d) => target.importProject(d));
    const answer = await target.save(ids);
    saved += answer.saved.length;
    if (answer.saved.length < ids.length) {
      const kept = new Set(answer.saved);
      target.forget(ids.filter((id) => !kept.has(id)));
      throw new PartlyImported(saved, docs.length, answer.error);
    }
    onProgress(saved, docs.length);
  }
  return docs.length;
}

// ---- elements

export async function buildElementsZip(
  nodes: readonly CanvasNode[],
  read: (key: string) => Promise<Blob | null> = readStored,
): Promise<Blob> {
  const used = new Set<string>();
  const nameFor = (base: string, ext: string) => {
    let name = `${base}.${ext}`;
    for (let i = 1; used.has(name); i++) name = `${base}-${i}.${ext}`;
    used.add(name);
    return name;
  };
  const parts: { name: string; bytes: Uint8Array; deflate: boolean }[] = [];
  for (const n of nodes) {
    if (!isDrawableNode(n)) continue;
    const m = isRecord(n.metadata) ? n.metadata : {};
    const base = safeName(text(n.title) || n.type, '元素');
    const key = text(m.storageKey);
    const blob = key ? await read(key).catch(() => null) : null;
    if (blob) {
      parts.push({
        name: nameFor(base, extensionOf(blob.type, key)),
        bytes: new Uint8Array(await blob.arrayBuffer()),
        deflate: false,
      });
      continue;
    }
    if (n.type === 'text') {
      parts.push({ name: nameFor(base, 'txt'), bytes: strToU8(text(m.content) || text(m.prompt)), deflate: true });
      continue;
    }
    const content = text(m.content);
    const data = /^data:([^;,]*)(;base64)?,(.*)$/s.exec(content);
    if (data) {
      const raw = data[2]
        ? Uint8Array.from(atob(data[3]), (c) => c.charCodeAt(0))
        : strToU8(decodeURIComponent(data[3]));
      parts.push({ name: nameFor(base, extensionOf(data[1], key)), bytes: raw, deflate: false });
      continue;
    }
    parts.push({ name: nameFor(base, 'json'), bytes: strToU8(JSON.stringify(n, null, 2)), deflate: true });
  }
  return zipOf(parts);
}

export async function exportCanvasElements(nodes: readonly CanvasNode[], name = DEFAULT_ELEMENTS_NAME) {
  return saveBlobAs(await buildElementsZip(nodes), `${safeName(name, DEFAULT_ELEMENTS_NAME)}.zip`);
}
