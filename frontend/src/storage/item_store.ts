// Asynchronous key/value records in loomhall's key-value store (app "driftboard"), or, for the
// blob stores, library files found through an index record.
import { api, APP_ID, rawFileUrl } from '../api/client';
import { bearerHeader } from '../api/session';
import { browserStorage } from '../host/browser_storage';

export interface ItemStoreOptions {
  name?: string;
  storeName?: string;
}

const BLOB_STORES = new Set(['image_files', 'media_files']);
const INDEX_SUFFIX = '::__index__';

// One promise chain per index key: each task starts when the previous one has settled.
const indexLocks = new Map<string, Promise<unknown>>();

export function safeName(key: string): string {
  const s = key.replace(/[^A-Za-z0-9_.-]+/g, '_').slice(0, 120);
  return s || 'blob';
}

function parseOrNull(text: string | undefined | null): unknown {
  if (text == null || text === '') return null;
  return JSON.parse(text);
}

type Index = Record<string, string>;

export class ItemStore {
  private name = 'driftboard';
  private storeName = 'app_state';
  private prefix = 'app_state';
  private blobMode = false;

  constructor(options: ItemStoreOptions = {}) {
    this.config(options);
  }

  config(options: ItemStoreOptions): boolean {
    this.name = options.name ?? 'driftboard';
    this.storeName = options.storeName ?? 'app_state';
    this.prefix = this.name === 'driftboard' ? this.storeName : `${this.name}__${this.storeName}`;
    this.blobMode = BLOB_STORES.has(this.storeName);
    return true;
  }

  createInstance(options: ItemStoreOptions): ItemStore {
    return new ItemStore(options);
  }

  ready(): Promise<void> {
    return Promise.resolve();
  }

  kvKey(key: string): string {
    return `${this.prefix}::${key}`;
  }

  indexKey(): string {
    return this.prefix + INDEX_SUFFIX;
  }

  async loadIndex(): Promise<Index> {
    const answer = await api.appKvGet(APP_ID, this.indexKey());
    if (!answer?.found || !answer.value) return {};
    try {
      const parsed: unknown = JSON.parse(answer.value);
      return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Index) : {};
    } catch {
      return {};
    }
  }

  saveIndex(index: Index): Promise<void> {
    return api.appKvSet(APP_ID, this.indexKey(), JSON.stringify(index));
  }

  withIndexLock<T>(task: () => Promise<T>): Promise<T> {
    const key = this.indexKey();
    const prev = indexLocks.get(key) ?? Promise.resolve();
    const next = prev.then(task, task);
    indexLocks.set(
      key,
      next.catch(() => undefined),
    );
    return next;
  }

  async getItem<T = unknown>(key: string): Promise<T | Blob | null> {
    if (!this.blobMode) {
      const answer = await api.appKvGet(APP_ID, this.kvKey(key));
      if (!answer?.found) return null;
      return parseOrNull(answer.value) as T | null;
    }
    const id = (await this.loadIndex())[key];
    if (!id) return null;
    try {
      const res = await fetch(rawFileUrl(id), { headers: bearerHeader() });
      if (!res.ok) return null;
      return await res.blob();
    } catch {
      return null;
    }
  }

  async setItem<T>(key: string, value: T): Promise<T> {
    if (!this.blobMode && !(value instanceof Blob)) {
      await api.appKvSet(APP_ID, this.kvKey(key), JSON.stringify(value));
      return value;
    }
    const blob = value as unknown as Blob;
    const file = new File([blob], safeName(key), { type: blob.type || 'application/octet-stream' });
    const record = await api.uploadFile(file);
    await this.withIndexLock(async () => {
      const index = await this.loadIndex();
      const old = index[key];
      index[key] = record.id;
      await this.saveIndex(index);
      if (old && old !== record.id) await api.deleteFile(old).catch(() => undefined);
    });
    return value;
  }

  async removeItem(key: string): Promise<void> {
    if (!this.blobMode) {
      await api.appKvDelete(APP_ID, this.kvKey(key));
      return;
    }
    await this.withIndexLock(async () => {
      const index = await this.loadIndex();
      if (!(key in index)) return;
      const id = index[key];
      delete index[key];
      await this.saveIndex(index);
      await api.deleteFile(id).catch(() => undefined);
    });
  }

  private ownEntries(all: Record<string, string>): [string, string][] {
    const head = `${this.prefix}::`;
    const index = this.indexKey();
    return Object.entries(all ?? {})
      .filter(([k]) => k.startsWith(head) && k !== index)
      .map(([k, v]) => [k.slice(head.length), v]);
  }

  async keys(): Promise<string[]> {
    if (this.blobMode) return Object.keys(await this.loadIndex());
    return this.ownEntries(await api.appKvList(APP_ID)).map(([k]) => k);
  }

  async length(): Promise<number> {
    return (await this.keys()).length;
  }

  async clear(): Promise<void> {
    if (!this.blobMode) {
      const keys = await this.keys();
      await Promise.all(keys.map((k) => api.appKvDelete(APP_ID, this.kvKey(k)).catch(() => undefined)));
      return;
    }
    const index = await this.loadIndex();
    await Promise.all(Object.values(index).map((id) => api.deleteFile(id).catch(() => undefined)));
    await api.appKvDelete(APP_ID, this.indexKey()).catch(() => undefined);
  }

  async iterate<R>(callback: (value: unknown, key: string, n: number) => R | undefined): Promise<R | undefined> {
    if (this.blobMode) {
      const keys = await this.keys();
      for (let i = 0; i < keys.length; i++) {
        const r = callback(await this.getItem(keys[i]), keys[i], i + 1);
        if (r !== undefined) return r;
      }
      return undefined;
    }
    const entries = this.ownEntries(await api.appKvList(APP_ID));
    for (let i = 0; i < entries.length; i++) {
      const [k, v] = entries[i];
      const r = callback(parseOrNull(v), k, i + 1);
      if (r !== undefined) return r;
    }
    return undefined;
  }

  async fileIdFor(key: string): Promise<string | null> {
    if (!this.blobMode) return null;
    return (await this.loadIndex())[key] ?? null;
  }
}

export function createItemStore(options: ItemStoreOptions = {}): ItemStore {
  return new ItemStore(options);
}

export const appStateStore = createItemStore({ storeName: 'app_state' });
export const imageFilesStore = createItemStore({ storeName: 'image_files' });
export const mediaFilesStore = createItemStore({ storeName: 'media_files' });

// The storage that state stores persisted in loomhall are given: backend first, browser
// storage when the backend cannot be reached.

export const backendPersistStorage = {
  async getItem(name: string): Promise<string | null> {
    try {
      const v = await appStateStore.getItem<string>(name);
      return typeof v === 'string' ? v : v == null ? null : JSON.stringify(v);
    } catch (err) {
      const local = browserStorage.getItem(name);
      if (local != null) return local;
      throw err;
    }
  },
  async setItem(name: string, text: string): Promise<void> {
    try {
      await appStateStore.setItem(name, text);
    } catch {
      browserStorage.setItem(name, text);
    }
  },
  async removeItem(name: string): Promise<void> {
    try {
      await appStateStore.removeItem(name);
    } catch {
      browserStorage.removeItem(name);
    }
  },
};
