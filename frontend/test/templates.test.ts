// Templates with variables, batch rows, canvas packages and element exports.
import { strToU8, unzipSync, zipSync } from 'fflate';
import { describe, expect, test, vi } from 'vitest';
import '../src/canvas';
import type { CanvasDocument, CanvasNode } from '../src/canvas/types';
import { useCanvasStore } from '../src/stores/canvas_store';
import { BATCH_DONE, ROW_FAILED, runBatch, type BatchDeps } from '../src/templates/batch';
import { CYCLE, NO_UNITS, templateRunRefusal } from '../src/workflow';
import {
  buildCanvasPackage,
  buildElementsZip,
  importCanvasPackage,
  PACKAGE_LIMITS,
  PartlyImported,
  type PackageTarget,
  readCanvasPackage,
  safeName,
  storePackage,
  type MediaStores,
} from '../src/templates/package';
import {
  fillTemplateVariables,
  MAX_ROWS,
  parseBatchRows,
  templateVariables,
  TOO_MANY_ROWS,
  VALUE_TOO_LONG,
} from '../src/templates/variables';
import { link, node } from './workflow_fixture';

const doc = (id: string, nodes: CanvasNode[], extra: Record<string, unknown> = {}): CanvasDocument => ({
  id,
  title: `画布${id}`,
  createdAt: '',
  updatedAt: '',
  nodes,
  connections: [],
  viewport: { x: 0, y: 0, k: 1 },
  backgroundMode: 'dots',
  showImageInfo: false,
  chatSessions: [],
  activeChatId: null,
  ...extra,
});

const shop = () =>
  doc('t', [
    node('a', 'text', { content: '欢迎光临 {{ 店名 }}!{{店名}} 今日 {{折扣}}' }),
    node('b', 'config', { composerContent: '{{主色}} 海报', prompt: '{{ 店名 }} {{不存在 }}' }),
    node('c', 'image', { content: '{{图片里不算}}' }),
  ]);

describe('template variables', () => {
  test('names in order of first appearance, spaced or not, once each; only text and config fields', () => {
    expect(templateVariables(shop())).toEqual(['店名', '折扣', '主色', '不存在']);
  });

  test.each([
    [
      'every spelling of a variable is filled',
      { 店名: '甲店' },
      '欢迎光临 甲店!甲店 今日 {{折扣}}',
      '{{主色}} 海报',
      '甲店 {{不存在 }}',
    ],
    [
      'blank values leave the variable as it is',
      { 店名: '  ', 主色: ' 红 ' },
      '欢迎光临 {{ 店名 }}!{{店名}} 今日 {{折扣}}',
      '红 海报',
      '{{ 店名 }} {{不存在 }}',
    ],
    [
      'a value that looks like a variable is not filled again',
      { 店名: '{{折扣}}', 折扣: '八折' },
      '欢迎光临 {{折扣}}!{{折扣}} 今日 八折',
      '{{主色}} 海报',
      '{{折扣}} {{不存在 }}',
    ],
  ])('%s', (_name, values, content, composer, prompt) => {
    const src = shop();
    const out = fillTemplateVariables(src, values);
    expect(out.nodes[0].metadata.content).toBe(content);
    expect(out.nodes[1].metadata).toMatchObject({ composerContent: composer, prompt });
    expect(out.nodes[2].metadata.content).toBe('{{图片里不算}}');
    // the template itself is untouched
    expect(src.nodes[0].metadata.content).toContain('{{ 店名 }}');
  });
});

