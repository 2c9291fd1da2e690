// @vitest-environment node
import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, test, vi } from 'vitest';
import '../src/canvas';
import type { CanvasDocument, CanvasNode, Connection } from '../src/canvas/types';
import { setBackendBase } from '../src/host/backend_base';
import { PLATFORM_BASE_URL, PLATFORM_CHANNEL_ID } from '../src/generation/model_config';
import {
  buildBackgroundSteps,
  canonicalJson,
  changedSuccessfully,
  computeInputFingerprint,
  CYCLE,
  failUnit,
  fnv1a,
  initialUnitStates,
  nextReadyUnit,
  NO_UNITS,
  planWorkflow,
  reuseKey,
  runTemplateInBackground,
  takeSnapshot,
  WorkflowRefusal,
  type Plan,
  type UnitStates,
} from '../src/workflow';
import { env, link, node } from './workflow_fixture';

const plan = (nodes: CanvasNode[], connections: Connection[]) => planWorkflow(nodes, connections);
const P = PLATFORM_CHANNEL_ID;
const IMG = 'data:image/png;base64,iVBORw0KGgo=';

describe('canonical JSON and FNV-1a', () => {
  test.each([
    ['keys sorted by code units', { b: 1, B: 2, a: [1, 'x'] }, '{"B":2,"a":[1,"x"],"b":1}'],
    ['missing values are null, keys kept', { x: undefined, y: [undefined, null] }, '{"x":null,"y":[null,null]}'],
    ['numbers as the serialiser writes them', [1e21, -0, 0.1, Number.NaN, Infinity], '[1e+21,0,0.1,null,null]'],
    ['strings escaped as JSON', { 'k"': 'a\nb\u0001' }, '{"k\\"":"a\\nb\\u0001"}'],
    // U+1F431 is the pair 0xD83D 0xDC31: before U+FF5E by code units, after it by code points
    ['code units, not code points', { '\u{1F431}': 1, '\uFF5E': 2, é: 3 }, '{"é":3,"🐱":1,"～":2}'],
    ['nested objects sorted too', { z: { d: 1, c: { f: 0, e: 0 } } }, '{"z":{"c":{"e":0,"f":0},"d":1}}'],
    ['top-level missing value', undefined, 'null'],
    ['booleans and null', [true, false, null], '[true,false,null]'],
  ])('%s', (_name, value, want) => {
    expect(canonicalJson(value)).toBe(want);
  });

  test.each([
    ['', 0x811c9dc5],
    ['a', 0xe40c292c],
    ['foobar', 0xbf9cf968],
  ])('FNV-1a of %j', (s, want) => {
    expect(fnv1a(s)).toBe(want);
  });

  test('the key: both hashes in lower-case hex over UTF-16 code units', () => {
    // worked out independently over the UTF-16 units of the canonical text (62 units)
    const key = reuseKey({
      promptText: '画猫 🐱',
      params: { size: '1:1', n: 2, x: undefined },
      upstreamFileIds: ['file:1'],
    });
    expect(key).toBe('a92f7708-30ac8504');
  });

  test('same for params in any key order; differs with an upstream file, a dropped-undefined key or a list order', () => {
    const base = { promptText: 'p', params: { size: '1:1', n: 2 }, upstreamFileIds: ['file:1', 'file:2'] };
    const key = reuseKey(base);
    expect(reuseKey({ ...base, params: { n: 2, size: '1:1' } })).toBe(key);
    expect(reuseKey({ ...base, upstreamFileIds: ['file:1', 'file:3'] })).not.toBe(key);
    expect(reuseKey({ ...base, upstreamFileIds: ['file:2', 'file:1'] })).not.toBe(key);
    expect(reuseKey({ ...base, params: { ...base.params, seed: undefined } })).not.toBe(key);
    expect(key).toMatch(/^[0-9a-f]{1,8}-[0-9a-f]{1,8}$/);
  });
});

