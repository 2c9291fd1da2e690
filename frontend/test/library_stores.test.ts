import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { FakeLoomhall, freshModules } from './fake_loomhall';

async function load(server: FakeLoomhall) {
  await freshModules(server);
  const projects = await import('../src/stores/projects_store');
  const assets = await import('../src/stores/asset_store');
  const live = await import('../src/stores/live_canvas');
  return { ...projects, ...assets, ...live };
}

let server: FakeLoomhall;
beforeEach(() => {
  server = new FakeLoomhall();
});
afterEach(() => vi.unstubAllGlobals());

const canvas = (id: string, title: string, order: number) => ({ id, title, order });

describe('projects_store free functions', () => {
  test.each([
    [0, '  剧本  ', '剧本'],
    [3, '', '第 3 集'],
    [3, '第3集', '第 3 集'],
    [3, '追光', '第 3 集 · 追光'],
    // an episode moved from place 4 to place 1 keeps its own label, shown once
    [1, '第 4 集', '第 4 集'],
    [1, ' 第4集 ', '第4集'],
    [1, '第 4 集 番外', '第 1 集 · 第 4 集 番外'],
  ])('episodeTitle(%i, %o) is %o', async (n, title, want) => {
    const m = await load(server);
    expect(m.episodeTitle(n, title)).toBe(want);
  });

  test.each([
    [30_000, '刚刚'],
    [5 * 60_000 + 10, '5 分钟前'],
    [3 * 3_600_000, '3 小时前'],
    [2 * 86_400_000, '2 天前'],
  ])('relativeTime %i ms ago is %o', async (ago, want) => {
    const m = await load(server);
    const now = Date.parse('2026-03-10T12:00:00Z');
    expect(m.relativeTime(new Date(now - ago).toISOString(), now)).toBe(want);
  });

  test('relativeTime of an old, missing or invalid time', async () => {
    const m = await load(server);
    const now = Date.parse('2026-03-10T12:00:00Z');
    expect(m.relativeTime('2026-01-05T12:00:00Z', now)).toBe('2026/01/05');
    expect(m.relativeTime('', now)).toBe('');
    expect(m.relativeTime('soon', now)).toBe('');
  });

  test.each([
    [[1, 2, 3], 0, 2, [2, 3, 1]],
    [[1, 2, 3], 2, -5, [3, 1, 2]],
    [[1, 2, 3], 7, 0, [1, 2, 3]],
  ])('moveItem(%o, %i, %i)', async (list, from, to, want) => {
    const m = await load(server);
    expect(m.moveItem(list, from, to)).toEqual(want);
  });

  test.each([
    [5, 5],
    [0, 1],
    [99, 50],
    ['x', 1],
    ['7', 7],
    [null, 1],
  ])('episodeCount(%o) is %i', async (n, want) => {
    const m = await load(server);
    expect(m.episodeCount(n)).toBe(want);
  });

  test('project order: last opened, else updated, newest first; undated last', async () => {
    const m = await load(server);
    const list = m.sortProjects([
      { id: 'a', type: 'single', title: 'a', canvases: [] },
      { id: 'b', type: 'single', title: 'b', canvases: [], updated_at: '2026-01-01T00:00:00Z' },
      {
        id: 'c',
        type: 'single',
        title: 'c',
        canvases: [],
        last_opened_at: '2026-02-01T00:00:00Z',
        updated_at: '2025-01-01T00:00:00Z',
      },
    ]);
    expect(list.map((p) => p.id)).toEqual(['c', 'b', 'a']);
  });

  test('routes and title parts', async () => {
    const m = await load(server);
    const single = { id: 'p', type: 'single', title: '海报', canvases: [canvas('c1', '海报', 0)] };
    const drama = {
      id: 'd',
      type: 'drama',
      title: '剧',
      canvases: [canvas('e2', '第 2 集', 1), canvas('e1', '第 1 集', 0)],
    };
    expect(m.projectRoute(single)).toBe('/canvas/c1');
    expect(m.projectRoute(drama)).toBe('/project/d');
    expect(m.projectRoute({ ...single, canvases: [] })).toBe('/project/p');
    expect(m.canvasTitleParts(single, 'c1', ' 海报 ')).toEqual({
      projectTitle: '海报',
      canvasTitle: '',
      episodeNumber: 0,
      isDrama: false,
    });
    expect(m.canvasTitleParts(m.sortProjects([drama])[0], 'e2', '')).toEqual({
      projectTitle: '剧',
      canvasTitle: '第 2 集',
      episodeNumber: 2,
      isDrama: true,
    });
    expect(m.canvasTitleParts(null, 'x', 't')).toEqual({
      projectTitle: '',
      canvasTitle: 't',
      episodeNumber: 0,
      isDrama: false,
    });
  });
});