describe('batch rows', () => {
  const vars = ['店名', '折扣'];
  test.each([
    [
      'blank lines are no rows, short lines fill what they have',
      '甲店 | 八折\n   \n乙店\n丙店|九折|多余',
      [{ 店名: '甲店', 折扣: '八折' }, { 店名: '乙店' }, { 店名: '丙店', 折扣: '九折' }],
      undefined,
    ],
    ['an empty first cell leaves that variable out', ' | 七折', [{ 折扣: '七折' }], undefined],
    [`${MAX_ROWS} rows pass`, Array.from({ length: MAX_ROWS }, (_, i) => `店${i}`).join('\n'), MAX_ROWS, undefined],
    [
      `${MAX_ROWS + 1} rows are refused`,
      Array.from({ length: MAX_ROWS + 1 }, (_, i) => `店${i}`).join('\n'),
      MAX_ROWS + 1,
      TOO_MANY_ROWS,
    ],
    ['a value over 2000 characters is refused', `甲\n${'长'.repeat(2001)}`, [], VALUE_TOO_LONG(2)],
    ['a value of 2000 characters passes', '长'.repeat(2000), 1, undefined],
  ])('%s', (_name, input, rows, error) => {
    const r = parseBatchRows(input, vars);
    expect(r.error).toBe(error);
    if (typeof rows === 'number') expect(r.rows).toHaveLength(rows);
    else expect(r.rows.map((x) => ({ ...x }))).toEqual(rows);
  });

  // A batch over a store of documents kept in a map.
  function batchOver(template: CanvasDocument, submit: BatchDeps['submit']) {
    const docs = new Map<string, CanvasDocument>();
    const saved: string[] = [];
    const errors: string[] = [];
    const successes: string[] = [];
    let n = 0;
    const deps: BatchDeps = {
      refusal: (t) => templateRunRefusal(t),
      createFromTemplate: () => {
        const id = `c${++n}`;
        docs.set(id, { ...structuredClone(template), id });
        return id;
      },
      openProject: (id) => docs.get(id) ?? null,
      updateProject: (id, patch) => void docs.set(id, { ...docs.get(id)!, ...patch }),
      renameProject: (id, title) => void docs.set(id, { ...docs.get(id)!, title }),
      deleteProject: (id) => void docs.delete(id),
      save: (id) => Promise.resolve(void saved.push(id)),
      submit,
      error: (t) => errors.push(t),
      success: (t) => successes.push(t),
    };
    return { docs, saved, errors, successes, deps };
  }

  test.each([
    ['no generating node', [node('a', 'text', { content: '{{店名}}' })], [], NO_UNITS],
    [
      'a cycle',
      [
        node('c1', 'config'),
        node('i1', 'image', { content: 'x' }),
        node('c2', 'config'),
        node('i2', 'image', { content: 'x' }),
      ],
      [link('c1', 'i1'), link('i1', 'c2'), link('c2', 'i2'), link('i2', 'c1')],
      CYCLE,
    ],
  ])('a template that cannot run (%s) is refused before any canvas is made', async (_name, nodes, connections, why) => {
    const submit = vi.fn(() => Promise.resolve({ runId: 'r' }));
    const b = batchOver(doc('t', nodes, { connections }), submit);
    expect(await runBatch(doc('t', nodes, { connections }), ['店名'], [{ 店名: '甲' }, { 店名: '乙' }], b.deps)).toBe(
      0,
    );
    expect(b.errors).toEqual([why]);
    expect(b.docs.size).toBe(0);
    expect(submit).not.toHaveBeenCalled();
    expect(b.successes).toEqual([]);
  });

  test('rows run in order, a failing row is reported, leaves no canvas, and the batch goes on', async () => {
    const template = shop();
    const submitted: string[] = [];
    const { docs, saved, errors, successes, deps } = batchOver(template, (d) => {
      // each canvas reaches loomhall before its run, so the run finds its project
      expect(saved.at(-1)).toBe(d.id);
      submitted.push(d.title);
      if (d.id === 'c2') return Promise.reject(new Error('设备忙'));
      return Promise.resolve({ runId: `run-${d.id}` });
    });
    const ok = await runBatch(template, ['店名', '折扣'], [{ 店名: '甲店' }, { 折扣: '九折' }, { 店名: '丙店' }], deps);
    expect(ok).toBe(2);
    expect(submitted).toEqual(['画布t·甲店', '画布t·2', '画布t·丙店']);
    expect(errors).toEqual([ROW_FAILED(2, '设备忙')]);
    expect(successes).toEqual([BATCH_DONE(2, 3)]);
    expect(docs.get('c1')!.nodes[0].metadata.content).toContain('欢迎光临 甲店!甲店');
    expect(docs.get('c1')!.backgroundRun).toEqual({ id: 'run-c1', written: [], done: false });
    expect([...docs.keys()]).toEqual(['c1', 'c3']);
    expect(saved).toEqual(['c1', 'c2', 'c3']);
  });

  test('templates and imports leave the recorded run out', () => {
    const s = useCanvasStore.getState();
    const src = { ...shop(), backgroundRun: { id: 'r', written: [], done: false } };
    const imported = s.importProject(src);
    expect(useCanvasStore.getState().openProject(imported)?.backgroundRun).toBeUndefined();
    const tpl = useCanvasStore.getState().saveAsTemplate(imported, '模板');
    expect(useCanvasStore.getState().templates.find((t) => t.id === tpl)?.backgroundRun).toBeUndefined();
  });
});

