// The asset library page's rules, the asset store's refresh and delete, and the run board's labels.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { downloadName, filterAssets, pageWithin, safeFileTitle } from '../src/pages/assets/asset_rules';
import { fileNameOf, safeFileName } from '../src/storage/safe_file_name';
import { safeName } from '../src/templates/package';
import { uploadOutcome } from '../src/pages/assets/AssetLibraryPage';
import { canvasLookup, progressText, runLabel, stepLabel } from '../src/pages/runs/run_rules';
import { matchesTitleOrTags } from '../src/pages/project/ImportPublicAssetsDialog';
import { syncStatus } from '../src/pages/project/CloudSync';
import { runOf } from '../src/stores/run_board_store';
import type { CanvasDocument } from '../src/canvas/types';
import type { Project } from '../src/stores/projects_store';
import { asset } from './asset_fixture';
import { FakeLoomhall, freshModules } from './fake_loomhall';

describe('finding assets', () => {
  const list = [
    asset({ id: 'png', kind: 'image', title: 'Logo', data: { mimeType: 'image/png' } }),
    asset({
      id: 'note',
      kind: 'text',
      title: '文案',
      tags: ['咖啡', '周末'],
      data: { content: '新品 PNG 海报的说明' },
    }),
    asset({ id: 'clip', kind: 'video', title: '片头', source: '画布', data: { mimeType: 'video/mp4' } }),
  ];
  test.each([
    ['all', 'PNG', ['png', 'note']],
    ['image', 'png', ['png']],
    ['text', '', ['note']],
    ['all', '  周末 ', ['note']],
    ['all', '画布', ['clip']],
    ['video', 'video/MP4', ['clip']],
    ['all', 'nothing', []],
  ] as const)('kind %s, query %o finds %o', (kind, q, ids) => {
    expect(filterAssets(list, kind, q).map((a) => a.id)).toEqual(ids);
  });

  test.each([
    [3, 25, 10, 3],
    [3, 20, 10, 2],
    [2, 0, 10, 1],
    [0, 5, 10, 1],
  ])('page %i of %i assets by %i shows page %i', (page, total, size, want) => {
    expect(pageWithin(page, total, size)).toBe(want);
  });

  test('the import dialog looks in titles and tags', () => {
    expect(matchesTitleOrTags(list[1], '咖啡')).toBe(true);
    expect(matchesTitleOrTags(list[1], '新品')).toBe(false);
    expect(matchesTitleOrTags(list[0], ' logo ')).toBe(true);
  });
});

describe('download names', () => {
  test.each([
    ['a/b:c*?"<>|\\', 'image/png', 'a_b_c_______.png'],
    ['  ', 'image/jpeg', 'asset.jpeg'],
    ['标题\u0007', 'video/mp4', '标题_.mp4'],
    ['图', '', '图.png'],
    ['x'.repeat(150), 'image/webp', `${'x'.repeat(100)}.webp`],
  ])('%o (%s) saves as %o', (title, mime, want) => {
    expect(downloadName(asset({ title, kind: 'image', data: { mimeType: mime } }))).toBe(want);
  });
  test('a title of only unsafe characters still names a file', () => {
    expect(safeFileTitle('')).toBe('asset');
    expect(safeFileTitle('::')).toBe('__');
  });
});

describe('what a file name may hold', () => {
  // loomhall refuses a name holding a C0 control, DEL or a C1 control
  const refused = (c: number) => c <= 0x1f || (c >= 0x7f && c <= 0x9f);
  const rules: Array<[string, (s: string) => string]> = [
    ['an asset title', safeFileTitle],
    [
      'a download of an asset',
      (s) => downloadName(asset({ title: s, kind: 'image', data: { mimeType: 'image/png' } })),
    ],
    ['a zip entry', (s) => safeFileName(s, 'x')],
    ['a file from an id or title', (s) => fileNameOf(s, 'png')],
    ['a canvas package', (s) => safeName(s, 'x')],
  ];
  test.each(rules)('%s holds a character exactly when loomhall takes it', (_name, rule) => {
    for (let c = 0; c <= 0x2ff; c++) {
      const ch = String.fromCodePoint(c);
      if ('\\/:*?"<>|'.includes(ch) || /\s|\./.test(ch)) continue;
      const name = rule(`a${ch}b`);
      expect(
        [...name].some((x) => refused(x.codePointAt(0) ?? 0)),
        `U+${c.toString(16).padStart(4, '0')} in ${JSON.stringify(name)}`,
      ).toBe(false);
      if (!refused(c)) expect(name, `U+${c.toString(16).padStart(4, '0')}`).toContain(ch);
    }
  });
});

describe('cloud upload outcome', () => {
  test('two without an error and one short of space', () => {
    expect(
      uploadOutcome({
        results: [{ file_id: 'a' }, { file_id: 'b', cloud_id: 'c' }, { file_id: 'd', error: '云盘空间不足' }],
      }),
    ).toEqual({ ok: 2, failed: 1, firstError: '云盘空间不足', full: true });
    expect(uploadOutcome({ results: [{ error: '素材不存在' }] })).toEqual({
      ok: 0,
      failed: 1,
      firstError: '素材不存在',
      full: false,
    });
    expect(uploadOutcome(undefined)).toEqual({ ok: 0, failed: 0, firstError: '', full: false });
  });
});

