// The user's own assets: the library files shown as image, video and text assets, globally and
// per project.
import { create } from 'zustand';
import { api, posterUrl, rawFileUrl } from '../api/client';
import { bearerHeader } from '../api/session';
import { appStateStore } from '../storage/item_store';
import { fileIdForStorageKey } from '../storage/media';
import { CONTROL_CHARS } from '../storage/safe_file_name';
import { currentProjectId } from './projects_store';
import { isRecord, text } from '../util/read';

export type AssetKind = 'image' | 'video' | 'text';

export const TEXT_NOT_IN_LIBRARY = '该素材还没同步到资源库,稍候再收藏';
const OLD_ASSETS_KEY = 'driftboard:asset_store';
const MIGRATED_KEY = 'driftboard:asset_store:migrated_v1';

export interface Asset {
  id: string;
  title: string;
  coverUrl: string;
  tags: string[];
  source: string;
  cloudId: string;
  createdAt: string;
  updatedAt: string;
  kind: AssetKind;
  data: Record<string, unknown>;
}

// Members the library files do not keep (cover, note, metadata) may come along and are dropped.
export interface AssetPatch {
  title?: string;
  tags?: string[];
  source?: string;
  data?: { content?: string; [k: string]: unknown };
  [k: string]: unknown;
}

export interface NewAsset {
  kind: AssetKind;
  title?: string;
  tags?: string[];
  source?: string;
  data?: { content?: string; storageKey?: string; [k: string]: unknown };
  [k: string]: unknown;
}

// A file of a project's index that is no asset (a speech clip, any other file): the project page
// still shows and counts it.
export interface OtherFile {
  id: string;
  title: string;
  kind: 'audio' | 'file';
  url: string;
}

export function otherFileOf(record: unknown): OtherFile | undefined {
  if (!isRecord(record) || typeof record.id !== 'string') return undefined;
  const mime = text(record.mime);
  const name = text(record.name);
  if (assetKindOf(mime, name)) return undefined;
  const audio = mime.startsWith('audio/') || /\.(mp3|wav|ogg|flac|m4a|aac|opus)$/i.test(name);
  return {
    id: record.id,
    title: text(record.title) || name,
    kind: audio ? 'audio' : 'file',
    url: rawFileUrl(record.id),
  };
}

export interface AssetState {
  hydrated: boolean;
  loading: boolean;
  assets: Asset[];
  projectAssets: Record<string, Asset[]>;
  // per project, the files of its index that are no asset
  projectOtherFiles: Record<string, OtherFile[]>;
  projectLoading: Record<string, boolean>;
  refresh(): Promise<void>;
  ensureLoaded(): Promise<void> | void;
  refreshProject(projectId: string): Promise<void>;
  ensureProjectLoaded(projectId: string): Promise<void> | void;
  importToProject(projectId: string, fileIds: string[]): Promise<Asset[]>;
  addAsset(asset: NewAsset): Promise<string>;
  updateAsset(id: string, patch: AssetPatch): Promise<void>;
  removeAsset(id: string): Promise<void>;
  replaceAssets(list: Asset[]): void;
  cleanupImages(): void;
}

export function assetKindOf(mime: string, name: string): AssetKind | undefined {
  if (mime.startsWith('image/')) return 'image';
  if (mime.startsWith('video/')) return 'video';
  if (mime.startsWith('text/') || /\.(md|markdown|txt)$/i.test(name)) return 'text';
  return undefined;
}

// A library file's bytes never change (an edited text becomes a new file), so a text read once
// serves every later refresh.
const textContents = new Map<string, string>();
const textReads = new Map<string, Promise<string>>();

async function readText(id: string): Promise<string> {
  try {
    const res = await fetch(rawFileUrl(id), { headers: bearerHeader() });
    return res.ok ? await res.text() : '';
  } catch {
    return '';
  }
}

// The text of a text asset's file; read once, empty on any failure.
export function textContentOf(id: string): Promise<string> {
  const known = textContents.get(id);
  if (known !== undefined) return Promise.resolve(known);
  let reading = textReads.get(id);
  if (!reading) {
    reading = readText(id).then((t) => {
      textContents.set(id, t);
      textReads.delete(id);
      return t;
    });
    textReads.set(id, reading);
  }
  return reading;
}