// A blob store keyed by storage key.
function memoryStores(start: Record<string, string> = {}): MediaStores & { map: Map<string, Blob> } {
  const map = new Map(Object.entries(start).map(([k, v]) => [k, new Blob([v], { type: 'image/png' })]));
  return {
    map,
    get: (k) => Promise.resolve(map.get(k) ?? null),
    set: (k, b) => Promise.resolve(void map.set(k, b)),
  };
}

const pictured = () =>
  doc('d1', [
    node('i', 'image', { storageKey: 'image:cat', content: 'blob:x' }),
    node('j', 'image', { storageKey: 'file:lib1' }),
    node('k', 'video', { storageKey: 'video:clip', nested: [{ storageKey: 'image:cat' }] }),
  ]);

const zipOf = (files: Record<string, Uint8Array>) => new Blob([zipSync(files)]);
const manifest = (projects: unknown, raw?: string) =>
  strToU8(raw ?? JSON.stringify({ app: 'driftboard', version: 3, projects }));

describe('importing a package of many canvases', () => {
  const many = (n: number) =>
    buildCanvasPackage(
      Array.from({ length: n }, (_, i) => doc(`d${i}`, [])),
      memoryStores().get,
    );

  // A library whose saves hold every canvas, unless told how many of one step to hold.
  function library(holdAtStep?: { step: number; held: number; error: string }) {
    const events: string[] = [];
    const stored: string[] = [];
    let steps = 0;
    let n = 0;
    const target: PackageTarget = {
      importProject: () => `c${++n}`,
      save: async (ids) => {
        steps += 1;
        const held = holdAtStep?.step === steps ? ids.slice(0, holdAtStep.held) : ids;
        stored.push(...held);
        events.push(`saved ${stored.length}`);
        return { saved: held, error: held.length < ids.length ? holdAtStep!.error : '' };
      },
      forget: (ids) => events.push(`forgot ${ids.length} from ${ids[0]}`),
    };
    return { target, events, stored, imported: () => n };
  }

  test('3,000 canvases: told imported only once the last is saved, with progress meanwhile', async () => {
    const { target, events, stored } = library();
    const progress: string[] = [];
    const done = importCanvasPackage(await many(3000), target, (saved, total) => progress.push(`${saved}/${total}`));
    expect(await done).toBe(3000);
    events.push('done');
    expect(stored).toHaveLength(3000);
    expect(events.slice(-2)).toEqual(['saved 3000', 'done']);
    expect(progress[0]).toBe('0/3000');
    expect(progress.at(-1)).toBe('3000/3000');
    expect(progress.length).toBeGreaterThan(2);
  });

  test('a save that fails part-way names how many were saved and imports nothing more', async () => {
    const { target, events, stored, imported } = library({ step: 3, held: 50, error: '磁盘已满' });
    const err = await importCanvasPackage(await many(3000), target).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(PartlyImported);
    expect(err).toMatchObject({ saved: 250, total: 3000, reason: '磁盘已满' });
    expect(stored).toHaveLength(250);
    expect(imported()).toBe(300);
    expect(events.at(-1)).toBe('forgot 50 from c251');
  });
});

