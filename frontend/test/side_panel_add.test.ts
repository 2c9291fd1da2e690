// "添加" in the side panel's assets tab: which files become assets, where they are stored and
// what a failure leaves.
import { describe, expect, test, vi } from 'vitest';
import { addAssetFiles, type AddDeps } from '../src/side_panel/add_assets';
import type { NewAsset } from '../src/stores/asset_store';

const file = (name: string, type: string) => new File(['x'], name, { type });

function deps(fail?: string) {
  const added: NewAsset[] = [];
  const where: (string | null)[] = [];
  const d: AddDeps = {
    uploadImage: vi.fn(async (f: File, o: { projectId: string | null }) => {
      if (f.name === fail) throw new Error('断网');
      where.push(o.projectId);
      return { url: `blob:${f.name}`, storageKey: `file:${f.name}`, width: 8, height: 6, bytes: 1, mimeType: f.type };
    }),
    uploadMedia: vi.fn(async (f: File, _kind: string, o: { projectId: string | null }) => {
      where.push(o.projectId);
      return { url: `blob:${f.name}`, storageKey: `file:${f.name}`, bytes: 1, mimeType: f.type };
    }),
    addAsset: vi.fn(async (a: NewAsset) => {
      added.push(a);
      return String(added.length);
    }),
  };
  return { d, added, where };
}

describe('adding assets', () => {
  test('a PDF is skipped, an image and a video are added into the given project', async () => {
    const { d, added, where } = deps();
    const files = [file('说明.pdf', 'application/pdf'), file('海报.png', 'image/png'), file('片头.mp4', 'video/mp4')];
    expect(await addAssetFiles(files, 'p1', d)).toBe(2);
    expect(where).toEqual(['p1', 'p1']);
    expect(added).toEqual([
      {
        kind: 'image',
        title: '海报.png',
        coverUrl: 'blob:海报.png',
        tags: [],
        data: {
          dataUrl: 'blob:海报.png',
          storageKey: 'file:海报.png',
          width: 8,
          height: 6,
          bytes: 1,
          mimeType: 'image/png',
        },
      },
      {
        kind: 'video',
        title: '片头.mp4',
        coverUrl: '',
        tags: [],
        // a video the store could not measure counts as 0 by 0
        data: {
          url: 'blob:片头.mp4',
          storageKey: 'file:片头.mp4',
          width: 0,
          height: 0,
          bytes: 1,
          mimeType: 'video/mp4',
        },
      },
    ]);
  });

  test('outside any project, and nothing added for files that are no media', async () => {
    const { d, where } = deps();
    expect(await addAssetFiles([file('a.png', 'image/png')], null, d)).toBe(1);
    expect(where).toEqual([null]);
    expect(await addAssetFiles([file('a.txt', 'text/plain')], null, d)).toBe(0);
  });

  test('a failure stops the loop; what was added before stays', async () => {
    const { d, added } = deps('b.png');
    await expect(
      addAssetFiles([file('a.png', 'image/png'), file('b.png', 'image/png'), file('c.png', 'image/png')], 'p1', d),
    ).rejects.toThrow('断网');
    expect(added.map((a) => a.title)).toEqual(['a.png']);
  });

  test('a picture file that is no picture is refused in words before it is stored', async () => {
    const { d, added, where } = deps();
    d.decodesAsPicture = (f) => Promise.resolve(!(f instanceof File && f.name === 'text.png'));
    await expect(
      addAssetFiles([file('a.png', 'image/png'), file('text.png', 'image/png'), file('c.png', 'image/png')], 'p1', d),
    ).rejects.toThrow('「text.png」不是能打开的图片,没有添加');
    expect(where).toEqual(['p1']);
    expect(added.map((a) => a.title)).toEqual(['a.png']);
  });
});
