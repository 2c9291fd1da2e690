import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { CanvasNode } from '../src/canvas/types';
import { FakeLoomhall, freshModules } from './fake_loomhall';

// Every case gets fresh stores: their private state (snapshots, timers) lives in the modules.
async function load(server: FakeLoomhall) {
  await freshModules(server);
  const store = await import('../src/stores/canvas_store');
  const library = await import('../src/stores/canvas_library');
  const live = await import('../src/stores/live_canvas');
  const dialogs = await import('../src/shell/dialog_service');
  const projects = await import('../src/stores/projects_store');
  // The page's shell asks the library's questions through its dialogs.
  (await import('../src/shell/canvas_questions')).askCanvasQuestions();
  return { ...store, ...library, ...live, dialogs, projects };
}

type Loaded = Awaited<ReturnType<typeof load>>;

function nodes(n: number, prefix = 'n'): CanvasNode[] {
  return Array.from({ length: n }, (_, i) => ({
    id: `${prefix}${i}`,
    type: 'text',
    title: '文本',
    position: { x: i * 10, y: 0 },
    width: 340,
    height: 240,
    metadata: { content: `t${i}`, status: 'idle' },
  }));
}

let stop: (() => void) | undefined;

async function started(server: FakeLoomhall): Promise<Loaded> {
  const m = await load(server);
  stop = m.startCanvasLibrary();
  await vi.advanceTimersByTimeAsync(0);
  expect(m.useCanvasStore.getState().hydrated).toBe(true);
  return m;
}

let server: FakeLoomhall;

beforeEach(() => {
  vi.useFakeTimers();
  server = new FakeLoomhall();
});

