// The asset export file, written and read back, and the reader's refusals of zips it did not
// write.
import { describe, expect, test } from 'vitest';
import { strToU8, zipSync } from 'fflate';
import { UPLOAD_LIMIT_BYTES } from '../src/api/client';
import { extensionOf as packageExtension } from '../src/templates/package';
import {
  exportAssets,
  extensionFor,
  readAssetZip,
  TooLargeToUpload,
  ZIP_LIMITS,
  type ImportedAsset,
} from '../src/pages/assets/asset_zip';
import { storeImportedAssets, type ImportStores } from '../src/pages/assets/asset_import';
import { inPage } from '../src/pages/assets/zip_inflate';
import { BadZip, safeKey, type Entry } from '../src/storage/zip';
import type { Asset } from '../src/stores/asset_store';
import { asset as emptyAsset } from './asset_fixture';
import { zip } from '../tools/fixtures.mjs';

const asset = (o: Partial<Asset>): Asset => emptyAsset({ title: '标题', ...o });

const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 1, 2, 3, 4]);

async function bytesOf(b: Blob): Promise<number[]> {
  return [...new Uint8Array(await b.arrayBuffer())];
}

// A zip with the given entries; `lie` declares another uncompressed size for an entry.
const handZip = (entries: { name: string; data: Uint8Array; lie?: number }[]): Blob =>
  new Blob([zip(entries.map(({ name, data, lie }) => ({ name, data, claimedSize: lie })))]);

const manifest = (assets: unknown[], files: unknown[] = []) =>
  strToU8(JSON.stringify({ app: 'driftboard', version: 1, assets, files }));

describe('writing', () => {
  test.each([
    ['a/b:c', 'a_b_c'],
    ['\\*?"<>|', '_______'],
    ['file:abc', 'file_abc'],
  ])('safe key of %o is %o', (key, want) => {
    expect(safeKey(key)).toBe(want);
  });

  test.each([
    ['image/png', 'image', 'png'],
    ['image/jpeg', 'image', 'jpg'],
    ['image/webp', 'image', 'webp'],
    ['image/gif', 'image', 'gif'],
    ['video/mp4', 'video', 'mp4'],
    ['video/webm', 'video', 'webm'],
    ['image/bmp', 'image', 'png'],
    ['video/quicktime', 'video', 'bin'],
    ['audio/mpeg', 'audio', 'mp3'],
    ['audio/wav', 'audio', 'wav'],
  ])('%s (%s) is written as .%s', (mime, kind, ext) => {
    expect(extensionFor(mime, kind)).toBe(ext);
  });

  // A template package names its stored files by the same table, with its own fallback.
  test.each([
    ['audio/mpeg', 'audio:1', 'mp3'],
    ['video/mpeg', 'video:1', 'bin'],
    ['image/bmp', 'image:1', 'png'],
    ['video/mp4', 'video:1', 'mp4'],
  ])('in a template package %s (%s) is written as .%s', (type, key, ext) => {
    expect(packageExtension(type, key)).toBe(ext);
  });

  test('an export keeps every asset whose bytes are read and names the ones that are not', async () => {
    const stored = new Map<string, Blob>([
      ['file:f1', new Blob([png], { type: 'image/png' })],
      ['a/b:c', new Blob([png], { type: 'image/png' })],
      ['a_b:c', new Blob([new Uint8Array([9])], { type: 'image/png' })],
    ]);
    const { blob, skipped } = await exportAssets(
      [
        asset({ id: 't', kind: 'text', title: '笔记', data: { content: '# 你好' } }),
        asset({ id: 'i1', kind: 'image', data: { storageKey: 'file:f1', mimeType: 'image/png' } }),
        asset({ id: 'i2', kind: 'image', data: { storageKey: 'a/b:c' } }),
        asset({ id: 'i3', kind: 'image', data: { storageKey: 'a_b:c' } }),
        asset({ id: 'gone', kind: 'video', data: { storageKey: 'file:missing' } }),
        asset({ id: 'nokey', kind: 'image', data: {} }),
      ],
      async (key) => stored.get(key) ?? null,
    );
    expect(skipped).toBe(2);
    const back = await readAssetZip(blob);
    expect(back.map((a) => [a.kind, a.title])).toEqual([
      ['text', '笔记'],
      ['image', '标题'],
      ['image', '标题'],
      ['image', '标题'],
    ]);
    expect(back[0].content).toBe('# 你好');
    expect(await bytesOf(back[1].file!.bytes)).toEqual([...png]);
    // Two keys with the same safe name keep their own bytes.
    expect(await bytesOf(back[2].file!.bytes)).toEqual([...png]);
    expect(await bytesOf(back[3].file!.bytes)).toEqual([9]);
  });
});