describe('canvas packages', () => {
  test('round trip: stored media are packed and come back; library files stay references', async () => {
    const mine = memoryStores({ 'image:cat': 'CAT', 'video:clip': 'CLIP' });
    const blob = await buildCanvasPackage([pictured()], mine.get);
    const entries = unzipSync(new Uint8Array(await blob.arrayBuffer()));
    expect(Object.keys(entries)).toEqual([
      'projects.json',
      'projects/d1/files/image_cat.png',
      'projects/d1/files/video_clip.png',
    ]);
    const elsewhere = memoryStores();
    const docs = await storePackage(await readCanvasPackage(blob), elsewhere);
    expect(await elsewhere.map.get('image:cat')!.text()).toBe('CAT');
    expect(docs[0].nodes.map((n) => n.metadata.storageKey)).toEqual(['image:cat', 'file:lib1', 'video:clip']);
  });

  test('a key that holds other bytes keeps them; the package gets a new key and the references follow', async () => {
    const other = memoryStores({ 'image:cat': 'OTHER CANVAS' });
    const blob = await buildCanvasPackage([pictured()], memoryStores({ 'image:cat': 'CAT', 'video:clip': 'CLIP' }).get);
    const [d] = await storePackage(await readCanvasPackage(blob), other);
    expect(await other.map.get('image:cat')!.text()).toBe('OTHER CANVAS');
    const key = d.nodes[0].metadata.storageKey!;
    expect(key).toMatch(/^image:/);
    expect(key).not.toBe('image:cat');
    expect(await other.map.get(key)!.text()).toBe('CAT');
    expect((d.nodes[2].metadata.nested as { storageKey: string }[])[0].storageKey).toBe(key);
  });

  test('the same bytes under the same key are neither copied nor renamed', async () => {
    const same = memoryStores({ 'image:cat': 'CAT' });
    const blob = await buildCanvasPackage([pictured()], memoryStores({ 'image:cat': 'CAT' }).get);
    const [d] = await storePackage(await readCanvasPackage(blob), same);
    expect(d.nodes[0].metadata.storageKey).toBe('image:cat');
    expect([...same.map.keys()]).toEqual(['image:cat']);
  });

  const record = (over: Record<string, unknown> = {}) => ({
    storageKey: 'image:a',
    path: 'projects/d/files/image_a.png',
    mimeType: 'image/png',
    bytes: 3,
    ...over,
  });
  const withFile = (rec: Record<string, unknown>, bytes = strToU8('abc'), path = 'projects/d/files/image_a.png') =>
    zipOf({ 'projects.json': manifest([{ project: { id: 'd', nodes: [] }, files: [rec] }]), [path]: bytes });

  test.each([
    ['a zip without projects.json', () => zipOf({ 'other.json': strToU8('{}') })],
    ['projects.json that is no JSON', () => zipOf({ 'projects.json': strToU8('{nope') })],
    ['projects.json without a project list', () => zipOf({ 'projects.json': manifest(undefined, '{"projects":3}') })],
    ['a file whose record claims another size', () => withFile(record({ bytes: 2 }))],
    ['no zip at all', () => new Blob(['plain text, not a zip'])],
  ])('%s is refused', async (_name, make) => {
    await expect(readCanvasPackage(make())).rejects.toThrow();
  });

  test('limits are checked from the directory before anything is inflated', async () => {
    const big = zipOf({ 'projects.json': manifest([], `{"projects":[]${' '.repeat(5000)}}`) });
    await expect(readCanvasPackage(big, { ...PACKAGE_LIMITS, manifestBytes: 4096 })).rejects.toThrow();
    const many = zipOf({ 'projects.json': manifest([]), a: strToU8('1'), b: strToU8('2'), c: strToU8('3') });
    await expect(readCanvasPackage(many, { ...PACKAGE_LIMITS, items: 2 })).rejects.toThrow();
    const file = withFile(record({ bytes: 3 }));
    await expect(readCanvasPackage(file, { ...PACKAGE_LIMITS, fileBytes: 2 })).rejects.toThrow();
  });

  test.each([
    [
      'a "file:" key',
      record({ storageKey: 'file:abc', path: 'projects/d/files/file_abc.png' }),
      'projects/d/files/file_abc.png',
    ],
    [
      'a key of no media kind',
      record({ storageKey: 'secret:a', path: 'projects/d/files/secret_a.png' }),
      'projects/d/files/secret_a.png',
    ],
    ['a path outside its document', record({ path: '../image_a.png' }), '../image_a.png'],
    ['a path of another document', record({ path: 'projects/x/files/image_a.png' }), 'projects/x/files/image_a.png'],
  ])('%s is not stored', async (_name, rec, path) => {
    const pkg = await readCanvasPackage(withFile(rec, strToU8('abc'), path));
    expect(pkg.media).toEqual([]);
  });

  test('a claimed type is kept only as type/subtype', async () => {
    const pkg = await readCanvasPackage(withFile(record({ mimeType: 'image/png;<script>' })));
    expect(pkg.media[0].bytes.type).toBe('');
    const good = await readCanvasPackage(withFile(record({ mimeType: 'IMAGE/PNG' })));
    expect(good.media[0].bytes.type).toBe('image/png');
  });

  test('prototype keys are dropped while parsing and pollute nothing', async () => {
    const raw =
      '{"projects":[{"project":{"id":"d","title":"x","__proto__":{"polluted":1},"constructor":{"prototype":{"polluted":2}},"nodes":[{"id":"n","type":"text","position":{"x":0,"y":0},"width":1,"height":1,"metadata":{"__proto__":{"content":"evil"}}}]},"files":[]}]}';
    const pkg = await readCanvasPackage(zipOf({ 'projects.json': manifest(undefined, raw) }));
    const [d] = await storePackage(pkg, memoryStores());
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(Object.prototype.hasOwnProperty.call(pkg.documents[0], '__proto__')).toBe(false);
    expect(Object.prototype.hasOwnProperty.call(pkg.documents[0], 'constructor')).toBe(false);
    expect(d.nodes[0].metadata.content).toBeUndefined();
  });
});

