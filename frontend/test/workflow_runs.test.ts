// Runs from the editor: what a run reuses, how a background run is followed, written back and
// taken up again, and which toast ends it.
import { describe, expect, test } from 'vitest';
import '../src/canvas';
import { ApiError } from '../src/api/client';
import type { CanvasNode, Connection } from '../src/canvas/types';
import { PLATFORM_CHANNEL_ID } from '../src/generation/model_config';
import { WorkflowRunController, type WorkflowRunDeps } from '../src/editor/workflow_run/controller';
import { prepareRun } from '../src/editor/workflow_run/prepare';
import { chooseRun, type BackgroundRunRecord } from '../src/editor/workflow_run/take_up';
import * as T from '../src/editor/workflow_run/texts';
import { placeOutput, type RunRecord } from '../src/editor/workflow_run/write_back';
import { computeInputFingerprint, summaryLines } from '../src/workflow';
import { env, link, node } from './workflow_fixture';

const MODEL = `${PLATFORM_CHANNEL_ID}::img-1`;
const cfg = (id: string, prompt: string, x = 0) =>
  node(id, 'config', { composerContent: prompt, generationMode: 'image', model: MODEL }, { x, y: 0 });

// c1 -> i1 -> c2 -> i2: two config units, the second waiting for the first.
function chain(): { nodes: CanvasNode[]; connections: Connection[] } {
  return {
    nodes: [cfg('c1', '猫'), node('i1', 'image', {}, { x: 400, y: 0 }), cfg('c2', '狗', 800), node('i2', 'image')],
    connections: [link('c1', 'i1'), link('i1', 'c2'), link('c2', 'i2')],
  };
}

// The canvas as a finished run leaves it: outputs filled, fingerprints stored.
function finished(c = chain()) {
  const filled = c.nodes.map((n) =>
    n.type === 'image' ? { ...n, metadata: { ...n.metadata, content: `blob:${n.id}`, status: 'success' as const } } : n,
  );
  const nodes = filled.map((n) =>
    n.type === 'config'
      ? {
          ...n,
          metadata: { ...n.metadata, inputFingerprint: computeInputFingerprint(n, env(), filled, c.connections) },
        }
      : n,
  );
  return { nodes, connections: c.connections };
}

const setPrompt = (nodes: CanvasNode[], id: string, prompt: string) =>
  nodes.map((n) => (n.id === id ? { ...n, metadata: { ...n.metadata, composerContent: prompt } } : n));

