import { describe, expect, test } from 'vitest';
import type { CanvasNode, NodeMetadata } from '../src/canvas/types';
import {
  applyResourcePick,
  importDroppedFiles,
  importPickedFiles,
  NOT_A_PICTURE,
  pasteImageFile,
  pasteText,
  type ImportContext,
  type PickedFile,
} from '../src/media/importer';

function harness(start: CanvasNode[] = [], failNames: string[] = []) {
  let nodes = start;
  const seen = { selected: [] as string[], panels: [] as string[], toasts: [] as string[], uploads: [] as string[] };
  const refuse = (f: Blob) => {
    const name = f instanceof File ? f.name : '';
    if (failNames.includes(name)) throw new Error('store down');
    seen.uploads.push(name);
  };
  const ctx: ImportContext = {
    nodes: () => nodes,
    hidden: () => new Set(),
    setNodes: (list) => (nodes = list),
    select: (ids) => (seen.selected = [...ids]),
    openPanel: (id) => seen.panels.push(id),
    closeMenus: () => undefined,
    viewCentre: () => ({ x: 0, y: 0 }),
    toast: {
      success: (t) => seen.toasts.push(`ok:${t}`),
      error: (t) => seen.toasts.push(`error:${t}`),
      loading: (t) => {
        seen.toasts.push(`loading:${t}`);
        return () => seen.toasts.push('loading done');
      },
    },
    store: {
      uploadImage: (f) => {
        refuse(f as Blob);
        return Promise.resolve({
          url: 'blob:x',
          storageKey: 'file:img',
          width: 1280,
          height: 640,
          bytes: 3,
          mimeType: 'image/png',
        });
      },
      uploadMedia: (f, kind) => {
        refuse(f);
        return Promise.resolve({ url: 'blob:m', storageKey: `file:${kind}`, bytes: 5, mimeType: '', width: 1920 });
      },
      uploadModel: (f) => {
        if (failNames.includes(f.name)) return Promise.reject(new Error('只支持 GLB、GLTF、FBX、OBJ、STL 文件'));
        seen.uploads.push(f.name);
        return Promise.resolve({ content: 'u', storageKey: 'file:m', status: 'success', model3dFormat: 'glb' });
      },
      probeImage: () => Promise.resolve({ width: 100, height: 50 }),
      // a "picture" whose name starts with "text" holds text
      decodesAsPicture: (f) => Promise.resolve(!(f instanceof File && f.name.startsWith('text'))),
    },
  };
  return { ctx, seen, nodes: () => nodes };
}

const file = (name: string, type: string) => new File(['x'], name, { type });
const node = (id: string, x: number, y: number, type = 'image', metadata: NodeMetadata = {}): CanvasNode => ({
  id,
  type,
  title: id,
  position: { x, y },
  width: 200,
  height: 200,
  metadata,
});

describe('files to nodes', () => {
  test('dropped files lie 40 apart from the drop point even over a node; other files are ignored', async () => {
    const h = harness([node('under', 0, 0)]);
    const files = [file('a.png', 'image/png'), file('b.txt', 'text/plain'), file('c.png', 'image/png')];
    await importDroppedFiles(h.ctx, [...files, file('d.docx', ''), file('e.png', 'image/png')], { x: 100, y: 100 });
    const made = h.nodes().slice(1);
    expect(made.map((n) => [n.title, n.position.x + n.width / 2, n.position.y + n.height / 2])).toEqual([
      ['a.png', 100, 100],
      ['c.png', 140, 140],
      ['e.png', 180, 180],
    ]);
    expect(made[0]).toMatchObject({ type: 'image', width: 640, height: 320 });
    expect(made[0].id).toMatch(/^image-\d+-[0-9a-z]{5}$/);
  });

  test('picked files move to free spots, a .wav of no type is audio and a .glb a 3D node', async () => {
    const h = harness([node('blocker', -100, -100)]);
    await importPickedFiles(h.ctx, [file('a.png', 'image/png'), file('v.wav', ''), file('cube.glb', '')], {});
    const byTitle = new Map(h.nodes().map((n) => [n.title, n]));
    expect(byTitle.get('v')).toBeUndefined();
    expect(byTitle.get('cube')).toMatchObject({ type: 'model3d', metadata: { storageKey: 'file:m' } });
    expect(byTitle.get('v.wav')).toMatchObject({ type: 'audio', metadata: { mimeType: 'audio/mpeg' } });
    const img = byTitle.get('a.png')!;
    const overlaps = (a: CanvasNode, b: CanvasNode) =>
      a.position.x < b.position.x + b.width &&
      b.position.x < a.position.x + a.width &&
      a.position.y < b.position.y + b.height &&
      b.position.y < a.position.y + a.height;
    expect(overlaps(img, byTitle.get('blocker')!)).toBe(false);
    expect(h.seen.toasts).toContain('loading:正在上传 cube.glb…');
    expect(h.seen.toasts.at(-1)).toBe('loading done');
  });

  test('a picked image replaces the target node media and drops its generation fields', async () => {
    const gen = node('g1', 10, 20, 'image', {
      isBatchRoot: true,
      batchChildIds: ['c'],
      model: 'm',
      prompt: 'keep me',
      errorDetails: 'old',
    });
    const h = harness([gen]);
    await importPickedFiles(h.ctx, [file('new.png', 'image/png'), file('second.png', 'image/png')], {
      nodeId: 'g1',
      point: { x: 0, y: 0 },
    });
    const [replaced, extra] = h.nodes();
    expect(replaced).toMatchObject({ id: 'g1', position: { x: 10, y: 20 }, width: 200, title: 'new.png' });
    expect(replaced.metadata).toMatchObject({ storageKey: 'file:img', prompt: 'keep me', freeResize: false });
    for (const k of ['isBatchRoot', 'batchChildIds', 'model', 'errorDetails'])
      expect(replaced.metadata).not.toHaveProperty(k);
    expect(extra.title).toBe('second.png');
  });

  test('a video replaces an image node keeping its id and size; audio takes the audio size around the centre', async () => {
    const h = harness([node('n', 0, 0)]);
    await importPickedFiles(h.ctx, [file('clip.mp4', 'video/mp4')], { nodeId: 'n' });
    expect(h.nodes()[0]).toMatchObject({ id: 'n', type: 'video', width: 200, height: 200 });
    await importPickedFiles(h.ctx, [file('a.mp3', 'audio/mpeg')], { nodeId: 'n' });
    const a = h.nodes()[0];
    expect(a).toMatchObject({ id: 'n', type: 'audio', width: 340, height: 120 });
    expect(a.position.x + a.width / 2).toBe(100);
    expect(a.position.y + a.height / 2).toBe(100);
  });

  test('a file that cannot be stored adds nothing; a failed 3D upload shows its message', async () => {
    const h = harness([], ['bad.png', 'bad.glb']);
    await importDroppedFiles(h.ctx, [file('bad.png', 'image/png'), file('bad.glb', '')], { x: 0, y: 0 });
    expect(h.nodes()).toEqual([]);
    expect(h.seen.toasts).toContain('error:只支持 GLB、GLTF、FBX、OBJ、STL 文件');
  });
});