describe('planning', () => {
  test('independent units run in id order; one that becomes ready later joins the ready list in id order', () => {
    const nodes = [
      node('b', 'config'),
      node('a', 'config'),
      node('c', 'config'),
      node('ia', 'image', { content: IMG }),
      node('aa', 'config'),
    ];
    // a -> ia -> aa: aa becomes ready after a, and sorts before b and c
    const p = plan(nodes, [link('a', 'ia'), link('ia', 'aa')]);
    expect(p.order).toEqual(['config:a', 'config:aa', 'config:b', 'config:c']);
    expect(p.cycle).toBeUndefined();
    expect(p.units.find((u) => u.id === 'config:aa')?.deps).toEqual(['config:a']);
  });

  test('two config nodes feeding each other through images form a cycle and are not ordered', () => {
    const nodes = [
      node('c1', 'config'),
      node('i1', 'image', { content: IMG }),
      node('c2', 'config'),
      node('i2', 'image', { content: IMG }),
      node('free', 'config'),
    ];
    const p = plan(nodes, [link('c1', 'i1'), link('i1', 'c2'), link('c2', 'i2'), link('i2', 'c1')]);
    expect(p.cycle).toEqual(['config:c1', 'config:c2']);
    expect(p.order).toEqual(['config:free']);
  });

  test('an image with content and no spec between two configs is no unit but carries the dependency', () => {
    const nodes = [node('up', 'config'), node('mid', 'image', { content: IMG }), node('down', 'config')];
    const p = plan(nodes, [link('up', 'mid'), link('mid', 'down')]);
    expect(p.units.map((u) => u.id)).toEqual(['config:up', 'config:down']);
    expect(p.units[1].deps).toEqual(['config:up']);
  });

  test('a config node with a spec feeding an image feeding a config: the downstream unit waits for exec:K', () => {
    const nodes = [
      node('down', 'config'),
      node('mid', 'image', { content: IMG }),
      node('k', 'config', { generation: { prompt: '画猫' } }),
    ];
    const p = plan(nodes, [link('k', 'mid'), link('mid', 'down')]);
    const ids = new Set(p.units.map((u) => u.id));
    expect([...ids]).toEqual(['config:down', 'exec:k']);
    for (const u of p.units) for (const d of u.deps) expect(ids.has(d)).toBe(true);
    expect(p.units[0].deps).toEqual(['exec:k']);
    expect(p.order).toEqual(['exec:k', 'config:down']);
    const states = initialUnitStates(p);
    expect(nextReadyUnit(p, states)).toBe('exec:k');
    states['exec:k'] = 'running';
    expect(nextReadyUnit(p, states)).toBeUndefined();
  });

  test.each([
    ['merge by function beats a spec', node('n', 'video', { videoFunction: 'merge', generation: {} }), 'merge'],
    ['a merge node', node('n', 'merge'), 'merge'],
    ['tail frame by function', node('n', 'video', { videoFunction: 'tailframe' }), 'tailframe'],
    ['an image with a tail-frame source', node('n', 'image', { tailframeSourceNodeId: 'v' }), 'tailframe'],
    ['a spec', node('n', 'text', { generation: { prompt: 'x' } }), 'exec'],
    ['an empty image fed by an input', node('n', 'image'), 'exec'],
    ['a config node with a spec', node('n', 'config', { generation: {} }), 'exec'],
    ['a config node', node('n', 'config'), 'config'],
    ['an image with content', node('n', 'image', { content: IMG }), undefined],
    ['a text node', node('n', 'text', { content: 'x' }), undefined],
  ])('%s', (_name, n, kind) => {
    const p = plan([node('src', 'image', { content: IMG }), n], [link('src', 'n')]);
    expect(p.units.find((u) => u.nodeId === 'n')?.kind).toBe(kind);
  });

  test('an empty image with no inputs is no unit', () => {
    expect(plan([node('n', 'image')], []).units).toEqual([]);
  });

  test('a group stands for its members by place; the tail frame waits for its video', () => {
    const nodes = [
      node('g', 'group'),
      node('low', 'image', { groupId: 'g' }, { x: 0, y: 500 }),
      node('topRight', 'image', { groupId: 'g' }, { x: 400, y: 0 }),
      node('topLeft', 'image', { groupId: 'g' }, { x: 0, y: 0 }),
      node('cLow', 'config'),
      node('cTL', 'config'),
      node('cTR', 'config'),
      node('target', 'config'),
      node('vid', 'video', { generation: { prompt: 'v' } }),
      node('tail', 'image', { tailframeSourceNodeId: 'vid' }),
    ];
    const conns = [
      link('cLow', 'low'),
      link('cTR', 'topRight'),
      link('cTL', 'topLeft'),
      link('g', 'target'),
      link('target', 'vid'),
    ];
    const p = plan(nodes, conns);
    expect(p.units.find((u) => u.id === 'config:target')?.deps).toEqual(['config:cTL', 'config:cTR', 'config:cLow']);
    // tail frames are made first, whatever their place in the document
    expect(p.units[0]).toEqual({ id: 'tailframe:tail', kind: 'tailframe', nodeId: 'tail', deps: ['exec:vid'] });
    expect(p.order.indexOf('exec:vid')).toBeLessThan(p.order.indexOf('tailframe:tail'));
  });
});