describe('preparing a run', () => {
  test.each([
    [
      'an empty canvas',
      () => ({ nodes: [node('t', 'text', { content: 'x' })], connections: [] }),
      undefined,
      T.NO_UNITS,
    ],
    [
      'a cycle',
      () => ({
        nodes: [
          cfg('a', '1'),
          node('ia', 'image', { content: 'x' }),
          cfg('b', '2'),
          node('ib', 'image', { content: 'x' }),
        ],
        connections: [link('a', 'ia'), link('ia', 'b'), link('b', 'ib'), link('ib', 'a')],
      }),
      undefined,
      T.CYCLE(2),
    ],
    ['a node outside the plan', chain, 'i1', T.NOT_IN_PLAN],
    [
      'a storyboard whose shots generate on their cards',
      () => ({
        nodes: [node('s1', 'shot', { shotNumber: 1 }), node('ch', 'character')],
        connections: [link('ch', 's1')],
      }),
      undefined,
      T.NO_UNITS_BUT_SHOTS,
    ],
    [
      'a run from a shot card beside a workflow',
      () => ({ ...chain(), nodes: [...chain().nodes, node('s1', 'shot', { shotNumber: 1 })] }),
      's1',
      T.SHOT_NOT_IN_PLAN,
    ],
    ['a canvas run twice without changes', finished, undefined, T.ALL_REUSED],
  ])('%s is refused', (_name, make, from, refused) => {
    const c = make();
    const r = prepareRun(c.nodes, c.connections, env(), from);
    expect(r).toMatchObject({ refused });
  });

  test('a shot with a generation spec is a unit of its own', () => {
    const shot = node('s1', 'shot', { shotNumber: 1, generation: { prompt: '雨夜街头' }, model: MODEL });
    const r = prepareRun([shot], [], env());
    expect('refused' in r ? r.refused : r.plan.order).toEqual(['exec:s1']);
  });

  const states = (nodes: CanvasNode[], connections: Connection[], from?: string) => {
    const r = prepareRun(nodes, connections, env(), from);
    if ('refused' in r) throw new Error(r.refused);
    return r.states;
  };

  test.each([
    ['first run: everything', () => chain(), undefined, { 'config:c1': 'queued', 'config:c2': 'queued' }],
    [
      'the second prompt changed: only it',
      () => {
        const f = finished();
        return { ...f, nodes: setPrompt(f.nodes, 'c2', '狼') };
      },
      undefined,
      { 'config:c1': 'skipped', 'config:c2': 'queued' },
    ],
    [
      'the first prompt changed: it and everything behind it',
      () => {
        const f = finished();
        return { ...f, nodes: setPrompt(f.nodes, 'c1', '虎') };
      },
      undefined,
      { 'config:c1': 'queued', 'config:c2': 'queued' },
    ],
    [
      'a reused unit whose output failed runs again',
      () => {
        const f = finished();
        return {
          ...f,
          nodes: f.nodes.map((n) =>
            n.id === 'i1' ? { ...n, metadata: { ...n.metadata, status: 'error' as const } } : n,
          ),
        };
      },
      undefined,
      { 'config:c1': 'queued', 'config:c2': 'queued' },
    ],
    ['from the second node: the first is skipped', finished, 'c2', { 'config:c1': 'skipped', 'config:c2': 'queued' }],
    ['from the first node: both run', finished, 'c1', { 'config:c1': 'queued', 'config:c2': 'queued' }],
  ])('%s', (_name, make, from, expected) => {
    const c = make();
    expect(states(c.nodes, c.connections, from)).toEqual(expected);
  });
});

describe("a prepared run's cost", () => {
  test('counts what runs per model and what is reused, with the dialog lines', () => {
    const f = finished();
    const nodes = setPrompt(f.nodes, 'c2', '狼').map((n) =>
      n.id === 'c2' ? { ...n, metadata: { ...n.metadata, count: 3 } } : n,
    );
    const r = prepareRun(nodes, f.connections, env());
    if ('refused' in r) throw new Error(r.refused);
    expect(r.summary).toMatchObject({
      imageCount: 3,
      skippedCount: 1,
      totalBillable: 1,
      byModel: [{ model: MODEL, units: 1, seconds: 0, images: 3 }],
    });
    expect(summaryLines(r.summary, (m) => m)).toStrictEqual([
      '图片 3 张',
      '内容未变直接复用 1 个,不重新生成',
      `${MODEL}:1 次 · 图 3 张`,
    ]);
  });
});

describe('placing a background output', () => {
  const out = { url: 'blob:o', storageKey: 'file:o', width: 2048, height: 1024, metadata: { content: 'blob:o' } };

  test('fills the empty image the config node feeds, fitted into 640', () => {
    const c = chain();
    const p = placeOutput(c.nodes, c.connections, 'c1', 'image', out)!;
    expect(p.created).toBe(false);
    expect(p.node).toMatchObject({ id: 'i1', width: 640, height: 320 });
    expect(p.node.metadata).toMatchObject({ content: 'blob:o', status: 'success', prompt: '猫' });
  });

  test('without an empty target makes a new titled node to the right, connected from the source', () => {
    const c = finished();
    const p = placeOutput(c.nodes, c.connections, 'c1', 'video', { ...out, width: 0, height: 0 })!;
    expect(p.created).toBe(true);
    expect(p.node).toMatchObject({ type: 'video', title: T.TITLE_BG_VIDEO, position: { x: 340 + 96, y: 0 } });
    expect(p.node.width).toBe(420);
    expect(p.connection).toMatchObject({ fromNodeId: 'c1', toNodeId: p.node.id });
  });

  test('a deleted node takes nothing', () => {
    const c = chain();
    expect(placeOutput(c.nodes, c.connections, 'gone', 'image', out)).toBeUndefined();
  });
});