// The asset of a library file record; a text's content is what has been read of it so far.
export function assetOf(record: unknown): Asset | undefined {
  if (!isRecord(record) || typeof record.id !== 'string') return undefined;
  const mime = text(record.mime);
  const kind = assetKindOf(mime, text(record.name));
  if (!kind) return undefined;
  const id = record.id;
  const bytes = typeof record.size === 'number' ? record.size : 0;
  let data: Record<string, unknown>;
  if (kind === 'image')
    data = {
      dataUrl: rawFileUrl(id),
      storageKey: `file:${id}`,
      width: 0,
      height: 0,
      bytes,
      mimeType: mime || 'image/png',
    };
  else if (kind === 'video')
    data = { url: rawFileUrl(id), storageKey: `file:${id}`, width: 0, height: 0, bytes, mimeType: mime || 'video/mp4' };
  else data = { content: textContents.get(id) ?? '' };
  return {
    id,
    title: text(record.title) || text(record.name),
    coverUrl: kind === 'video' ? posterUrl(id) : '',
    tags: Array.isArray(record.tags) ? record.tags.filter((t): t is string => typeof t === 'string') : [],
    source: text(record.source),
    cloudId: text(record.cloud_id),
    createdAt: text(record.created_at),
    updatedAt: text(record.updated_at),
    kind,
    data,
  };
}

// The asset with its text read.
export async function assetFromFile(record: unknown): Promise<Asset | undefined> {
  const a = assetOf(record);
  if (a?.kind === 'text') a.data = { content: await textContentOf(a.id) };
  return a;
}

function assetsOf(list: unknown): Asset[] {
  const out = (Array.isArray(list) ? list : []).map(assetOf);
  return out.filter((a): a is Asset => !!a);
}

function unreadTexts(list: Asset[]): string[] {
  return list.filter((a) => a.kind === 'text' && !textContents.has(a.id)).map((a) => a.id);
}

function withContents(list: Asset[]): Asset[] {
  let changed = false;
  const out = list.map((a) => {
    if (a.kind !== 'text') return a;
    const t = textContents.get(a.id);
    if (t === undefined || t === a.data.content) return a;
    changed = true;
    return { ...a, data: { ...a.data, content: t } };
  });
  return changed ? out : list;
}

function textFileName(title: unknown): string {
  const t = text(title).replace(CONTROL_CHARS, '').trim() || '文本';
  return `${t.slice(0, 40)}.md`;
}

async function uploadText(title: unknown, content: string): Promise<string> {
  const file = new File([content], textFileName(title), { type: 'text/markdown' });
  const record = await api.uploadFile(file, undefined, undefined, undefined, currentProjectId() ?? undefined);
  return record.id;
}

function meta(title: unknown, tags: unknown, source: unknown): Record<string, unknown> {
  const fields: Record<string, unknown> = { tags: Array.isArray(tags) ? tags : [], source: text(source) || 'manual' };
  if (text(title)) fields.title = title;
  return fields;
}

let migrated = false;

async function migrateOnce(): Promise<void> {
  if (migrated) return;
  let mark: unknown = null;
  try {
    mark = await appStateStore.getItem(MIGRATED_KEY);
  } catch {
    mark = null;
  }
  if (mark !== null && mark !== undefined && mark !== '') {
    migrated = true;
    return;
  }
  let old: unknown = null;
  try {
    old = await appStateStore.getItem(OLD_ASSETS_KEY);
    if (typeof old === 'string') old = JSON.parse(old);
  } catch {
    old = null;
  }
  const list = isRecord(old) && isRecord(old.state) && Array.isArray(old.state.assets) ? old.state.assets : [];
  for (const a of list) {
    if (!isRecord(a)) continue;
    try {
      const data = isRecord(a.data) ? a.data : {};
      if (a.kind === 'text') {
        const id = await uploadText(a.title, text(data.content));
        await api.updateFileMeta(id, meta(a.title, a.tags, a.source));
      } else {
        const id = await fileIdForStorageKey(text(data.storageKey));
        if (id) await api.updateFileMeta(id, meta(a.title, a.tags, a.source));
      }
    } catch {
      /* one asset that fails does not stop the others */
    }
  }
  await appStateStore.setItem(MIGRATED_KEY, '1').catch(() => undefined);
  migrated = true;
}

// Reads a few texts at a time; the lists show each batch as it arrives.
const TEXT_READS_AT_ONCE = 6;

// The list a selector answers for a project not loaded yet: one value, so the hook stays still.
export const NO_ASSETS: readonly Asset[] = Object.freeze([]);