describe('unit states', () => {
  const chain = () => {
    const nodes = [
      node('a', 'config'),
      node('ia', 'image', { content: IMG }),
      node('b', 'config'),
      node('ib', 'image', { content: IMG }),
      node('c', 'config'),
    ];
    return plan(nodes, [link('a', 'ia'), link('ia', 'b'), link('b', 'ib'), link('ib', 'c')]);
  };

  test('next ready unit waits for done dependencies; skipped counts as done', () => {
    const p = chain();
    const states = initialUnitStates(p, { skipped: ['config:a'] });
    expect(states).toEqual({ 'config:a': 'skipped', 'config:b': 'queued', 'config:c': 'queued' });
    expect(nextReadyUnit(p, states)).toBe('config:b');
    states['config:b'] = 'running';
    expect(nextReadyUnit(p, states)).toBeUndefined();
    states['config:b'] = 'success';
    expect(nextReadyUnit(p, states)).toBe('config:c');
  });

  test('a failure of the first of three chained units skips the other two', () => {
    const p = chain();
    const states = initialUnitStates(p);
    failUnit(p, states, 'config:a');
    expect(states).toEqual({ 'config:a': 'error', 'config:b': 'skipped', 'config:c': 'skipped' });
  });

  test('a unit that already succeeded keeps its state', () => {
    const p = chain();
    const states: UnitStates = { 'config:a': 'success', 'config:b': 'queued', 'config:c': 'success' };
    failUnit(p, states, 'config:b');
    expect(states).toEqual({ 'config:a': 'success', 'config:b': 'error', 'config:c': 'success' });
  });
});