describe('choosing the run to take up', () => {
  const run = (id: string, status: string): RunRecord => ({ id, status });
  const api = (known: RunRecord[]) => ({
    get: (id: string) => Promise.resolve(known.find((r) => r.id === id) ?? null),
    list: () => Promise.resolve(known),
  });
  const rec = (id: string, done = false): BackgroundRunRecord => ({ id, written: ['config:c1'], done });

  test.each([
    ['the recorded run, running', rec('r1'), [run('r0', 'running'), run('r1', 'running')], 'r1', ['config:c1'], false],
    ['the recorded run, ended while closed', rec('r1'), [run('r1', 'success')], 'r1', ['config:c1'], false],
    [
      'a done record: the first running run',
      rec('r1', true),
      [run('r1', 'success'), run('r2', 'running')],
      'r2',
      [],
      false,
    ],
    ['an unknown record is dropped', rec('gone'), [run('r2', 'running')], 'r2', [], true],
    ['nothing recorded, nothing running', undefined, [run('r1', 'error')], undefined, undefined, false],
  ])('%s', async (_name, record, known, id, written, dropRecord) => {
    const t = await chooseRun(record, api(known));
    expect(t.dropRecord).toBe(dropRecord);
    if (id === undefined) expect(t.kind).toBe('none');
    else expect(t).toMatchObject({ kind: 'follow', run: { id }, written });
  });
});

// A controller over a plain canvas and a scripted loomhall.
function harness(
  start: { nodes: CanvasNode[]; connections: Connection[] },
  runs: Map<string, RunRecord>,
  runNode?: (s: { nodes: CanvasNode[]; connections: Connection[] }, id: string) => void,
) {
  const s = {
    nodes: start.nodes,
    connections: start.connections,
    record: undefined as BackgroundRunRecord | undefined,
    toasts: [] as string[],
    created: [] as unknown[],
    stored: [] as string[],
    failStore: 0,
    ran: [] as string[],
  };
  const deps: WorkflowRunDeps = {
    nodes: () => s.nodes,
    connections: () => s.connections,
    setNodes: (u) => void (s.nodes = u(s.nodes)),
    setConnections: (u) => void (s.connections = u(s.connections)),
    env: () => env(),
    messages: { info: (t) => s.toasts.push(t), success: (t) => s.toasts.push(t), error: (t) => s.toasts.push(t) },
    releaseWaits: () => undefined,
    runNode: (id) => {
      s.ran.push(id);
      if (runNode) return Promise.resolve(runNode(s, id));
      const target = s.connections.find((c) => c.fromNodeId === id)?.toNodeId;
      const fails = s.nodes.find((n) => n.id === id)?.metadata.composerContent === '失败';
      s.nodes = s.nodes.map((n) =>
        n.id === target
          ? {
              ...n,
              metadata: {
                ...n.metadata,
                content: `blob:${id}`,
                status: fails ? ('error' as const) : ('success' as const),
              },
            }
          : n,
      );
      return Promise.resolve();
    },
    api: {
      create: (body) => {
        s.created.push(body);
        runs.set('new', { id: 'new', status: 'running', steps: body.steps, results: [] });
        return Promise.resolve({ id: 'new' });
      },
      get: (id) => {
        const r = runs.get(id);
        return r ? Promise.resolve(structuredClone(r)) : Promise.reject(new ApiError(404, '运行不存在'));
      },
      list: () => Promise.resolve([...runs.values()]),
      stop: () => Promise.resolve(),
    },
    store: (_kind, ref) => {
      if (s.failStore > 0) {
        s.failStore--;
        return Promise.reject(new Error('store failed'));
      }
      s.stored.push(ref);
      return Promise.resolve({
        url: `blob:${ref}`,
        storageKey: ref,
        width: 64,
        height: 64,
        metadata: { content: `blob:${ref}`, storageKey: ref },
      });
    },
    fileRef: () => Promise.resolve('file:ref'),
    promptFor: (n) => String(n.metadata.composerContent ?? ''),
    record: () => s.record,
    saveRecord: (r) => void (s.record = r),
    onChange: () => undefined,
    setTimer: () => 0,
    clearTimer: () => undefined,
  };
  return { s, c: new WorkflowRunController('canvas-1', deps) };
}