export const useAssetStore = create<AssetState>((set, get) => {
  let flushTimer: ReturnType<typeof setTimeout> | undefined;
  const flushContents = () => {
    flushTimer = undefined;
    const s = get();
    const assets = withContents(s.assets);
    let projectAssets = s.projectAssets;
    for (const [id, list] of Object.entries(s.projectAssets)) {
      const next = withContents(list);
      if (next !== list) projectAssets = { ...projectAssets, [id]: next };
    }
    if (assets !== s.assets || projectAssets !== s.projectAssets) set({ assets, projectAssets });
  };
  const soonFlush = () => {
    flushTimer ??= setTimeout(flushContents, 50);
  };
  // The list is shown at once; the texts' contents follow in the background.
  const readTexts = (list: Asset[]) => {
    const queue = unreadTexts(list);
    if (!queue.length) return;
    const worker = async () => {
      for (let id = queue.shift(); id !== undefined; id = queue.shift()) {
        await textContentOf(id);
        soonFlush();
      }
    };
    for (let i = 0; i < Math.min(TEXT_READS_AT_ONCE, queue.length); i++) void worker();
  };

  const refreshAll = async () => {
    await Promise.all([get().refresh(), ...Object.keys(get().projectAssets).map((id) => get().refreshProject(id))]);
  };

  return {
    hydrated: false,
    loading: false,
    assets: [],
    projectAssets: {},
    projectOtherFiles: {},
    projectLoading: {},

    async refresh() {
      if (get().loading) return;
      set({ loading: true });
      try {
        await migrateOnce().catch(() => undefined);
        const assets = assetsOf(await api.listFiles());
        set({ assets, hydrated: true, loading: false });
        readTexts(assets);
      } catch {
        set({ hydrated: true, loading: false });
      }
    },

    ensureLoaded() {
      if (!get().hydrated && !get().loading) return get().refresh();
    },

    async refreshProject(projectId) {
      if (!projectId || get().projectLoading[projectId]) return;
      set({ projectLoading: { ...get().projectLoading, [projectId]: true } });
      let list: Asset[] = get().projectAssets[projectId] ?? [];
      let others: OtherFile[] = get().projectOtherFiles[projectId] ?? [];
      try {
        const files = await api.listFiles(projectId);
        list = assetsOf(files);
        others = (Array.isArray(files) ? files : []).flatMap((f) => otherFileOf(f) ?? []);
      } catch {
        /* the old list stays */
      }
      set({
        projectAssets: { ...get().projectAssets, [projectId]: list },
        projectOtherFiles: { ...get().projectOtherFiles, [projectId]: others },
        projectLoading: { ...get().projectLoading, [projectId]: false },
      });
      readTexts(list);
    },

    ensureProjectLoaded(projectId) {
      if (!get().projectAssets[projectId] && !get().projectLoading[projectId]) return get().refreshProject(projectId);
    },

    async importToProject(projectId, fileIds) {
      if (!fileIds.length) return [];
      const records = await api.importAssetsToProject(projectId, fileIds);
      await get().refreshProject(projectId);
      return assetsOf(records);
    },

    async addAsset(asset) {
      let id: string;
      if (asset.kind === 'text') id = await uploadText(asset.title, text(asset.data?.content));
      else {
        const found = await fileIdForStorageKey(text(asset.data?.storageKey));
        if (!found) throw new Error(TEXT_NOT_IN_LIBRARY);
        id = found;
      }
      await api.updateFileMeta(id, meta(asset.title, asset.tags ?? [], asset.source));
      await refreshAll();
      return id;
    },

    async updateAsset(id, patch) {
      const asset = [...get().assets, ...Object.values(get().projectAssets).flat()].find((a) => a.id === id);
      const content = patch.data?.content;
      if (asset?.kind === 'text' && content !== undefined && content !== (await textContentOf(id))) {
        const title = patch.title ?? asset.title;
        const next = await uploadText(title, content);
        await api.updateFileMeta(next, meta(title, patch.tags ?? asset.tags, patch.source ?? asset.source));
        await api.deleteFile(id).catch(() => undefined);
        await refreshAll();
        return;
      }
      const fields: Record<string, unknown> = {};
      if (patch.title !== undefined) fields.title = patch.title;
      if (patch.tags !== undefined) fields.tags = patch.tags;
      if (patch.source !== undefined) fields.source = patch.source;
      if (!Object.keys(fields).length) return;
      await api.updateFileMeta(id, fields);
      await refreshAll();
    },

    // A refused delete reaches the caller; the lists change only after loomhall removed the file.
    async removeAsset(id) {
      await api.deleteFile(id);
      await refreshAll();
    },

    replaceAssets(list) {
      set({ assets: list });
    },

    cleanupImages() {},
  };
});