describe('input fingerprint', () => {
  const canvas = (m: Record<string, unknown> = {}, up: Record<string, unknown> = {}) => {
    const nodes = [
      node('ref', 'image', { content: 'blob:x', storageKey: 'file:r1', ...up }),
      node('card', 'character', { content: 'blob:c', refImageKeys: ['file:k1'] }),
      node('words', 'text', { prompt: '只有提示词' }),
      node('cfg', 'config', { composerContent: '画一只猫', generationMode: 'image', ...m }),
    ];
    return { nodes, connections: [link('ref', 'cfg'), link('card', 'cfg'), link('words', 'cfg')] };
  };
  const key = (c: ReturnType<typeof canvas>, e = env()) =>
    computeInputFingerprint(c.nodes.at(-1)!, e, c.nodes, c.connections);

  test('stable for the same canvas', () => {
    expect(key(canvas())).toBe(key(canvas()));
  });

  test.each([
    ['quality', { quality: 'high' }],
    ['background', { background: 'transparent' }],
    ['a locked seed', { seedLocked: true, seed: 7 }],
    ['negative prompt', { negativePrompt: '模糊' }],
    ['count', { count: 3 }],
    ['own model', { model: `${P}::img-2` }],
    ['prompt', { composerContent: '画一只狗' }],
  ])('a change of %s changes the key', (_name, change) => {
    expect(key(canvas(change))).not.toBe(key(canvas()));
  });

  test('a new locked seed changes the key; a seed that is not locked reaches no provider and does not', () => {
    const locked = key(canvas({ seedLocked: true, seed: 1 }));
    expect(key(canvas({ seedLocked: true, seed: 2 }))).not.toBe(locked);
    expect(key(canvas({ seedLocked: false, seed: 2 }))).toBe(key(canvas({ seedLocked: false, seed: 1 })));
  });

  test('a new default model changes the key of a node without its own model', () => {
    expect(key(canvas(), env({ imageModel: `${P}::img-2` }))).not.toBe(key(canvas()));
    // a model of the wrong kind resolves to the default: the same run, the same key
    expect(key(canvas({ model: `${P}::vid-1` }))).toBe(key(canvas()));
  });

  test('the configuration system prompt is part of an image run', () => {
    expect(key(canvas(), env({ systemPrompt: '写实' }))).not.toBe(key(canvas()));
  });

  test('card reference pictures, prompt-only texts and upstream files count', () => {
    const base = key(canvas());
    const c = canvas();
    c.nodes[1] = node('card', 'character', { content: 'blob:c', refImageKeys: ['file:k2'] });
    expect(key(c)).not.toBe(base);
    const t = canvas();
    t.nodes[2] = node('words', 'text', { prompt: '另一段提示词' });
    expect(key(t)).not.toBe(base);
    expect(key(canvas({}, { storageKey: 'file:r2' }))).not.toBe(base);
    // input order is part of the key
    const swapped = canvas();
    swapped.connections.reverse();
    expect(key(swapped)).not.toBe(base);
  });

  test('a generating node: canvas defaults and its override count, after fallbacks', () => {
    const gen = (override: Record<string, unknown> = {}) => {
      const nodes = [node('v', 'video', { generation: { prompt: '海浪', paramsOverride: override } })];
      return { nodes, connections: [] };
    };
    const base = key(gen());
    expect(key(gen(), env({}, { video: { size: '9:16' } }))).not.toBe(base);
    expect(key(gen({ vscene: 'i2v' }))).not.toBe(base);
    expect(key(gen({ seconds: '10' }))).not.toBe(base);
    // the built-in defaults written out give the same run
    expect(key(gen({ seconds: '6', size: '16:9' }))).toBe(base);
  });
});

describe('change test', () => {
  const before = [
    node('cfg', 'config', { status: 'idle' }),
    node('out', 'image', { status: 'success', content: 'file:aaaa', storageKey: 'file:aaaa' }),
    node('other', 'image', { status: 'success', content: 'x' }),
  ];
  const conns = [link('cfg', 'out')];
  const snap = takeSnapshot(before);
  const after = (i: number, m: Record<string, unknown>) =>
    before.map((n, j) => (j === i ? { ...n, metadata: { ...n.metadata, ...m } } : n));

  test.each([
    ['nothing changed', before, conns, false],
    [
      'a result of the same length in a fed node',
      after(1, { content: 'file:bbbb', storageKey: 'file:bbbb' }),
      conns,
      true,
    ],
    ['only the stored key changed', after(1, { storageKey: 'file:cccc' }), conns, true],
    ['a fed node failed', after(1, { status: 'error' }), conns, false],
    ['a node elsewhere changed meanwhile', after(2, { content: 'y' }), conns, false],
    [
      'a new result node connected from the unit',
      [...before, node('new', 'image', { status: 'success' })],
      [...conns, link('cfg', 'new')],
      true,
    ],
    ['a new node elsewhere', [...before, node('new', 'image', { status: 'success' })], conns, false],
  ])('%s', (_name, nodes, connections, want) => {
    expect(changedSuccessfully('cfg', snap, nodes, connections)).toBe(want);
  });

  test("the unit's own node with new content succeeds, not when it failed", () => {
    const own = [node('img', 'image', { status: 'success', content: 'file:aaaa' })];
    const s = takeSnapshot(own);
    const next = (m: Record<string, unknown>) => [{ ...own[0], metadata: { ...own[0].metadata, ...m } }];
    expect(changedSuccessfully('img', s, next({ content: 'file:bbbb' }), [])).toBe(true);
    expect(changedSuccessfully('img', s, next({ content: 'file:bbbb', status: 'error' }), [])).toBe(false);
  });
});

