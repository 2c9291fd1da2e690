// The asset export file, written and read back, and the reader's refusals of zips it did not
// write.
import { describe, expect, test } from 'vitest';
import { strToU8, zipSync } from 'fflate';
import { BadZip, exportAssets, extensionFor, readAssetZip, safeKey, ZIP_LIMITS } from '../src/pages/assets/asset_zip';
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
  ])('%s (%s) is written as .%s', (mime, kind, ext) => {
    expect(extensionFor(mime, kind)).toBe(ext);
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
      'a declared size past the limit',
      handZip([
        { name: 'assets.json', data: manifest([image], files) },
        { name: 'files/k.png', data: png, lie: ZIP_LIMITS.inflatedBytes + 1 },
      ]),
    ],
    [
      'too many assets',
      new Blob([zipSync({ 'assets.json': manifest(Array(ZIP_LIMITS.items + 1).fill({ kind: 'text' })) })]),
    ],
  ])('%s is refused', async (_name, zip) => {
    await expect(readAssetZip(zip)).rejects.toBeInstanceOf(BadZip);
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