const steps = [
  { id: 'config:c1', kind: 'generate', type: 'image', node_id: 'c1' },
  { id: 'config:c2', kind: 'generate', type: 'image', node_id: 'c2' },
];
const result = (id: string, node_id: string, status: string, outputs?: string[]) => ({ id, node_id, status, outputs });

describe('runs in the page', () => {
  test('a full run stores fingerprints and says done; the next run reuses everything', async () => {
    const { s, c } = harness(chain(), new Map());
    expect(c.prepare()).toBe(true);
    await c.runInPage();
    expect(s.ran).toEqual(['c1', 'c2']);
    expect(s.toasts.at(-1)).toBe(T.FINISHED(2, 0));
    expect(s.nodes.every((n) => n.metadata.runState === undefined)).toBe(true);
    expect(c.prepare()).toBe(false);
    expect(s.toasts.at(-1)).toBe(T.ALL_REUSED);
  });

  test("a config unit's new pictures move into its empty placeholders, its links following", async () => {
    const placeholder = node('p1', 'image', { autoPlaceholder: true }, { x: 400, y: 0 });
    const start = { nodes: [cfg('c1', '猫'), placeholder, node('t', 'text')], connections: [link('c1', 'p1')] };
    // the run makes a picture beside the card, as a batch does, and feeds it on
    const { s, c } = harness(start, new Map(), (state, id) => {
      const made = node('new', 'image', { content: `blob:${id}`, status: 'success' }, { x: 700, y: 0 });
      state.nodes = [...state.nodes, made];
      state.connections = [...state.connections, link(id, 'new'), link('new', 't')];
    });
    c.prepare();
    await c.runInPage();
    expect(s.nodes.map((n) => n.id)).toEqual(['c1', 'p1', 't']);
    expect(s.nodes.find((n) => n.id === 'p1')?.metadata).toMatchObject({ content: 'blob:c1', status: 'success' });
    expect(s.nodes.find((n) => n.id === 'p1')?.metadata.autoPlaceholder).toBeUndefined();
    expect(s.connections.map((l) => [l.fromNodeId, l.toNodeId])).toEqual([
      ['c1', 'p1'],
      ['p1', 't'],
    ]);
    expect(s.toasts.at(-1)).toBe(T.FINISHED(1, 0));
  });

  test('a failing unit ends at the breakpoint, the unit behind it skipped, never the success text', async () => {
    const start = chain();
    start.nodes = setPrompt(start.nodes, 'c1', '失败');
    const { s, c } = harness(start, new Map());
    c.prepare();
    await c.runInPage();
    expect(s.ran).toEqual(['c1']);
    expect(s.toasts.at(-1)).toBe(T.BREAKPOINT(0));
    const state = (id: string) => s.nodes.find((n) => n.id === id)?.metadata.runState;
    expect([state('c1'), state('c2')]).toEqual(['error', 'skipped']);
  });
});