describe('names and element exports', () => {
  test.each([
    ['a/b:c*?"<>|d', 'a_b_c______d'],
    ['tab\there', 'tab_here'],
    ['...', 'fallback'],
    ['  . ', 'fallback'],
    ['长'.repeat(120), '长'.repeat(100)],
  ])('safe name of %j', (input, out) => {
    expect(safeName(input, 'fallback')).toBe(out);
  });

  test('clashing names get -1, -2; texts, data URLs and other nodes each have their form', async () => {
    const nodes = [
      { ...node('1', 'text', { content: '一' }), title: 'a/b' },
      { ...node('2', 'text', { prompt: '二' }), title: 'a:b' },
      { ...node('3', 'image', { content: 'data:image/png;base64,AAEC' }), title: '' },
      { ...node('4', 'image', { storageKey: 'image:s' }), title: '图' },
      { ...node('5', 'config', {}), title: 'a|b' },
    ];
    const blob = await buildElementsZip(nodes, (k) =>
      Promise.resolve(k === 'image:s' ? new Blob(['S'], { type: 'image/webp' }) : null),
    );
    const entries = unzipSync(new Uint8Array(await blob.arrayBuffer()));
    expect(Object.keys(entries)).toEqual(['a_b.txt', 'a_b-1.txt', 'image.png', '图.webp', 'a_b.json']);
    expect(new TextDecoder().decode(entries['a_b-1.txt'])).toBe('二');
    expect([...entries['image.png']]).toEqual([0, 1, 2]);
    expect(JSON.parse(new TextDecoder().decode(entries['a_b.json']))).toMatchObject({ id: '5', type: 'config' });
  });
});
