// @vitest-environment node
// The storage adapters against a real loomhall.
import { beforeAll, describe, expect, inject, test, vi, afterEach } from 'vitest';
import { api, APP_ID, rawFileUrl } from '../src/api/client';
import { bearerHeader } from '../src/api/session';
import { backendBase, setBackendBase } from '../src/host/backend_base';
import { backendPersistStorage, createItemStore, safeName } from '../src/storage/item_store';
import { browserStorage } from '../src/host/browser_storage';
import { hydrateCanvasImages } from '../src/canvas/generation_helpers';
import type { CanvasNode } from '../src/canvas/types';
import {
  deleteStoredMedia,
  getMediaBlob,
  imageToDataUrl,
  mediaBlobFor,
  resolveImageUrl,
  resolveMediaUrl,
  setMediaBlob,
  uploadDeduped,
} from '../src/storage/media';

const base = inject('loomhall');
let n = 0;
const unique = (s: string) => `${s}-${Date.now().toString(36)}-${++n}`;

beforeAll(async () => {
  setBackendBase(base);
  await api.loginPassword('13800000001', 'demo-pass-1');
});

afterEach(() => {
  vi.restoreAllMocks();
  setBackendBase(base);
});

async function fileStatus(id: string): Promise<number> {
  return (await fetch(rawFileUrl(id), { headers: bearerHeader() })).status;
}

function countUploads() {
  const real = globalThis.fetch;
  let uploads = 0;
  vi.spyOn(globalThis, 'fetch').mockImplementation((input, init) => {
    const url = input instanceof Request ? input.url : String(input);
    if (url.endsWith('/api/files') && init?.method === 'POST') uploads++;
    return real(input, init);
  });
  return () => uploads;
}

describe('item store, key-value mode', () => {
  test('round trip, empty value reads null, iterate and keys skip the index key and other stores', async () => {
    const storeName = unique('kv');
    const store = createItemStore({ storeName });
    expect(store.kvKey('a')).toBe(`${storeName}::a`);
    await store.setItem('a', { x: [1, '二'] });
    expect(await store.getItem('a')).toEqual({ x: [1, '二'] });
    await api.appKvSet(APP_ID, `${storeName}::empty`, '');
    await api.appKvSet(APP_ID, `${storeName}::__index__`, '{"old":"f1"}');
    await api.appKvSet(APP_ID, `${storeName}x::other`, '1');
    expect(await store.getItem('empty')).toBeNull();
    expect(await store.getItem('missing')).toBeNull();
    expect((await store.keys()).sort()).toEqual(['a', 'empty']);
    expect(await store.length()).toBe(2);
    const seen: [unknown, string, number][] = [];
    await store.iterate((v, k, i) => {
      seen.push([v, k, i]);
    });
    expect(seen.map(([v, k]) => [k, v]).sort()).toEqual([
      ['a', { x: [1, '二'] }],
      ['empty', null],
    ]);
    expect(await store.iterate((_v, k) => (k === 'a' ? 'stop' : undefined))).toBe('stop');
    await store.removeItem('a');
    expect(await store.getItem('a')).toBeNull();
    await store.clear();
    expect(await store.keys()).toEqual([]);
  });

  test('a store of another name uses its own prefix', async () => {
    const source = unique('src');
    const store = createItemStore({ name: 'driftboard-plugins', storeName: source });
    await store.setItem('k', 1);
    const all = await api.appKvList(APP_ID);
    expect(all[`driftboard-plugins__${source}::k`]).toBe('1');
    expect(await store.fileIdFor('k')).toBeNull();
  });

  test('keys with query and fragment characters stay one key', async () => {
    const store = createItemStore({ storeName: unique('odd') });
    await store.setItem('a?c#d %e&f', 'v');
    expect(await store.getItem('a?c#d %e&f')).toBe('v');
    expect(await store.keys()).toEqual(['a?c#d %e&f']);
  });
});