describe('project sync state', () => {
  const p = (o: Partial<Project>) => ({ id: 'p', type: 'drama', title: 'x', canvases: [], ...o }) as Project;
  test.each([
    [{ cloud_sync: false, asset_count: 5 }, null],
    [{ cloud_sync: true, asset_count: 5, cloud_synced: 3 }, '同步中 3/5'],
    [{ cloud_sync: true, asset_count: 5, cloud_synced: 5 }, '已同步 5/5'],
    [{ cloud_sync: true, asset_count: 2 }, '同步中 0/2'],
    [{ cloud_sync: true, asset_count: 5, cloud_synced: 3, cloud_error: '空间不足' }, '同步失败:空间不足'],
  ])('%o reads %o', (fields, want) => {
    expect(syncStatus(p(fields))?.text ?? null).toBe(want);
  });
});

describe('run board labels', () => {
  const doc = {
    id: 'cv',
    title: '海报画布',
    nodes: [{ id: 'node-a', title: '主图' }],
  } as unknown as CanvasDocument;
  const find = canvasLookup([doc], []);
  const run = (o: Record<string, unknown>) =>
    runOf({ id: 'r', status: 'running', created_at: '', steps: [], results: [], ...o })!;

  test.each([
    ['cv', '海报画布'],
    ['agent:cv', 'Agent · 海报画布'],
    ['agent:abc', 'Agent · 画布工作流'],
    ['elsewhere', '画布'],
  ])('a run of %o is labelled %o', (projectId, want) => {
    expect(runLabel(run({ project_id: projectId }), find)).toBe(want);
  });

  test('progress counts only steps that succeeded', () => {
    const results = ['success', 'success', 'skipped', 'pending', 'pending'].map((status, i) => ({
      id: `s${i}`,
      status,
    }));
    expect(progressText(run({ results }))).toBe('2/5');
    expect(progressText(run({ status: 'stopped', results: [{ id: 'x', status: 'skipped' }] }))).toBe('0/1');
  });

  test.each([
    ['exec:node-a', 'node-a', 'generate', '生成 · 主图'],
    ['config:node-a', 'node-a', 'generate', '生成 · 主图'],
    ['merge:node-a', '', 'concat', '合并 · merge:node-a'],
    ['tailframe:node-b', 'node-b', 'tailframe', '尾帧 · node-b'],
    ['tail:node-a', 'node-a', 'tailframe', '尾帧 · 主图'],
    ['s1', '', 'concat', '合并 · s1'],
    ['gen-1', '', 'generate', '生成 · gen-1'],
  ])('step %o (node %o, kind %s) reads %o', (id, nodeId, kind, want) => {
    const r = run({
      project_id: 'agent:cv',
      steps: [{ id, kind, node_id: nodeId }],
      results: [{ id, status: 'pending', node_id: nodeId || undefined }],
    });
    expect(stepLabel(r.results[0], r, find)).toBe(want);
  });
});

describe('asset_store', () => {
  let server: FakeLoomhall;
  beforeEach(() => {
    server = new FakeLoomhall();
  });
  afterEach(() => vi.unstubAllGlobals());

  async function load() {
    await freshModules(server);
    return import('../src/stores/asset_store');
  }

  test('the list shows before the texts are read; their contents follow and are read once', async () => {
    server.files = [
      { id: 't1', name: 'a.md', mime: 'text/markdown' },
      { id: 'i1', name: 'b.png', mime: 'image/png' },
    ];
    server.raws.set('t1', '第一段');
    const m = await load();
    let release = () => {};
    server.rawGate = new Promise<void>((r) => (release = r));
    await m.useAssetStore.getState().refresh();
    const text = () => m.useAssetStore.getState().assets.find((a) => a.id === 't1')!;
    expect(m.useAssetStore.getState().assets).toHaveLength(2);
    expect(text().data.content).toBe('');
    release();
    await vi.waitFor(() => expect(text().data.content).toBe('第一段'), { timeout: 10000 });
    await m.useAssetStore.getState().refresh();
    expect(text().data.content).toBe('第一段');
    expect(server.calls.filter((c) => c.path === '/api/files/t1/raw')).toHaveLength(1);
  });

  test('a refused delete reaches the caller and the asset stays', async () => {
    server.files = [{ id: 'i1', name: 'b.png', mime: 'image/png' }];
    const m = await load();
    await m.useAssetStore.getState().refresh();
    server.failures.set('DELETE /api/files/i1', [403]);
    await expect(m.useAssetStore.getState().removeAsset('i1')).rejects.toThrow('磁盘已满');
    expect(m.useAssetStore.getState().assets.map((a) => a.id)).toEqual(['i1']);
    await m.useAssetStore.getState().removeAsset('i1');
    expect(m.useAssetStore.getState().assets).toEqual([]);
  });
});

describe('run board store', () => {
  afterEach(() => vi.unstubAllGlobals());

  test('an answer older than the one shown is dropped', async () => {
    const server = new FakeLoomhall();
    await freshModules(server);
    const answers: ((body: unknown) => void)[] = [];
    vi.stubGlobal(
      'fetch',
      vi.fn(
        () =>
          new Promise<Response>((resolve) => {
            answers.push((body) => resolve(new Response(JSON.stringify(body), { status: 200 })));
          }),
      ),
    );
    const { useRunBoardStore } = await import('../src/stores/run_board_store');
    const first = useRunBoardStore.getState().refresh();
    const second = useRunBoardStore.getState().refresh();
    answers[1]([{ id: 'new', status: 'stopped', results: [] }]);
    await second;
    answers[0]([{ id: 'old', status: 'running', results: [] }]);
    await first;
    expect(useRunBoardStore.getState().runs?.map((r) => [r.id, r.status])).toEqual([['new', 'stopped']]);
  });
});