describe('reading untrusted zips', () => {
  const image = { kind: 'image', title: '图', data: { storageKey: 'k' } };
  const files = [{ storageKey: 'k', path: 'files/k.png', mimeType: 'image/png', bytes: png.length }];

  test.each([
    ['not a zip', new Blob([strToU8('hello, not a zip at all, nothing here')])],
    ['no assets.json', new Blob([zipSync({ 'other.json': manifest([]) })])],
    ['assets.json not JSON', new Blob([zipSync({ 'assets.json': strToU8('{') })])],
    [
      'assets.json over its limit',
      handZip([{ name: 'assets.json', data: manifest([]), lie: ZIP_LIMITS.manifestBytes + 1 }]),
    ],
    ['no asset list', new Blob([zipSync({ 'assets.json': strToU8('{"assets":5}') })])],
    ['an image without its bytes', new Blob([zipSync({ 'assets.json': manifest([image]) })])],
    [
      'a lying entry',
      handZip([
        { name: 'assets.json', data: manifest([image], files) },
        { name: 'files/k.png', data: new Uint8Array(4096), lie: 16 },
      ]),
    ],
    [
      'an entry short of its size',
      handZip([
        { name: 'assets.json', data: manifest([image], files) },
        { name: 'files/k.png', data: png, lie: 64 },
      ]),
    ],
    [
      'a path going up',
      new Blob([zipSync({ 'assets.json': manifest([image], [{ ...files[0], path: '../k.png' }]), '../k.png': png })]),
    ],
    ['an absolute path', new Blob([zipSync({ 'assets.json': manifest([image], [{ ...files[0], path: '/k.png' }]) })])],
    [
      'a backslash path',
      new Blob([zipSync({ 'assets.json': manifest([image], [{ ...files[0], path: 'files\\k.png' }]) })]),
    ],
    [
      'declared sizes past the limit together',
      handZip([
        {
          name: 'assets.json',
          data: manifest(
            [1, 2, 3].map((i) => ({ ...image, data: { storageKey: `k${i}` } })),
            [1, 2, 3].map((i) => ({ ...files[0], storageKey: `k${i}`, path: `files/k${i}.png` })),
          ),
        },
        ...[1, 2, 3].map((i) => ({
          name: `files/k${i}.png`,
          data: png,
          lie: Math.ceil(ZIP_LIMITS.inflatedBytes / 3) + 1,
        })),
      ]),
    ],
    [
      'too many assets',
      new Blob([zipSync({ 'assets.json': manifest(Array(ZIP_LIMITS.items + 1).fill({ kind: 'text' })) })]),
    ],
  ])('%s is refused', async (_name, zip) => {
    await expect(readAssetZip(zip)).rejects.toBeInstanceOf(BadZip);
  });

  // The largest upload loomhall takes decides, before any medium is read.
  test.each([
    ['one byte past the upload limit', UPLOAD_LIMIT_BYTES + 1, true],
    ['exactly the upload limit', UPLOAD_LIMIT_BYTES, false],
  ])('a medium declared %s', async (_w, size, refused) => {
    const big = handZip([
      { name: 'assets.json', data: manifest([{ kind: 'text', data: { content: '先到' } }, image], files) },
      { name: 'files/k.png', data: png, lie: size },
    ]);
    const inflated: string[] = [];
    const inflater = {
      inflate: (file: Blob, e: Entry, budget: { left: number }) => {
        inflated.push(e.name);
        return inPage.inflate(file, e, budget);
      },
      close: () => undefined,
    };
    const err = await readAssetZip(big, { inflater }).catch((e: unknown) => e);
    if (refused) {
      expect(err).toBeInstanceOf(TooLargeToUpload);
      expect(err).toMatchObject({ title: image.title, bytes: size });
      expect(inflated).toEqual(['assets.json']);
    } else {
      expect(err).toBeInstanceOf(BadZip);
      expect(inflated).toEqual(['assets.json', 'files/k.png']);
    }
  });

  test('a bomb is stopped at its declared size, long before it is inflated', async () => {
    // 8 MiB of zeros declared as 1 KiB.
    const bomb = handZip([
      { name: 'assets.json', data: manifest([image], files) },
      { name: 'files/k.png', data: new Uint8Array(8 << 20), lie: 1024 },
    ]);
    expect(bomb.size).toBeLessThan(64 << 10);
    await expect(readAssetZip(bomb)).rejects.toThrow('inflates past its size');
  });

  test('only known fields are read; media are typed by their kind; addresses must be http(s) or images', async () => {
    const evil = JSON.parse(
      '{"__proto__":{"polluted":1},"constructor":{"prototype":{"x":1}},"kind":"image","title":"图","tags":["a",5],' +
        '"coverUrl":"javascript:alert(1)","id":"other","data":{"storageKey":"k","mimeType":"text/html"}}',
    ) as unknown;
    const zip = new Blob([
      zipSync({
        'assets.json': manifest(
          [evil, { kind: 'text', title: 'T', coverUrl: 'data:image/png;base64,AA==' }, { kind: 'audio' }],
          [{ ...files[0], mimeType: 'text/html' }],
        ),
        'files/k.png': png,
      }),
    ]);
    const back = await readAssetZip(zip);
    expect(back).toHaveLength(2);
    expect(back[0]).toEqual({
      kind: 'image',
      title: '图',
      tags: ['a'],
      source: '',
      note: '',
      coverUrl: '',
      content: '',
      file: { bytes: expect.any(Blob) as Blob, mimeType: 'image/png' },
    });
    expect(back[0].file!.bytes.type).toBe('image/png');
    expect(back[1].coverUrl).toBe('data:image/png;base64,AA==');
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });
});