describe('item store, blob mode', () => {
  test('setting one key twice keeps one index entry and deletes the first file', async () => {
    const store = createItemStore({ storeName: 'media_files' });
    const key = unique('clip');
    await store.setItem(key, new Blob(['first'], { type: 'video/mp4' }));
    const first = await store.fileIdFor(key);
    await store.setItem(key, new Blob(['second'], { type: 'video/mp4' }));
    const second = await store.fileIdFor(key);
    expect(second).not.toBe(first);
    expect(await fileStatus(first!)).toBe(404);
    const blob = (await store.getItem(key)) as Blob;
    expect(await blob.text()).toBe('second');
    expect((await store.keys()).filter((k) => k === key)).toHaveLength(1);
    await store.removeItem(key);
    expect(await store.getItem(key)).toBeNull();
    expect(await fileStatus(second!)).toBe(404);
  });

  test('writers of one store at once never lose each other’s entries', async () => {
    const store = createItemStore({ storeName: 'image_files' });
    const keys = Array.from({ length: 6 }, () => `image:${unique('p')}`);
    await Promise.all(keys.map((k, i) => store.setItem(k, new Blob([`bytes ${i}`], { type: 'image/png' }))));
    const index = await store.loadIndex();
    for (const k of keys) expect(index[k]).toBeTruthy();
    expect(new Set(keys.map((k) => index[k])).size).toBe(keys.length);
  });

  test('an unparsable index reads as empty', async () => {
    const storeName = 'image_files';
    const store = createItemStore({ storeName });
    const saved = await api.appKvGet(APP_ID, store.indexKey());
    try {
      await api.appKvSet(APP_ID, store.indexKey(), '{broken');
      expect(await store.keys()).toEqual([]);
    } finally {
      await api.appKvSet(APP_ID, store.indexKey(), saved?.value || '{}');
    }
  });
});

test('safeName', () => {
  expect(safeName('a/b:c d.png')).toBe('a_b_c_d.png');
  expect(safeName('/:/:')).toBe('_');
  expect(safeName('')).toBe('blob');
  expect(safeName('x'.repeat(200))).toHaveLength(120);
});

describe('uploads with de-duplication', () => {
  test('same bytes in one project upload once; another project or none makes a second file', async () => {
    const p1 = (await api.createProject({ type: 'single', title: unique('dedup') })).id as string;
    const p2 = (await api.createProject({ type: 'single', title: unique('dedup') })).id as string;
    const bytes = new Blob([`same bytes ${unique('b')}`], { type: 'text/plain' });
    const uploads = countUploads();
    const a = await uploadDeduped(bytes, undefined, p1);
    const b = await uploadDeduped(bytes, undefined, p1);
    expect(b).toBe(a);
    expect(uploads()).toBe(1);
    const c = await uploadDeduped(bytes, undefined, p2);
    const d = await uploadDeduped(bytes, undefined, null);
    expect(new Set([a, c, d]).size).toBe(3);
    expect(uploads()).toBe(3);
    const projectFiles = (await api.listFiles(p1)) as { id: string }[];
    expect(projectFiles.map((f) => f.id)).toContain(a);
  });

  test('a de-duplication entry is trusted as it stands', async () => {
    const bytes = new Blob([`gone ${unique('g')}`]);
    const id = await uploadDeduped(bytes, undefined, null);
    await api.deleteFile(id);
    expect(await uploadDeduped(bytes, undefined, null)).toBe(id);
  });
});

describe('backend persistence adapter', () => {
  test('keeps the persist text as a JSON string in the key-value store', async () => {
    const name = unique('driftboard:test_store');
    const text = '{"state":{"a":1},"version":0}';
    await backendPersistStorage.setItem(name, text);
    expect((await api.appKvGet(APP_ID, `app_state::${name}`)).value).toBe(JSON.stringify(text));
    expect(await backendPersistStorage.getItem(name)).toBe(text);
    await backendPersistStorage.removeItem(name);
    expect(await backendPersistStorage.getItem(name)).toBeNull();
  });

  test('falls back to browser storage when loomhall cannot be reached', async () => {
    setBackendBase('http://127.0.0.1:9');
    const name = unique('driftboard:offline');
    await expect(backendPersistStorage.getItem(name)).rejects.toThrow();
    await backendPersistStorage.setItem(name, 'local text');
    expect(browserStorage.getItem(name)).toBe('local text');
    expect(await backendPersistStorage.getItem(name)).toBe('local text');
    expect(backendBase()).toBe('http://127.0.0.1:9');
  });
});

