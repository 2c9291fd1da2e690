// Storing the assets of a read zip, all or nothing: a failure part-way removes the files this
// import made and gives files it reused their old title, tags and source back.
import type { NewAsset } from '../../stores/asset_store';
import { uploadNameFor, type ImportedAsset } from './asset_zip';

export interface LibraryFile {
  id: string;
  title?: unknown;
  tags?: unknown;
  source?: unknown;
}

export interface ImportStores {
  // The chosen library's files as they are before the import.
  listFiles(): Promise<LibraryFile[]>;
  upload(file: File, onSent: (bytes: number) => void): Promise<string>;
  addAsset(value: NewAsset): Promise<string>;
  deleteFile(id: string): Promise<unknown>;
  setMeta(id: string, meta: { title: unknown; tags: unknown; source: unknown }): Promise<unknown>;
}

// Each asset weighs its bytes (a text one), so the share done follows the work.
const weightOf = (a: ImportedAsset) => Math.max(1, a.file?.bytes.size ?? 0);

export async function storeImportedAssets(
  list: readonly ImportedAsset[],
  stores: ImportStores,
  onProgress: (done: number, total: number) => void = () => undefined,
): Promise<number> {
  const before = new Map((await stores.listFiles()).map((f) => [f.id, f]));
  const touched: string[] = [];
  const touch = (id: string) => {
    if (!touched.includes(id)) touched.push(id);
  };
  const total = list.reduce((n, a) => n + weightOf(a), 0);
  let done = 0;
  onProgress(0, total);
  try {
    for (const a of list) {
      const common = { title: a.title, tags: a.tags, source: a.source, note: a.note, coverUrl: a.coverUrl };
      let value: NewAsset;
      if (a.file) {
        // The bytes become a file of this library; the zip's own key names nothing here.
        const upload = new File([a.file.bytes], uploadNameFor(a), { type: a.file.mimeType });
        const id = await stores.upload(upload, (sent) => onProgress(done + Math.min(sent, weightOf(a)), total));
        touch(id);
        value = { ...common, kind: a.kind, data: { storageKey: `file:${id}`, mimeType: a.file.mimeType } };
      } else value = { ...common, kind: 'text', data: { content: a.content } };
      touch(await stores.addAsset(value));
      done += weightOf(a);
      onProgress(done, total);
    }
  } catch (err) {
    for (const id of touched.reverse()) {
      const old = before.get(id);
      await (
        old ? stores.setMeta(id, { title: old.title, tags: old.tags, source: old.source }) : stores.deleteFile(id)
      ).catch(() => undefined);
    }
    throw err;
  }
  return list.length;
}