describe('storing an imported zip, all or nothing', () => {
  const text = (title: string): ImportedAsset => ({
    kind: 'text',
    title,
    tags: [],
    source: '',
    note: '',
    coverUrl: '',
    content: title + '的内容',
  });
  const medium = (title: string, bytes: number): ImportedAsset => ({
    ...text(title),
    kind: 'video',
    content: '',
    file: { bytes: new Blob([new Uint8Array(bytes)], { type: 'video/mp4' }), mimeType: 'video/mp4' },
  });

  // A library of one file, 'old', whose bytes an upload may meet again.
  function library(failAt?: string) {
    const files = new Map<string, { title: unknown; tags: unknown; source: unknown }>([
      ['old', { title: '原来的', tags: ['旧'], source: '手动添加' }],
    ]);
    let n = 0;
    const stores: ImportStores = {
      listFiles: async () => [...files].map(([id, m]) => ({ id, ...m })),
      upload: async (f, onSent) => {
        if (f.name.startsWith(failAt ?? '\0')) throw new Error('网络错误，上传失败');
        onSent(f.size / 2);
        const id = f.name.startsWith('重复') ? 'old' : `new${++n}`;
        if (!files.has(id)) files.set(id, { title: f.name, tags: [], source: '' });
        return id;
      },
      addAsset: async (v) => {
        const id = v.kind === 'text' ? `new${++n}` : String(v.data?.storageKey).slice(5);
        if (v.kind === 'text' && failAt === v.title) throw new Error('磁盘满了');
        files.set(id, { title: v.title, tags: v.tags, source: v.source });
        return id;
      },
      deleteFile: async (id) => files.delete(id),
      setMeta: async (id, meta) => files.set(id, meta),
    };
    return { stores, files };
  }

  test('every asset is stored, and the progress ends at the whole', async () => {
    const { stores, files } = library();
    const seen: [number, number][] = [];
    const list = [text('文案'), medium('视频', 100)];
    expect(await storeImportedAssets(list, stores, (d, t) => seen.push([d, t]))).toBe(2);
    expect([...files.values()].map((f) => f.title).sort()).toEqual(['原来的', '文案', '视频'].sort());
    expect(seen.at(-1)).toEqual([101, 101]);
    expect(seen.map(([d]) => d)).toEqual([...seen.map(([d]) => d)].sort((a, b) => a - b));
  });

  test.each([
    ['an upload after a stored text', [text('文案'), medium('视频', 100)], '视频'],
    ['a text after a stored medium', [medium('视频', 100), text('文案')], '文案'],
    ['a text after a medium whose bytes were already there', [medium('重复', 10), text('文案')], '文案'],
  ])('a failure at %s leaves the library as it was', async (_w, list, failAt) => {
    const { stores, files } = library(failAt);
    const before = JSON.stringify([...files]);
    await expect(storeImportedAssets(list, stores)).rejects.toThrow();
    expect(JSON.stringify([...files])).toBe(before);
  });
});