describe('background steps', () => {
  const build = (
    nodes: CanvasNode[],
    connections: Connection[],
    options: { skipped?: string[]; e?: ReturnType<typeof env> } = {},
  ) => {
    const p: Plan = plan(nodes, connections);
    const resolveFileRef = vi.fn((n: CanvasNode) => `file:of-${n.id}`);
    const steps = buildBackgroundSteps(
      p,
      initialUnitStates(p, { skipped: options.skipped }),
      nodes,
      connections,
      { resolveFileRef, promptFor: (n) => `prompt of ${n.id}` },
      options.e ?? env(),
    );
    return { steps, resolveFileRef };
  };

  test('a merge concatenates by its order first, then the other videos in upstream order', async () => {
    const vids = ['v1', 'v2', 'v3'].map((id) => node(id, 'video', { content: `blob:${id}`, storageKey: `file:${id}` }));
    const m = node('m', 'merge', { mergeOrder: ['v2', 'gone', 'v1'] });
    const { steps } = build([...vids, m], [link('v1', 'm'), link('v2', 'm'), link('v3', 'm')]);
    expect(await steps).toEqual([
      {
        id: 'merge:m',
        kind: 'concat',
        inputs: [{ file: 'file:of-v2' }, { file: 'file:of-v1' }, { file: 'file:of-v3' }],
        name: '合并视频.mp4',
        node_id: 'm',
      },
    ]);
  });

  test.each([
    ['1920x1080', { vscene: 'auto' }, { seconds: '6', aspect_ratio: '16:9' }],
    ['1080x1920', { vscene: 'i2v', seconds: '10' }, { seconds: '10', mode: 'i2v', aspect_ratio: '9:16' }],
    ['4:3', {}, { seconds: '6', aspect_ratio: '4:3' }],
    // a pixel size goes to the nearest listed ratio
    ['1500x1000', {}, { seconds: '6', aspect_ratio: '3:2' }],
    ['auto', {}, { seconds: '6' }],
  ])('a video step for size %s', async (size, more, params) => {
    const v = node('v', 'video', { generation: { prompt: '海浪', paramsOverride: { size, ...more } } });
    const [step] = await build([v], []).steps;
    expect(step).toEqual({
      id: 'exec:v',
      kind: 'generate',
      type: 'video',
      model: 'vid-1',
      prompt: 'prompt of v',
      params,
      inputs: [],
      node_id: 'v',
    });
  });

  test('image params as the page sends them: n from the count, size, transparent background, locked seed, negative prompt', async () => {
    const cfg = node('c', 'config', {
      count: '3',
      size: '1024x1024',
      background: 'Transparent ',
      seedLocked: true,
      seed: 42,
      negativePrompt: ' 模糊 ',
    });
    const [step] = await build([cfg], []).steps;
    expect(step.params).toEqual({
      n: 3,
      size: '1024x1024',
      background: 'transparent',
      seed: 42,
      negative_prompt: '模糊',
    });
    expect(step.model).toBe('img-1');
    // an unlocked seed, an opaque background and the configuration's count
    const plain = node('c', 'config', { seed: 42, background: 'opaque' });
    const [s2] = await build([plain], [], { e: env({ canvasImageCountV2: '4' }) }).steps;
    expect(s2.params).toEqual({ n: 4, size: '1024x1024' });
  });

  test('a model that takes no seed gets none; the bare name splits at the first "::"', async () => {
    const cfg = node('c', 'config', { model: `${P}::img::raw`, seedLocked: true, seed: 3 });
    const [step] = await build([cfg], []).steps;
    expect(step.model).toBe('img::raw');
    expect(step.params).toEqual({ n: 1, size: '1024x1024' });
  });

  test("sizes as the page asks: a ratio as pixels, raised to the model's least pixel count; a bad size is refused", async () => {
    const big = node('c', 'config', { model: `${P}::img-big`, size: '1024x1024' });
    expect((await build([big], []).steps)[0].params).toEqual({ n: 1, size: '1920x1920' });
    const bad = node('c', 'config', { size: 'wide' });
    await expect(build([bad], []).steps).rejects.toThrow(/^无法离线运行「T-c」:/);
  });

  test('an image step carries the system prompt before its prompt, a video step does not', async () => {
    const nodes = [node('c', 'config'), node('v', 'video', { generation: { prompt: 'v' } })];
    const steps = await build(nodes, [], { e: env({ systemPrompt: ' 写实风格 ' }) }).steps;
    expect(steps.map((s) => s.prompt)).toEqual(['写实风格\n\nprompt of c', 'prompt of v']);
  });

  test.each([
    ['text', node('t', 'text', { generation: { prompt: '写诗' } })],
    ['audio', node('t', 'config', { generationMode: 'audio', composerContent: '读出来' })],
  ])('%s generation is refused before anything is uploaded', async (_mode, refused) => {
    const up = node('up', 'image', { content: IMG });
    const later = node('z', 'config');
    const { steps, resolveFileRef } = build([up, later, refused], [link('up', 'z'), link('up', refused.id)]);
    await expect(steps).rejects.toThrow(new WorkflowRefusal('无法离线运行「T-t」:文本和音频生成请用前台快跑'));
    expect(resolveFileRef).not.toHaveBeenCalled();
  });

  test('a reused text unit passes', async () => {
    const t = node('t', 'text', { generation: { prompt: '写诗' } });
    const { steps } = build([t, node('c', 'config')], [], { skipped: ['exec:t'] });
    expect((await steps).map((s) => s.id)).toEqual(['config:c']);
  });

  test.each([
    ['another channel', { model: 'mine::own-image' }, {}, '无法离线运行「T-c」:只能使用平台模型'],
    [
      'no image model anywhere',
      {},
      {
        imageModel: '',
        channels: [{ id: P, baseUrl: PLATFORM_BASE_URL, models: [{ name: 'vid-1', capability: 'video' }] }],
      },
      '无法离线运行「T-c」:请先选择模型',
    ],
  ])('a model on %s is refused', async (_name, m, config, message) => {
    const { steps } = build([node('c', 'config', m)], [], { e: env(config) });
    await expect(steps).rejects.toThrow(message);
  });

  test('inputs: a running producer as its step, a reused one as its file, an empty node as nothing; groups keep media only', async () => {
    const nodes = [
      node('c1', 'config'),
      node('i1', 'image', { content: IMG }),
      node('c2', 'config'),
      node('i2', 'image', { content: IMG, storageKey: 'file:i2' }),
      node('empty', 'image'),
      node('g', 'group'),
      node('member', 'image', { groupId: 'g', content: IMG }),
      node('note', 'text', { groupId: 'g', content: 'x' }),
      // a generating image (an empty image fed into a config node would take its other inputs)
      node('target', 'image', { generation: { prompt: 'p' } }),
    ];
    const conns = [
      link('c1', 'i1'),
      link('c2', 'i2'),
      link('i1', 'target'),
      link('i2', 'target'),
      link('empty', 'target'),
      link('g', 'target'),
      link('i1', 'target', 'again'),
    ];
    const { steps, resolveFileRef } = build(nodes, conns, { skipped: ['config:c2'] });
    const target = (await steps).find((s) => s.id === 'exec:target')!;
    expect(target.inputs).toEqual([
      { step: 'config:c1', index: 0 },
      { file: 'file:of-i2' },
      { file: 'file:of-member' },
    ]);
    expect(resolveFileRef).toHaveBeenCalledTimes(2);
    expect((await steps).map((s) => s.id)).toEqual(['config:c1', 'exec:target']);
  });

  test('a tail frame takes its video: the step when it runs', async () => {
    const nodes = [
      node('v', 'video', { generation: { prompt: 'v' } }),
      node('t', 'image', { tailframeSourceNodeId: 'v' }),
    ];
    const steps = await build(nodes, []).steps;
    expect(steps[1]).toEqual({
      id: 'tailframe:t',
      kind: 'tailframe',
      inputs: [{ step: 'exec:v', index: 0 }],
      node_id: 't',
    });
  });
});