afterEach(() => {
  stop?.();
  stop = undefined;
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('loading the library', () => {
  test('documents come from loomhall, migrated, and are not written back until they change', async () => {
    server.seed('c1', { title: 'A', nodes: nodes(2), connections: [], backgroundMode: 'lines' }, 'p1');
    server.seed('c2', { title: 'B', nodes: [], connections: [] });
    server.lists.set('broken', 'p1'); // listed but its document cannot be read
    server.kv.set(
      'app_state::driftboard:templates',
      JSON.stringify([{ id: 't1', title: 'T', nodes: [], backgroundMode: 'lines' }]),
    );
    const m = await started(server);
    const s = m.useCanvasStore.getState();
    expect(s.projects.map((d) => d.id)).toEqual(['c1', 'c2']);
    expect(s.projects[0].backgroundMode).toBe('dots');
    expect(s.templates[0].backgroundMode).toBe('dots');
    expect(m.projectIdOfCanvas('c1')).toBe('p1');
    expect(m.projectIdOfCanvas('nope')).toBe('');
    const persisted = JSON.parse(localStorage.getItem('driftboard:canvas_store')!) as {
      state: { projects: unknown[] };
    };
    expect(persisted.state.projects).toHaveLength(2);

    // A change of another document saves only that one; the migrated one stays as stored.
    s.renameProject('c2', 'B2');
    await vi.advanceTimersByTimeAsync(400);
    expect(server.puts().map((c) => [c.path, c.query.get('title')])).toEqual([['/api/canvas/c2', 'B2']]);
    expect(server.doc('c1')!.backgroundMode).toBe('lines');

    m.useCanvasStore.getState().updateProject('c1', { showImageInfo: true });
    await vi.advanceTimersByTimeAsync(400);
    expect(server.doc('c1')).toMatchObject({ backgroundMode: 'dots', showImageInfo: true });
  });

  test('without loomhall the local cache is shown, nothing is saved, and the notice says so', async () => {
    localStorage.setItem(
      'driftboard:canvas_store',
      JSON.stringify(
        JSON.stringify({
          state: { projects: [{ id: 'c9', title: 'cached', nodes: [], connections: [] }], templates: [] },
          version: 0,
        }),
      ),
    );
    server.down = true;
    const m = await started(server);
    expect(m.useCanvasStore.getState().projects.map((d) => d.title)).toEqual(['cached']);
    expect(m.useCanvasSaveStatus.getState()).toMatchObject({
      offline: true,
      notice: { text: '本机服务暂时连不上,这次的画布改动不会保存' },
    });
    server.down = false;
    m.useCanvasStore.getState().renameProject('c9', 'edited');
    await vi.advanceTimersByTimeAsync(5000);
    expect(server.puts()).toEqual([]);
    expect(localStorage.getItem('driftboard:canvas_store')).toContain('cached');
  });

  test('without loomhall and without a cache the load retries every 3 s', async () => {
    server.down = true;
    const m = await load(server);
    stop = m.startCanvasLibrary();
    await vi.advanceTimersByTimeAsync(0);
    expect(m.useCanvasStore.getState()).toMatchObject({ hydrated: false, loadError: true });
    await vi.advanceTimersByTimeAsync(2900);
    const lists = () => server.calls.filter((c) => c.path === '/api/canvas').length;
    expect(lists()).toBe(1);
    await vi.advanceTimersByTimeAsync(100);
    expect(lists()).toBe(2);
    server.down = false;
    server.seed('c1', { title: 'A', nodes: [] });
    await vi.advanceTimersByTimeAsync(3000);
    expect(m.useCanvasStore.getState()).toMatchObject({ hydrated: true, loadError: false });
  });

  test('a document whose inner id differs is kept under its canvas id, so its saves go there', async () => {
    server.seed('c1', { id: 'other', title: 'A', nodes: [] });
    const m = await started(server);
    expect(m.useCanvasStore.getState().projects.map((d) => d.id)).toEqual(['c1']);
    m.useCanvasStore.getState().renameProject('c1', 'B');
    await vi.advanceTimersByTimeAsync(400);
    expect(server.puts().map((c) => c.path)).toEqual(['/api/canvas/c1']);
  });

  test('a list that does not answer within 12 s counts as unreachable', async () => {
    server.gate = new Promise(() => undefined);
    const m = await load(server);
    stop = m.startCanvasLibrary();
    await vi.advanceTimersByTimeAsync(11_999);
    expect(m.useCanvasStore.getState().loadError).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(m.useCanvasStore.getState().loadError).toBe(true);
  });
});

describe('sessions', () => {
  test('stopping empties the store; a pass still under way leaves nothing for the next user', async () => {
    server.seed('c1', { title: 'A', nodes: nodes(1) });
    const m = await started(server);
    let open!: () => void;
    server.gate = new Promise<void>((r) => (open = r));
    m.useCanvasStore.getState().renameProject('c1', 'A2');
    await vi.advanceTimersByTimeAsync(400);
    stop!();
    expect(m.useCanvasStore.getState()).toMatchObject({ hydrated: false, projects: [] });

    // The next user has other canvases; the old pass finishes meanwhile.
    server.gate = null;
    server.lists.clear();
    server.docs.clear();
    server.seed('b1', { title: 'B', nodes: [] });
    stop = m.startCanvasLibrary();
    open();
    await vi.advanceTimersByTimeAsync(0);
    expect(m.useCanvasStore.getState().projects.map((d) => d.id)).toEqual(['b1']);
    m.useCanvasStore.getState().renameProject('b1', 'B2');
    await vi.advanceTimersByTimeAsync(400);
    expect(server.calls.filter((c) => c.method === 'DELETE')).toEqual([]);
    expect(server.doc('b1')!.title).toBe('B2');
  });
});

// Moves one node of canvas c1 the way the editor writes it: a new node object, the rest kept.
function moveNode(m: Loaded, id: string, x: number): void {
  const store = m.useCanvasStore.getState();
  const nodes = store.openProject('c1')!.nodes.map((n) => (n.id === id ? { ...n, position: { x, y: 5 } } : n));
  store.updateProject('c1', { nodes });
}

describe('save passes', () => {
  test('one pass at a time; a pass falling due meanwhile runs after it on the newest state', async () => {
    server.seed('c1', { title: 'A', nodes: nodes(1) });
    const m = await started(server);
    let open!: () => void;
    server.gate = new Promise<void>((r) => (open = r));
    m.useCanvasStore.getState().renameProject('c1', 'first');
    await vi.advanceTimersByTimeAsync(400);
    m.useCanvasStore.getState().renameProject('c1', 'second');
    await vi.advanceTimersByTimeAsync(400);
    m.useCanvasStore.getState().renameProject('c1', 'third');
    await vi.advanceTimersByTimeAsync(400);
    expect(server.puts()).toHaveLength(1);
    server.gate = null;
    open();
    await vi.advanceTimersByTimeAsync(0);
    expect(server.maxInflight).toBe(1);
    expect(server.puts().map((c) => c.query.get('title'))).toEqual(['first', 'third']);
    expect(server.doc('c1')!.title).toBe('third');
  });

  test('a failed save retries after 3 s and shows its message once per failure streak', async () => {
    server.seed('c1', { title: 'A', nodes: nodes(1) });
    const m = await started(server);
    server.failures.set('PUT /api/canvas/c1', [500, 500]);
    m.useCanvasStore.getState().renameProject('c1', 'B');
    await vi.advanceTimersByTimeAsync(400);
    expect(m.useCanvasSaveStatus.getState().notice).toMatchObject({ text: '画布保存失败,稍后重试: 磁盘已满', seq: 1 });
    await vi.advanceTimersByTimeAsync(2999);
    expect(server.puts()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(server.puts()).toHaveLength(2);
    expect(m.useCanvasSaveStatus.getState().notice?.seq).toBe(1);
    await vi.advanceTimersByTimeAsync(3000);
    expect(server.puts()).toHaveLength(3);
    expect(server.doc('c1')!.title).toBe('B');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(server.puts()).toHaveLength(3);

    // A new streak is shown again.
    server.failures.set('PUT /api/canvas/c1', [500]);
    m.useCanvasStore.getState().renameProject('c1', 'C');
    await vi.advanceTimersByTimeAsync(400);
    expect(m.useCanvasSaveStatus.getState().notice?.seq).toBe(2);
  });

  test('a patch that changes nothing leaves the document and its time alone', async () => {
    server.seed('c1', {
      title: 'A',
      nodes: nodes(2),
      viewport: { x: 1, y: 2, k: 1 },
      updatedAt: '2020-01-01T00:00:00.000Z',
    });
    const m = await started(server);
    const before = m.useCanvasStore.getState().openProject('c1')!;
    m.useCanvasStore.getState().updateProject('c1', {
      nodes: structuredClone(before.nodes),
      viewport: { x: 1, y: 2, k: 1 },
      directorMode: false,
    });
    expect(m.useCanvasStore.getState().openProject('c1')).toBe(before);
    m.useCanvasStore.getState().updateProject('c1', { directorMode: true });
    expect(m.useCanvasStore.getState().openProject('c1')!.updatedAt).not.toBe('2020-01-01T00:00:00.000Z');
    await vi.advanceTimersByTimeAsync(400);
    expect(server.puts()).toHaveLength(1);
  });

  test('a save sends the JSON of the document as it stands, 400 ms after the last change, once', async () => {
    const big = { ...nodes(1, 'big')[0], metadata: { content: '长😀"\\'.repeat(60_000), status: 'success' } };
    server.seed('c1', { title: '画布', nodes: [big, ...nodes(3)], connections: [] });
    const m = await started(server);
    const store = () => m.useCanvasStore.getState();
    const move = (x: number) => moveNode(m, 'n1', x);
    move(1);
    await vi.advanceTimersByTimeAsync(300);
    move(2);
    await vi.advanceTimersByTimeAsync(399);
    expect(server.puts()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(server.puts()).toHaveLength(1);
    move(3);
    await vi.advanceTimersByTimeAsync(400);
    const puts = server.puts('c1');
    expect(puts).toHaveLength(2);
    expect(puts[1].contentType).toBe('application/json');
    expect(puts[1].body).toBe(JSON.stringify(store().openProject('c1')));
    // the same JSON in new objects is not sent again
    store().replaceProjects(structuredClone(store().projects));
    await vi.advanceTimersByTimeAsync(5000);
    expect(server.puts()).toHaveLength(2);
  });

  test('a change beside a large text does not encode that text again', async () => {
    const content = '长'.repeat(50_000);
    const big = { ...nodes(1, 'big')[0], metadata: { content, status: 'success' } };
    server.seed('c1', { title: '画布', nodes: [big, ...nodes(3)] });
    const m = await started(server);
    const store = () => m.useCanvasStore.getState();
    const move = (x: number) => moveNode(m, 'n1', x);
    move(1);
    await vi.advanceTimersByTimeAsync(400);
    const stringify = JSON.stringify.bind(JSON);
    const encoded: number[] = [];
    const spy = vi.spyOn(JSON, 'stringify').mockImplementation((...a: Parameters<typeof JSON.stringify>) => {
      const out = stringify(...a);
      encoded.push(out?.length ?? 0);
      return out;
    });
    try {
      move(2);
      await vi.advanceTimersByTimeAsync(400);
    } finally {
      spy.mockRestore();
    }
    expect(server.puts('c1')).toHaveLength(2);
    expect(server.doc('c1')!.nodes).toEqual(store().openProject('c1')!.nodes);
    expect(encoded.filter((n) => n >= content.length)).toEqual([]);
  });

  test('removed documents are deleted in loomhall; forgotten ones are not', async () => {
    server.seed('c1', { title: 'A', nodes: [] });
    server.seed('c2', { title: 'B', nodes: [] });
    const m = await started(server);
    m.useCanvasStore.getState().deleteProjects(['c1']);
    m.useCanvasStore.getState().forgetCanvas('c2');
    await vi.advanceTimersByTimeAsync(400);
    expect(server.calls.filter((c) => c.method === 'DELETE').map((c) => c.path)).toEqual(['/api/canvas/c1']);
    expect(server.lists.has('c2')).toBe(true);
  });

  test('a pending save is sent when the page goes away', async () => {
    server.seed('c1', { title: 'A', nodes: [] });
    const m = await started(server);
    m.useCanvasStore.getState().renameProject('c1', 'leaving');
    window.dispatchEvent(new Event('pagehide'));
    await vi.advanceTimersByTimeAsync(0);
    expect(server.doc('c1')!.title).toBe('leaving');
  });
});

describe('wipe guard', () => {
  async function wiped() {
    server.seed('c1', { title: 'A', nodes: nodes(30) });
    const m = await started(server);
    m.useCanvasStore.getState().updateProject('c1', { nodes: nodes(2) });
    await vi.advanceTimersByTimeAsync(400);
    return m;
  }

  test('a refused wipe stops retrying and asks', async () => {
    const m = await wiped();
    const req = m.dialogs.useDialogService.getState().request!;
    expect(req).toMatchObject({
      kind: 'confirm',
      title: '确认保存这次大幅删除？',
      message: '本机服务里这张画布还有 30 个节点，这次保存后只剩 2 个。确认后覆盖保存（旧版本仍在版本记录里）。',
      confirmLabel: '确认保存',
      cancelLabel: '暂不保存',
      danger: true,
    });
    expect(server.puts()[0].query.get('force')).toBeNull();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(server.puts()).toHaveLength(1);
    expect(m.useCanvasSaveStatus.getState().notice).toBeNull();
  });

  test('"确认保存" writes with force=1', async () => {
    const m = await wiped();
    m.dialogs.settleDialog(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(server.puts().map((c) => c.query.get('force'))).toEqual([null, '1']);
    expect((server.doc('c1')!.nodes as unknown[]).length).toBe(2);
    // The override was for that save only.
    m.useCanvasStore.getState().renameProject('c1', 'later');
    await vi.advanceTimersByTimeAsync(400);
    expect(server.puts()[2].query.get('force')).toBeNull();
  });

  test('"暂不保存" sends nothing; the next change asks again', async () => {
    const m = await wiped();
    m.dialogs.settleDialog(false);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(server.puts()).toHaveLength(1);
    expect((server.doc('c1')!.nodes as unknown[]).length).toBe(30);
    m.useCanvasStore.getState().renameProject('c1', 'again');
    await vi.advanceTimersByTimeAsync(400);
    expect(server.puts()).toHaveLength(2);
    expect(m.dialogs.useDialogService.getState().request?.title).toBe('确认保存这次大幅删除？');
    expect((server.doc('c1')!.nodes as unknown[]).length).toBe(30);
  });

  test('a confirmed clear sends its next save with force=1, unasked', async () => {
    server.seed('c1', { title: 'A', nodes: nodes(30) });
    const m = await started(server);
    m.markCleared('c1');
    m.useCanvasStore.getState().updateProject('c1', { nodes: [], connections: [] });
    await vi.advanceTimersByTimeAsync(400);
    expect(server.puts().map((c) => c.query.get('force'))).toEqual(['1']);
    expect(server.doc('c1')!.nodes).toEqual([]);
    expect(m.dialogs.useDialogService.getState().request).toBeNull();
  });

  test("a question still open when the library stops is not the next account's", async () => {
    const m = await wiped();
    expect(m.useCanvasQuestions.getState().wipes.map((q) => q.id)).toEqual(['c1']);
    stop!();
    stop = undefined;
    expect(m.useCanvasQuestions.getState().wipes).toEqual([]);
    // The old dialog's late answer saves nothing for the next session.
    server.seed('c1', { title: 'A', nodes: nodes(30) });
    stop = m.startCanvasLibrary();
    await vi.advanceTimersByTimeAsync(0);
    m.dialogs.settleDialog(true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(server.puts()).toHaveLength(1);
    expect((server.doc('c1')!.nodes as unknown[]).length).toBe(30);
  });
});

describe('ensureCanvas', () => {
  test.each([
    ['404 gives a new document that the next pass creates', 404, true],
    ['any other failure gives null', 500, false],
  ])('%s', async (_name, status, created) => {
    const m = await started(server);
    server.failures.set('GET /api/canvas/x1', [status]);
    const doc = await m.useCanvasStore.getState().ensureCanvas('x1', '第 1 集');
    expect(!!doc).toBe(created);
    await vi.advanceTimersByTimeAsync(400);
    expect(server.doc('x1')?.title).toBe(created ? '第 1 集' : undefined);
  });

  test('a stored document is completed and not written back', async () => {
    const m = await started(server);
    server.seed('late', { title: 'L', nodes: nodes(1), backgroundMode: 'lines' });
    const doc = await m.useCanvasStore.getState().ensureCanvas('late');
    expect(doc).toMatchObject({ id: 'late', backgroundMode: 'dots', connections: [], viewport: { x: 0, y: 0, k: 1 } });
    expect(await m.useCanvasStore.getState().ensureCanvas('late')).toBe(doc);
    await vi.advanceTimersByTimeAsync(400);
    expect(server.puts()).toEqual([]);
  });
});

describe('open-editor registry', () => {
  test('an update while the editor is closed is stored at once and replayed when it opens', async () => {
    server.seed('c1', { title: 'A', nodes: nodes(1) });
    const m = await started(server);
    const setNodes = m.canvasFieldUpdater('c1', 'nodes');
    setNodes((old) => old.map((n) => ({ ...n, metadata: { ...n.metadata, content: 'result' } })));
    expect(m.useCanvasStore.getState().openProject('c1')!.nodes[0].metadata.content).toBe('result');
    // An update that changes nothing is neither written nor recorded.
    setNodes((old) => old);

    let editorNodes = structuredClone(nodes(1));
    const seen: unknown[] = [];
    const off = m.registerLiveCanvas('c1', {
      nodes: (u) => {
        seen.push(u);
        editorNodes = typeof u === 'function' ? u(editorNodes) : u;
      },
      connections: () => undefined,
    });
    expect(seen).toHaveLength(1);
    expect(editorNodes[0].metadata.content).toBe('result');

    // While registered, updates go to the editor only.
    setNodes([]);
    expect(editorNodes).toEqual([]);
    expect(m.useCanvasStore.getState().openProject('c1')!.nodes).toHaveLength(1);

    // A second editor's registration is not ended by the first one's unregister.
    const other = { nodes: vi.fn(), connections: vi.fn() };
    m.registerLiveCanvas('c1', other);
    off();
    setNodes([]);
    expect(other.nodes).toHaveBeenCalledWith([]);
  });

  test('an editor that drops the pending list before reading gets no replay', async () => {
    server.seed('c1', { title: 'A', nodes: nodes(1) });
    const m = await started(server);
    m.canvasFieldUpdater('c1', 'connections')([{ id: 'k', fromNodeId: 'n0', toNodeId: 'n0' }]);
    m.dropPendingCanvasUpdates('c1');
    const setters = { nodes: vi.fn(), connections: vi.fn() };
    m.registerLiveCanvas('c1', setters);
    expect(setters.connections).not.toHaveBeenCalled();
  });

  test('a removed project forgets its canvases, so a late result cannot bring one back', async () => {
    server.seed('c1', { title: 'A', nodes: nodes(1) }, 'p1');
    server.projects = [{ id: 'p1', type: 'single', title: 'A', canvases: [{ id: 'c1', title: 'A', order: 0 }] }];
    const m = await started(server);
    await m.projects.useProjectsStore.getState().refresh();
    const late = m.canvasFieldUpdater('c1', 'nodes');
    await m.projects.useProjectsStore.getState().removeProject('p1');
    late([]);
    await vi.advanceTimersByTimeAsync(400);
    expect(m.useCanvasStore.getState().openProject('c1')).toBeNull();
    expect(server.puts()).toEqual([]);
    expect(server.calls.filter((c) => c.path === '/api/canvas/c1' && c.method === 'DELETE')).toEqual([]);
  });
});

describe('untrusted documents', () => {
  test('a malformed document loads, opens and saves back without losing anything', async () => {
    const { openDocument } = await import('../src/canvas/document');
    const weird = {
      title: 'W',
      nodes: [
        { id: 'a', type: 'image', position: { x: 'x' }, width: null, metadata: { content: 'u' } },
        { id: 'a', type: 'text', title: 'dup', position: { x: 1, y: 2 }, width: 5, height: 5, metadata: {} },
        { type: 'text', title: 'no id' },
        { id: 'p', type: 'plugin-x', custom: { deep: [1, 2] }, metadata: { own: 1 } },
      ],
      connections: [{ id: 'k', fromNodeId: 'a', toNodeId: 'p' }],
      viewport: { x: 0, y: 0, k: 99 },
      extra: { kept: true },
    };
    server.seed('w', weird);
    const m = await started(server);
    const stored = m.useCanvasStore.getState().openProject('w')!;
    const { doc } = openDocument(stored);
    m.useCanvasStore.getState().updateProject('w', { nodes: doc.nodes, viewport: doc.viewport });
    await vi.advanceTimersByTimeAsync(400);
    const saved = server.doc('w')!;
    const savedNodes = saved.nodes as { id?: string }[];
    expect(savedNodes).toHaveLength(4);
    expect(savedNodes[0]).toEqual(weird.nodes[0]);
    expect(savedNodes[1].id).not.toBe('a');
    expect(savedNodes[2]).toEqual(weird.nodes[2]);
    // the one without a place keeps everything and gains the origin it was drawn at
    expect(savedNodes[3]).toEqual({ ...weird.nodes[3], position: { x: 0, y: 0 } });
    expect(saved.connections).toEqual(weird.connections);
    expect(saved.extra).toEqual({ kept: true });
    expect(saved.viewport).toEqual({ x: 0, y: 0, k: 5 });
  });
});

describe('templates', () => {
  test('a template copies the document deeply and is written to the templates record', async () => {
    server.seed('c1', {
      title: 'A',
      nodes: nodes(2),
      connections: [{ id: 'k', fromNodeId: 'n0', toNodeId: 'n1' }],
      chatSessions: [{ id: 's' }],
    });
    const m = await started(server);
    const s = m.useCanvasStore.getState();
    const tid = s.saveAsTemplate('c1', '  ')!;
    expect(s.saveAsTemplate('nope')).toBeNull();
    const t = m.useCanvasStore.getState().templates[0];
    expect(t).toMatchObject({ id: tid, title: 'A', chatSessions: [], activeChatId: null });
    expect(t.nodes).toEqual(s.openProject('c1')!.nodes);
    expect(t.nodes).not.toBe(s.openProject('c1')!.nodes);
    const copy = m.useCanvasStore.getState().createFromTemplate(tid)!;
    expect(copy).toMatch(/^[A-Za-z0-9_-]{21}$/);
    await vi.advanceTimersByTimeAsync(400);
    const templates = JSON.parse(server.kv.get('app_state::driftboard:templates')!) as { id: string }[];
    expect(templates[0].id).toBe(tid);
    expect(server.doc(copy)!.title).toBe('A');
  });
});

describe('flushCanvasSaves', () => {
  test('sends every pending change at once and resolves once loomhall holds it', async () => {
    server.seed('c1', { title: 'A', nodes: nodes(3) });
    server.seed('c2', { title: 'B', nodes: nodes(1) });
    const m = await started(server);
    m.useCanvasStore.getState().renameProject('c1', '切换前');
    m.useCanvasStore.getState().renameProject('c2', '也要存');
    const flushing = m.flushCanvasSaves();
    await vi.advanceTimersByTimeAsync(0);
    await expect(flushing).resolves.toBeUndefined();
    expect(server.doc('c1')!.title).toBe('切换前');
    expect(server.doc('c2')!.title).toBe('也要存');
  });

  test('a refused save rejects with its message', async () => {
    server.seed('c1', { title: 'A', nodes: nodes(3) });
    const m = await started(server);
    m.useCanvasStore.getState().renameProject('c1', 'B');
    server.failures.set('PUT /api/canvas/c1', [500]);
    const refused = expect(m.flushCanvasSaves()).rejects.toThrow('磁盘已满');
    await vi.advanceTimersByTimeAsync(0);
    await refused;
  });
});

describe('saveCanvasesNow', () => {
  test('answers the canvases loomhall holds, and why the others are not held', async () => {
    const m = await started(server);
    const s = m.useCanvasStore.getState();
    const ids = ['甲', '乙', '丙'].map((title) => s.importProject({ title, nodes: nodes(1) }));
    server.failures.set(`PUT /api/canvas/${ids[1]}`, [500]);
    const saving = m.saveCanvasesNow(ids);
    await vi.advanceTimersByTimeAsync(0);
    await expect(saving).resolves.toEqual({ saved: [ids[0], ids[2]], error: '磁盘已满' });
    expect(ids.map((id) => server.doc(id)?.title ?? null)).toEqual(['甲', null, '丙']);
    // Asked again once loomhall takes it: all held, nothing sent twice.
    const again = m.saveCanvasesNow(ids);
    await vi.advanceTimersByTimeAsync(0);
    await expect(again).resolves.toEqual({ saved: ids, error: '' });
    expect(ids.map((id) => server.puts(id).length)).toEqual([1, 2, 1]);
  });
});

describe('saveCanvasNow', () => {
  test('sends the change at once, without waiting for the timer, and reports it held', async () => {
    server.seed('c1', { title: 'A', nodes: nodes(3) });
    const m = await started(server);
    m.useCanvasStore.getState().renameProject('c1', '发布前');
    const saving = m.saveCanvasNow('c1');
    await vi.advanceTimersByTimeAsync(0);
    await expect(saving).resolves.toEqual({ ok: true });
    expect(server.puts('c1')).toHaveLength(1);
    expect(server.doc('c1')!.title).toBe('发布前');
    // The debounced pass that was due has nothing left to send.
    await vi.advanceTimersByTimeAsync(400);
    expect(server.puts('c1')).toHaveLength(1);
    // An unchanged canvas needs no request at all.
    await expect(m.saveCanvasNow('c1')).resolves.toEqual({ ok: true });
    expect(server.puts('c1')).toHaveLength(1);
  });

  test('a refused save gives its message', async () => {
    server.seed('c1', { title: 'A', nodes: nodes(3) });
    const m = await started(server);
    m.useCanvasStore.getState().renameProject('c1', 'B');
    server.failures.set('PUT /api/canvas/c1', [500]);
    const saving = m.saveCanvasNow('c1');
    await vi.advanceTimersByTimeAsync(0);
    await expect(saving).resolves.toEqual({ ok: false, error: '磁盘已满' });
  });

  test.each([
    ['confirmed: saved past the guard, then held', true, { ok: true }, '1', 2],
    ['declined: nothing is held', false, { ok: false, error: '' }, null, 30],
  ])('a wipe is asked about and waited for (%s)', async (_name, answer, want, force, stored) => {
    server.seed('c1', { title: 'A', nodes: nodes(30) });
    const m = await started(server);
    m.useCanvasStore.getState().updateProject('c1', { nodes: nodes(2) });
    const saving = m.saveCanvasNow('c1');
    await vi.advanceTimersByTimeAsync(0);
    expect(m.dialogs.useDialogService.getState().request?.title).toBe('确认保存这次大幅删除？');
    let settled = false;
    void saving.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(false);
    m.dialogs.settleDialog(answer);
    await vi.advanceTimersByTimeAsync(0);
    await expect(saving).resolves.toEqual(want);
    expect(server.puts('c1').at(-1)!.query.get('force')).toBe(force);
    expect((server.doc('c1')!.nodes as unknown[]).length).toBe(stored);
  });

  test('a wipe declined for the autosave is asked about again when saving is asked for', async () => {
    server.seed('c1', { title: 'A', nodes: nodes(30) });
    const m = await started(server);
    m.useCanvasStore.getState().updateProject('c1', { nodes: nodes(2) });
    await vi.advanceTimersByTimeAsync(400);
    m.dialogs.settleDialog(false);
    await vi.advanceTimersByTimeAsync(0);
    const saving = m.saveCanvasNow('c1');
    await vi.advanceTimersByTimeAsync(0);
    expect(m.dialogs.useDialogService.getState().request?.title).toBe('确认保存这次大幅删除？');
    m.dialogs.settleDialog(true);
    await vi.advanceTimersByTimeAsync(0);
    await expect(saving).resolves.toEqual({ ok: true });
  });

  test('a library read from the local cache cannot save', async () => {
    localStorage.setItem(
      'driftboard:canvas_store',
      JSON.stringify({ state: { projects: [{ id: 'c1', title: 'A', nodes: [], connections: [] }], templates: [] } }),
    );
    server.down = true;
    const m = await started(server);
    await expect(m.saveCanvasNow('c1')).resolves.toEqual({
      ok: false,
      error: '本机服务暂时连不上,这次的画布改动不会保存',
    });
  });
});