test('a reference with no index entry and an unreachable url lists both notes', async () => {
  await expect(imageToDataUrl({ storageKey: 'image:no-such', url: 'http://127.0.0.1:9/x.png' })).rejects.toThrow(
    /^参考图已失效,请移除后重新添加\(storageKey image:no-such 无索引 \| http:\/\/127\.0\.0\.1:9\/x\.png… .+\)$/,
  );
  await expect(imageToDataUrl({})).rejects.toThrow('参考图已失效,请移除后重新添加(无可用来源)');
});

test('a stored file comes back as a data URL through its storage key', async () => {
  const id = await uploadDeduped(
    new Blob([new Uint8Array([137, 80, 78, 71])], { type: 'image/png' }),
    new File([new Uint8Array([137, 80, 78, 71])], 'p.png', { type: 'image/png' }),
    null,
  );
  const url = await imageToDataUrl({ storageKey: `file:${id}` });
  expect(url).toBe('data:image/png;base64,iVBORw==');
});

test('media cache: stored blobs resolve to one object URL until deleted; unknown keys give the fallback', async () => {
  const key = unique('voice');
  const url = await setMediaBlob(key, new Blob(['wav bytes'], { type: 'audio/wav' }));
  expect(url).toMatch(/^blob:/);
  expect(await resolveMediaUrl(key)).toBe(url);
  expect(await (await getMediaBlob(key))!.text()).toBe('wav bytes');
  expect(await (await mediaBlobFor(key, 'http://127.0.0.1:9/none')).text()).toBe('wav bytes');
  await deleteStoredMedia([key, key]);
  expect(await getMediaBlob(key)).toBeNull();
  expect(await resolveMediaUrl(key, 'fb')).toBe('fb');
});

describe('library pictures', () => {
  function countRawReads() {
    const real = globalThis.fetch;
    let reads = 0;
    vi.spyOn(globalThis, 'fetch').mockImplementation((input, init) => {
      if (/\/api\/files\/[^/]+\/raw/.test(input instanceof Request ? input.url : String(input))) reads++;
      return real(input, init);
    });
    return () => reads;
  }

  test('a picture key resolves to its file route, read by nobody until it is drawn', async () => {
    const id = await uploadDeduped(new Blob([`img ${unique('i')}`], { type: 'image/png' }), undefined, null);
    const reads = countRawReads();
    const cases: [string, string, string][] = [
      [`file:${id}`, 'fb', rawFileUrl(id)],
      // a file gone since shows as a picture that failed to load
      ['file:no-such-file', 'fb', rawFileUrl('no-such-file')],
      // never put into a route of another kind
      ['file:../auth/me', 'fb', 'fb'],
      ['file:', 'fb', 'fb'],
      ['', 'fb', 'fb'],
    ];
    for (const [key, fallback, url] of cases) expect(await resolveImageUrl(key, fallback), key).toBe(url);
    expect(reads()).toBe(0);
  });

  test('opening a canvas reads none of its pictures: their nodes show them from the file route', async () => {
    const id = await uploadDeduped(new Blob([`img ${unique('o')}`], { type: 'image/png' }), undefined, null);
    const node = (n: number, metadata: Record<string, unknown>): CanvasNode => ({
      id: `n${n}`,
      type: 'image',
      title: '图',
      position: { x: 0, y: 0 },
      width: 320,
      height: 320,
      metadata: { status: 'success', ...metadata },
    });
    const reads = countRawReads();
    const out = await hydrateCanvasImages(
      [
        node(1, { storageKey: `file:${id}`, content: `file:${id}` }),
        // an object URL saved by an earlier session
        node(2, { storageKey: `file:${id}`, content: 'blob:app://localhost/gone' }),
      ],
      () => null,
    );
    expect(out.map((n) => n.metadata.content)).toEqual([rawFileUrl(id), rawFileUrl(id)]);
    expect(reads()).toBe(0);
  });
});