describe('background runs', () => {
  test('submitted, polled and written back once per step, success only when all is written', async () => {
    const runs = new Map<string, RunRecord>();
    const { s, c } = harness(chain(), runs);
    c.prepare();
    await c.runInBackground();
    expect(s.toasts).toEqual([T.SUBMITTED]);
    expect(s.created[0]).toMatchObject({ project_id: 'canvas-1' });
    expect(s.record).toEqual({ id: 'new', written: [], done: false });

    runs.set('new', {
      id: 'new',
      status: 'running',
      steps,
      results: [result('config:c1', 'c1', 'success', ['file:a']), result('config:c2', 'c2', 'pending')],
    });
    await c.poll('new');
    await c.poll('new');
    expect(s.stored).toEqual(['file:a']);
    expect(s.nodes.find((n) => n.id === 'i1')?.metadata.content).toBe('blob:file:a');
    expect(s.nodes.find((n) => n.id === 'c2')?.metadata.runState).toBe('queued');
    expect(s.record).toEqual({ id: 'new', written: ['config:c1'], done: false });

    runs.set('new', {
      id: 'new',
      status: 'success',
      steps,
      results: [result('config:c1', 'c1', 'success', ['file:a']), result('config:c2', 'c2', 'success', ['file:b'])],
    });
    await c.poll('new');
    expect(s.stored).toEqual(['file:a', 'file:b']);
    expect(s.toasts.at(-1)).toBe(T.BG_SUCCESS);
    expect(s.record).toEqual({ id: 'new', written: ['config:c1', 'config:c2'], done: true });
    expect(c.running).toBe(false);
  });

  test.each([
    // one try when the ended run is first seen, three more at finish
    ['a write-back failing three times is written by the last try', 3, T.BG_SUCCESS, true],
    ['a write-back failing every try stays open for the next opening', 4, T.BG_UNWRITTEN(1), false],
  ])('%s', async (_name, failures, toast, done) => {
    const runs = new Map<string, RunRecord>([
      ['r1', { id: 'r1', status: 'success', steps, results: [result('config:c1', 'c1', 'success', ['file:a'])] }],
    ]);
    const { s, c } = harness(chain(), runs);
    s.record = { id: 'r1', written: [], done: false };
    s.failStore = failures;
    await c.resume();
    expect(s.toasts).toEqual([toast]);
    expect(s.record?.done).toBe(done);
  });

  test.each([
    ['error', T.BG_BREAKPOINT],
    ['stopped', T.BG_STOPPED],
  ])('a run ending %s says so, never the success text', async (status, toast) => {
    const runs = new Map<string, RunRecord>([
      [
        'r1',
        {
          id: 'r1',
          status,
          steps,
          results: [
            result('config:c1', 'c1', 'success', ['file:a']),
            result('config:c2', 'c2', status === 'error' ? 'error' : 'skipped'),
          ],
        },
      ],
    ]);
    const { s, c } = harness(chain(), runs);
    s.record = { id: 'r1', written: [], done: false };
    await c.resume();
    expect(s.toasts).toEqual([toast]);
    expect(s.stored).toEqual(['file:a']);
  });

  test('a reopened running run resumes with its written steps and writes nothing twice', async () => {
    const runs = new Map<string, RunRecord>([
      [
        'r1',
        {
          id: 'r1',
          status: 'running',
          steps,
          results: [result('config:c1', 'c1', 'success', ['file:a']), result('config:c2', 'c2', 'running')],
        },
      ],
    ]);
    const { s, c } = harness(finished(), runs);
    s.record = { id: 'r1', written: ['config:c1'], done: false };
    await c.resume();
    expect(s.toasts).toEqual([T.RESUMED]);
    await c.poll('r1');
    expect(s.stored).toEqual([]);
    expect(s.nodes.filter((n) => n.title === T.TITLE_BG_IMAGE)).toEqual([]);
  });

  test('a run loomhall forgets while polled ends at the breakpoint and the record goes', async () => {
    const runs = new Map<string, RunRecord>([['r1', { id: 'r1', status: 'running', steps, results: [] }]]);
    const { s, c } = harness(chain(), runs);
    s.record = { id: 'r1', written: [], done: false };
    await c.resume();
    runs.delete('r1');
    await c.poll('r1');
    expect(s.toasts).toEqual([T.RESUMED, T.BG_BREAKPOINT]);
    expect(s.record).toBeUndefined();
    expect(c.running).toBe(false);
  });
});

describe('stopping', () => {
  test('a stop during a unit ends the page run after it, with the stop text', async () => {
    const { s, c } = harness(chain(), new Map());
    c.prepare();
    const running = c.runInPage();
    c.stop();
    await running;
    expect(s.ran).toEqual(['c1']);
    expect(s.toasts).toEqual([T.STOP_AFTER_UNIT, T.STOPPED(1)]);
  });

  test('a stop of a background run asks loomhall and waits for the run to end', async () => {
    const runs = new Map<string, RunRecord>([['r1', { id: 'r1', status: 'running', steps, results: [] }]]);
    const { s, c } = harness(chain(), runs);
    await c.resume();
    c.stop();
    expect(s.toasts).toEqual([T.RESUMED, T.STOP_SENT]);
    expect(c.running).toBe(true);
    runs.set('r1', { id: 'r1', status: 'stopped', steps, results: [] });
    await c.poll('r1');
    expect(s.toasts.at(-1)).toBe(T.BG_STOPPED);
    expect(c.running).toBe(false);
  });
});