describe('a picture file that is no picture', () => {
  test.each<[string, (ctx: ImportContext, f: File) => Promise<unknown>]>([
    ['dropped', (ctx, f) => importDroppedFiles(ctx, [f], { x: 0, y: 0 })],
    ['picked', (ctx, f) => importPickedFiles(ctx, [f], {})],
    ['pasted', (ctx, f) => pasteImageFile(ctx, f)],
    ['picked into a node', (ctx, f) => importPickedFiles(ctx, [f], { nodeId: 'a' })],
  ])('%s: adds no node, stores nothing and says why', async (_how, run) => {
    const h = harness([node('a', 0, 0, 'text', { content: '留着' })]);
    await run(h.ctx, file('text.png', 'image/png'));
    expect(h.nodes()).toEqual([node('a', 0, 0, 'text', { content: '留着' })]);
    expect(h.seen.uploads).toEqual([]);
    expect(h.seen.toasts).toEqual([`error:${NOT_A_PICTURE('text.png')}`]);
  });
});

describe('pasted text', () => {
  test.each([
    ['  short  ', 'short'],
    [
      '一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四',
      '一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二',
    ],
  ])('%j is titled %j and its panel opens', (text, title) => {
    const h = harness();
    const made = pasteText(h.ctx, text)!;
    expect(made).toMatchObject({ type: 'text', title, metadata: { content: text.trim(), status: 'success' } });
    expect(h.seen.panels).toEqual([made.id]);
    expect(h.seen.toasts).toEqual(['ok:已从剪切板添加文本']);
  });

  test('blank text adds nothing', () => {
    const h = harness();
    expect(pasteText(h.ctx, ' \n\t')).toBeNull();
    expect(h.nodes()).toEqual([]);
  });
});

describe('library files', () => {
  const picked = (fileId: string, name: string, mime = ''): PickedFile => ({
    fileId,
    name,
    mime,
    requestUrl: `http://h/api/files/${fileId}/raw`,
  });

  test('documents become text nodes, a failed extraction skips the file, media become nodes', async () => {
    const h = harness();
    const textOf = (f: PickedFile) =>
      f.name === 'bad.docx' ? Promise.reject(new Error('x')) : Promise.resolve(`T:${f.name}`);
    await applyResourcePick(
      h.ctx,
      [picked('1', 'a.docx'), picked('2', 'bad.docx'), picked('3', 'p.png')],
      null,
      textOf,
    );
    expect(h.nodes().map((n) => [n.type, n.title, n.metadata.content ?? ''])).toEqual([
      ['text', 'a.docx', 'T:a.docx'],
      ['image', 'p.png', 'http://h/api/files/3/raw'],
    ]);
    expect(h.nodes()[1]).toMatchObject({ width: 100, height: 50, metadata: { storageKey: 'file:3' } });
  });

  test('into a target node only the first image or video goes', async () => {
    const h = harness([node('t', 0, 0, 'image', { naturalWidth: 5, errorDetails: 'e' })]);
    await applyResourcePick(h.ctx, [picked('1', 'a.docx'), picked('2', 'v.mp4'), picked('3', 'p.png')], 't', () =>
      Promise.resolve(''),
    );
    expect(h.nodes()).toHaveLength(1);
    expect(h.nodes()[0]).toMatchObject({ type: 'video', title: 'v.mp4', metadata: { storageKey: 'file:2' } });
    expect(h.nodes()[0].metadata).not.toHaveProperty('naturalWidth');
  });
});