describe('projects_store actions', () => {
  const drama = () => ({
    id: 'd',
    type: 'drama',
    title: '剧',
    canvases: [canvas('e1', '第 1 集', 0), canvas('e2', '第 2 集', 1), canvas('e3', '第 3 集', 2)],
  });

  test('reorder puts the listed ids first, skips unknown ones, and is kept when loomhall agrees', async () => {
    server.projects = [drama()];
    const m = await load(server);
    await m.useProjectsStore.getState().refresh();
    await m.useProjectsStore.getState().reorderCanvases('d', ['e3', 'zz', 'e1']);
    expect(m.useProjectsStore.getState().projects[0].canvases.map((c) => [c.id, c.order])).toEqual([
      ['e3', 0],
      ['e1', 1],
      ['e2', 2],
    ]);
  });

  test('a failed reorder restores the previous order and passes the error on', async () => {
    server.projects = [drama()];
    const m = await load(server);
    await m.useProjectsStore.getState().refresh();
    server.failures.set('PUT /api/projects/d/canvases/order', [500]);
    await expect(m.useProjectsStore.getState().reorderCanvases('d', ['e3'])).rejects.toThrow('磁盘已满');
    expect(m.useProjectsStore.getState().projects[0].canvases.map((c) => c.id)).toEqual(['e1', 'e2', 'e3']);
  });

  test('a failed list keeps the old one and shows its message', async () => {
    server.projects = [drama()];
    const m = await load(server);
    await m.useProjectsStore.getState().refresh();
    server.failures.set('GET /api/projects', [500]);
    const list = await m.useProjectsStore.getState().refresh();
    expect(list.map((p) => p.id)).toEqual(['d']);
    expect(m.useProjectsStore.getState()).toMatchObject({ loaded: true, loading: false, loadError: '磁盘已满' });
  });

  test('setCurrent remembers the last canvas per project and the current project for uploads', async () => {
    const m = await load(server);
    m.useProjectsStore.getState().setCurrent({ projectId: 'p1', canvasId: 'c1' });
    m.useProjectsStore.getState().setCurrent({ projectId: 'p2', canvasId: 'c9' });
    expect(m.lastCanvasOf('p1')).toBe('c1');
    expect(m.currentProjectId()).toBe('p2');
    localStorage.setItem('quillfen-canvas:last-canvas', 'not json');
    expect(m.lastCanvasOf('p1')).toBeUndefined();
    m.useProjectsStore.getState().setCurrent(null);
    expect(m.currentProjectId()).toBeNull();
  });

  test('the project of a canvas: from the list, else the hinted project, else a fresh list', async () => {
    server.projects = [drama(), { id: 'q', type: 'single', title: 'q', canvases: [canvas('qc', 'q', 0)] }];
    const m = await load(server);
    const s = m.useProjectsStore.getState();
    expect((await s.resolveProjectForCanvas('qc', 'd'))?.id).toBe('d');
    expect((await s.resolveProjectForCanvas('qc'))?.id).toBe('q');
    expect(await s.resolveProjectForCanvas('nowhere')).toBeNull();
  });
});

describe('asset_store', () => {
  test.each([
    [
      { id: 'f1', name: 'a.png', mime: 'image/jpeg', size: 5 },
      'image',
      { storageKey: 'file:f1', mimeType: 'image/jpeg', bytes: 5 },
    ],
    [{ id: 'f2', name: 'b', mime: 'video/mp4' }, 'video', { storageKey: 'file:f2', mimeType: 'video/mp4', bytes: 0 }],
    [{ id: 'f3', name: 'Notes.MD', mime: 'application/octet-stream' }, 'text', { content: '' }],
    [{ id: 'f4', name: 'x.zip', mime: 'application/zip' }, undefined, undefined],
    ['junk', undefined, undefined],
  ])('file %o is a %s asset', async (record, kind, data) => {
    const m = await load(server);
    const a = await m.assetFromFile(record);
    expect(a?.kind).toBe(kind);
    if (data) expect(a!.data).toMatchObject(data);
  });

  test('a video asset has its poster as cover; tags that are not a list become empty', async () => {
    const m = await load(server);
    const a = await m.assetFromFile({
      id: 'v',
      name: 'clip',
      title: '片段',
      mime: 'video/webm',
      tags: 'x',
      cloud_id: 'cl',
    });
    expect(a).toMatchObject({
      title: '片段',
      coverUrl: 'http://127.0.0.1:5000/api/files/v/poster',
      tags: [],
      cloudId: 'cl',
    });
  });

  test('the old asset list moves into the library once', async () => {
    const old = {
      state: {
        assets: [
          { kind: 'text', title: '笔记', tags: ['a'], data: { content: '# hi' } },
          { kind: 'image', title: '图', data: { storageKey: 'file:f9' } },
        ],
      },
    };
    server.files = [{ id: 'f9', name: 'x.png', mime: 'image/png' }];
    server.kv.set('app_state::driftboard:asset_store', JSON.stringify(old));
    const m = await load(server);
    await m.useAssetStore.getState().refresh();
    expect(server.kv.get('app_state::driftboard:asset_store:migrated_v1')).toBe('"1"');
    const assets = m.useAssetStore.getState().assets;
    expect(assets.map((a) => [a.kind, a.title, a.tags, a.source])).toEqual([
      ['image', '图', [], 'manual'],
      ['text', '笔记', ['a'], 'manual'],
    ]);
    expect(server.files[1]).toMatchObject({ name: '笔记.md', mime: 'text/markdown' });
    await m.useAssetStore.getState().refresh();
    expect(server.files).toHaveLength(2);
  });

  test('an image whose storage key has no library file cannot be added', async () => {
    const m = await load(server);
    await expect(
      m.useAssetStore.getState().addAsset({ kind: 'image', title: 't', data: { storageKey: 'image:unknown' } }),
    ).rejects.toThrow('该素材还没同步到资源库,稍候再收藏');
  });
});

describe('running set', () => {
  test('is kept per canvas', async () => {
    const m = await load(server);
    m.markNodeRunning('c1', 'n');
    expect([m.isNodeRunning('c1', 'n'), m.isNodeRunning('c2', 'n')]).toEqual([true, false]);
    m.unmarkNodeRunning('c2', 'n');
    expect(m.isNodeRunning('c1', 'n')).toBe(true);
    m.unmarkNodeRunning('c1', 'n');
    expect([...m.runningNodeIds('c1')]).toEqual([]);
  });
});