describe('template run', () => {
  let server: Server;
  const bodies: { url: string; body: string }[] = [];
  beforeAll(async () => {
    server = createServer((req: IncomingMessage, res) => {
      const chunks: Buffer[] = [];
      req.on('data', (c: Buffer) => chunks.push(c));
      req.on('end', () => {
        bodies.push({ url: req.url ?? '', body: Buffer.concat(chunks).toString('utf8') });
        res.setHeader('Content-Type', 'application/json');
        if (req.url === '/api/files') res.end(JSON.stringify({ id: 'up1' }));
        else res.end(JSON.stringify({ id: 'run-1', status: 'running' }));
      });
    });
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
    setBackendBase(`http://127.0.0.1:${(server.address() as AddressInfo).port}`);
  });
  afterAll(() => new Promise<void>((r) => server.close(() => r())));

  const doc = (nodes: CanvasNode[], connections: Connection[] = []) =>
    ({ id: 'canvas-1', title: 't', nodes, connections, generationDefaults: undefined }) as unknown as CanvasDocument;
  const e = { config: env().config };

  test.each([
    ['no units', doc([node('t', 'text', { content: 'x' })]), NO_UNITS],
    [
      'a cycle',
      doc(
        [
          node('a', 'config'),
          node('ia', 'image', { content: IMG }),
          node('b', 'config'),
          node('ib', 'image', { content: IMG }),
        ],
        [link('a', 'ia'), link('ia', 'b'), link('b', 'ib'), link('ib', 'a')],
      ),
      CYCLE,
    ],
    ['text only', doc([node('t', 'text', { generation: { prompt: 'x' } })]), '文本和音频生成请用前台快跑'],
  ])('%s fails before sending', async (_name, d, message) => {
    const sent = bodies.length;
    await expect(runTemplateInBackground(d, e)).rejects.toThrow(message);
    expect(bodies.length).toBe(sent);
  });

  test('the steps go to loomhall under the canvas id; an inline picture is uploaded as ref.png', async () => {
    const d = doc(
      [node('pic', 'image', { content: IMG }), node('cfg', 'config', { composerContent: '画猫' })],
      [link('pic', 'cfg')],
    );
    bodies.length = 0;
    expect(await runTemplateInBackground(d, e)).toEqual({ runId: 'run-1', stepCount: 1 });
    expect(bodies.map((b) => b.url)).toEqual(['/api/files', '/api/workflow-runs']);
    expect(bodies[0].body).toContain('filename="ref.png"');
    expect(JSON.parse(bodies[1].body)).toEqual({
      project_id: 'canvas-1',
      steps: [
        {
          id: 'config:cfg',
          kind: 'generate',
          type: 'image',
          model: 'img-1',
          prompt: '画猫',
          params: { n: 1, size: '1024x1024' },
          inputs: [{ file: 'file:up1' }],
          node_id: 'cfg',
        },
      ],
    });
  });
});
