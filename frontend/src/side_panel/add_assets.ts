// "添加" in the assets tab: pictures and videos stored in the library and listed as assets.
import type { ImageRecord, MediaRecord } from '../storage/media';
import type { NewAsset } from '../stores/asset_store';
import { NotAPicture } from '../media/importer';

export const ADD = '添加';
export const ADDING = '正在添加资产…';
export const ADDED = (n: number) => `已添加 ${n} 个资产`;
export const ONLY_MEDIA = '仅支持图片或视频文件';
export const ADD_FAILED = '添加失败，请重试';

export interface AddDeps {
  uploadImage(file: File, options: { projectId: string | null }): Promise<ImageRecord>;
  uploadMedia(file: File, kind: string, options: { projectId: string | null }): Promise<MediaRecord>;
  addAsset(asset: NewAsset): Promise<string>;
  // whether a picture's bytes decode; one that does not stops the loop before it is stored
  decodesAsPicture?(file: Blob): Promise<boolean>;
}

// Adds the pictures and videos one after another into the given project (null: outside any);
// other files are skipped. Answers how many were added; a failure stops the loop and is thrown,
// the assets added before it staying.
export async function addAssetFiles(files: readonly File[], projectId: string | null, deps: AddDeps): Promise<number> {
  let added = 0;
  for (const f of files) {
    if (f.type.startsWith('image/')) {
      if (deps.decodesAsPicture && !(await deps.decodesAsPicture(f))) throw new NotAPicture(f.name);
      const r = await deps.uploadImage(f, { projectId });
      await deps.addAsset({
        kind: 'image',
        title: f.name || '图片',
        coverUrl: r.url,
        tags: [],
        data: {
          dataUrl: r.url,
          storageKey: r.storageKey,
          width: r.width,
          height: r.height,
          bytes: r.bytes,
          mimeType: r.mimeType,
        },
      });
    } else if (f.type.startsWith('video/')) {
      const r = await deps.uploadMedia(f, 'video', { projectId });
      await deps.addAsset({
        kind: 'video',
        title: f.name || '视频',
        coverUrl: '',
        tags: [],
        data: {
          url: r.url,
          storageKey: r.storageKey,
          width: r.width ?? 0,
          height: r.height ?? 0,
          bytes: r.bytes,
          mimeType: r.mimeType,
        },
      });
    } else continue;
    added++;
  }
  return added;
}
