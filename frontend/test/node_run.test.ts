import { describe, expect, test, vi } from 'vitest';

// Stored pictures that no longer exist resolve to nothing.
vi.mock('../src/storage/media', async (original) => ({
  ...(await original<typeof import('../src/storage/media')>()),
  resolveImageUrl: () => Promise.resolve(''),
}));
import '../src/canvas';
import type { CanvasNode, Connection, NodeMetadata } from '../src/canvas/types';
import { createNodeRun } from '../src/editor/node_run';
import { PARTLY_FAILED, REFERENCES_LOST } from '../src/editor/run_state';
import type { RunProviders } from '../src/generation/node_run_deps';
import {
  batchChildPositions,
  fitInto,
  imageRootBox,
  textTargetBoxes,
  videoNodeSize,
  videoTargetBox,
} from '../src/editor/run_placement';
import { RunningRegistry } from '../src/editor/running_registry';
import { shownRunning } from '../src/editor/editor_controller';
import { liveText } from '../src/canvas/nodes';
import { defaultConfig, isAiConfigReady, type AiConfig } from '../src/generation/model_config';
import { canceledError } from '../src/generation/scripts/script_trust';

function n(id: string, type: string, metadata: NodeMetadata = {}, x = 100, y = 200, w = 340, h = 240): CanvasNode {
  return { id, type, title: id, position: { x, y }, width: w, height: h, metadata: { status: 'idle', ...metadata } };
}
const c = (from: string, to: string, id = `${from}->${to}`): Connection => ({ id, fromNodeId: from, toNodeId: to });

interface Deferred<T> {
  promise: Promise<T>;
  resolve(v: T): void;
  reject(e: unknown): void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

// A picture's data URL names its pixel size, so the fake upload can report it.
const picture = (w: number, h: number, tag = '') => `data:image/png;base64,${w}x${h}${tag}`;

function readyConfig(limits?: Record<string, unknown>): AiConfig {
  const cfg = defaultConfig();
  cfg.channels[0].apiKey = 'sk-test';
  if (limits) cfg.channels[0].models[0].limits = limits;
  return cfg;
}

// The editor around a run: lists updated through update functions, a real running registry,
// providers answering from the test's script.
function harness(nodes: CanvasNode[], connections: Connection[] = [], config = readyConfig()) {
  const state = { nodes: [...nodes], connections: [...connections] };
  const calls: { kind: string; prompt: string; refs: unknown[]; config: Record<string, unknown> }[] = [];
  const messages: [string, string][] = [];
  let uploads = 0;
  let writes = 0;
  let running: string | null = null;
  let panel: string | null = null;
  let selected: string[] | null = null;
  let dialog = false;
  const next: (() => Promise<unknown>)[] = [];
  const answer = (): Promise<unknown> => (next.shift() ?? (() => Promise.resolve([{ dataUrl: picture(640, 480) }])))();
  const providers: RunProviders = {
    requestGeneration: (cfg, prompt) => {
      calls.push({ kind: 'generation', prompt, refs: [], config: { ...cfg } });
      return answer() as never;
    },
    requestEdit: (cfg, prompt, refs) => {
      calls.push({ kind: 'edit', prompt, refs, config: { ...cfg } });
      return answer() as never;
    },
    requestImageQuestion: (cfg, msgs, onText) => {
      calls.push({ kind: 'text', prompt: JSON.stringify(msgs), refs: [], config: { ...cfg } });
      return (answer() as Promise<string[]>).then((pieces) => {
        let text = '';
        for (const p of pieces) onText((text += p));
        return text;
      });
    },
    runVideoGeneration: (cfg, prompt, images) => {
      calls.push({ kind: 'video', prompt, refs: images, config: { ...cfg } });
      return answer() as never;
    },
    storeVideoResult: () =>
      Promise.resolve({
        url: 'blob:v',
        storageKey: 'file:v1',
        bytes: 9,
        mimeType: 'video/mp4',
        width: 720,
        height: 1280,
      }),
    synthesizeSpeech: (cfg, text) => {
      calls.push({ kind: 'speech', prompt: text, refs: [], config: { ...cfg } });
      return answer() as never;
    },
    storeAudioResult: (blob) =>
      Promise.resolve({ url: 'blob:a', storageKey: 'file:a1', bytes: blob.size, mimeType: 'audio/mpeg' }),
  };
  const registry = new RunningRegistry(
    { mark: () => undefined, unmark: () => undefined },
    (update) => (state.nodes = update(state.nodes)),
    (id) => running === id && (running = null),
  );
  const run = createNodeRun({
    nodes: () => state.nodes,
    connections: () => state.connections,
    setNodes: (u) => {
      writes += 1;
      state.nodes = u(state.nodes);
    },
    setConnections: (u) => (state.connections = u(state.connections)),
    select: (ids) => (selected = [...ids]),
    clearSelectedConnection: () => undefined,
    openPanel: (id) => (panel = id),
    setRunningNode: (id) => (running = id),
    clearRunningNode: (id) => running === id && (running = null),
    registry,
    releaseWaits: () => undefined,
    messages: {
      info: (t) => messages.push(['info', t]),
      warning: (t) => messages.push(['warning', t]),
      error: (t) => messages.push(['error', t]),
      success: (t) => messages.push(['success', t]),
    },
    config: () => config,
    isReady: isAiConfigReady,
    openConfigDialog: () => (dialog = true),
    generationDefaults: () => undefined,
    providers,
    uploadImage: (dataUrl) => {
      uploads += 1;
      const m = /base64,(\d+)x(\d+)/.exec(dataUrl);
      return Promise.resolve({
        url: `blob:${uploads}`,
        storageKey: `file:f${uploads}`,
        width: Number(m?.[1] ?? 1024),
        height: Number(m?.[2] ?? 1024),
        bytes: 100,
        mimeType: 'image/png',
      });
    },
    hydrate: (ctx) => Promise.resolve(ctx),
  });
  return {
    state,
    calls,
    messages,
    registry,
    providers,
    run,
    script: (...answers: (() => Promise<unknown>)[]) => next.push(...answers),
    get uploads() {
      return uploads;
    },
    // how often the node list was written
    get writes() {
      return writes;
    },
    get running() {
      return running;
    },
    get panel() {
      return panel;
    },
    // what the run selected, null while it selected nothing
    get selected() {
      return selected;
    },
    get dialog() {
      return dialog;
    },
    node: (id: string) => state.nodes.find((x) => x.id === id)!,
    from: (id: string) => state.connections.filter((x) => x.fromNodeId === id).map((x) => x.toNodeId),
  };
}

describe('placement rules', () => {
  test.each([
    // 16:9 is a little narrower than the 420×236 box, so the height holds
    ['16:9', { width: (236 * 16) / 9, height: 236 }],
    ['9:16', { width: 132.75, height: 236 }],
    ['2:1', { width: 420, height: 210 }],
    ['1280x640', { width: 420, height: 210 }],
    ['1:5', { width: 420, height: 236 }],
    ['auto', { width: 420, height: 236 }],
    ['', { width: 420, height: 236 }],
  ])('a new video node for size %s', (size, expected) => {
    expect(videoNodeSize(size)).toEqual(expected);
  });

  test.each([
    [640, 480, { width: 320, height: 240 }],
    [200, 100, { width: 200, height: 100 }],
    [2048, 512, { width: 340, height: 85 }],
    [0, 0, { width: 340, height: 240 }],
  ])('%i×%i fits into 340×240 as %o', (w, h, expected) => {
    expect(fitInto(w, h, { width: 340, height: 240 })).toEqual(expected);
  });

  test('image root: 96 right of the source type, centred on its default height; an image keeps its place', () => {
    expect(imageRootBox(n('t', 'text', {}, 10, 20))).toEqual({ x: 446, y: 20, width: 340, height: 240 });
    expect(imageRootBox(n('v', 'video', {}, 0, 0, 50, 50))).toEqual({ x: 516, y: -2, width: 340, height: 240 });
    expect(imageRootBox(n('i', 'image', {}, 5, 6, 200, 100))).toEqual({ x: 5, y: 6, width: 200, height: 100 });
  });

  test('batch children in two columns, text results centred on the source', () => {
    expect(batchChildPositions({ x: 0, y: 0, width: 340, height: 240 }, 3)).toEqual([
      { x: 460, y: 0 },
      { x: 836, y: 0 },
      { x: 460, y: 276 },
    ]);
    expect(textTargetBoxes(n('s', 'config', {}, 0, 0), 2).map((b) => b.y)).toEqual([-138, 138]);
    expect(videoTargetBox(n('s', 'text', {}, 0, 0, 300, 100), '9:16')).toMatchObject({ x: 396, y: 0 });
  });
});

describe('image runs', () => {
  test('from a text node: the text becomes finished, one image 436 to its right, fitted about its centre', async () => {
    const h = harness([n('t', 'text', {}, 100, 200)]);
    await h.run.runNodeGeneration('t', 'image', '一只猫');
    const text = h.node('t');
    expect(text.metadata).toMatchObject({ content: '一只猫', prompt: '一只猫', status: 'success', fontSize: 14 });
    const [imageId] = h.from('t');
    const image = h.node(imageId);
    // placed at (536, 200) 340×240, then 640×480 fitted to 320×240 about the same centre
    expect(image.position).toEqual({ x: 546, y: 200 });
    expect([image.width, image.height]).toEqual([320, 240]);
    expect(image.metadata).toMatchObject({
      status: 'success',
      storageKey: 'file:f1',
      naturalWidth: 640,
      generationType: 'generation',
      count: 1,
    });
    expect(h.calls.map((x) => [x.kind, x.config.count])).toEqual([['generation', '1']]);
    expect(h.running).toBeNull();
    expect(h.panel).toBe('t');
  });

  test('count 4 from a config node without empty targets: a root and four children; the root shows the first to finish', async () => {
    const h = harness([n('cfg', 'config', { count: 4 }, 0, 0)]);
    const answers = [0, 1, 2, 3].map(() => deferred<unknown>());
    h.script(...answers.map((a) => () => a.promise));
    const done = h.run.runNodeGeneration('cfg', 'image', '海报');
    await vi.waitFor(() => expect(h.calls).toHaveLength(4));
    const [rootId] = h.from('cfg');
    const children = h.from(rootId);
    expect(children).toHaveLength(4);
    expect(children.map((id) => h.node(id).position)).toEqual([
      { x: 896, y: 0 },
      { x: 1272, y: 0 },
      { x: 896, y: 276 },
      { x: 1272, y: 276 },
    ]);
    answers[2].resolve([{ dataUrl: picture(100, 100, 'third') }]);
    await vi.waitFor(() => expect(h.node(children[2]).metadata.status).toBe('success'));
    answers[0].resolve([{ dataUrl: picture(100, 100, 'first') }]);
    answers[1].resolve([{ dataUrl: picture(100, 100) }]);
    answers[3].resolve([{ dataUrl: picture(100, 100) }]);
    await done;
    const root = h.node(rootId);
    expect(root.metadata).toMatchObject({ isBatchRoot: true, primaryImageId: children[2], status: 'success' });
    expect(root.metadata.storageKey).toBe(h.node(children[2]).metadata.storageKey);
    expect(h.node('cfg').metadata.status).toBe('success');
  });

  test('count 3 from a config node with one empty target: it and two new nodes below receive the images; no root', async () => {
    const target = n('out', 'image', { autoPlaceholder: true }, 500, 100, 340, 200);
    const h = harness(
      [n('cfg', 'config', { count: 3 }, 0, 0), target, n('full', 'image', { content: 'x' })],
      [c('cfg', 'out'), c('cfg', 'full')],
    );
    await h.run.runNodeGeneration('cfg', 'image', '海报');
    const outs = h.from('cfg').filter((id) => id !== 'full');
    expect(outs).toHaveLength(3);
    expect(outs.slice(1).map((id) => h.node(id).position.y)).toEqual([
      // 100 + (200 + 36), 100 + 2·(200 + 36), before fitting about the centre
      336 + (240 - 240) / 2,
      572,
    ]);
    expect(h.state.nodes.some((x) => x.metadata.isBatchRoot)).toBe(false);
    expect(h.node('out').metadata.autoPlaceholder).toBeUndefined();
    expect(h.node('full').metadata.content).toBe('x');
    expect(outs.every((id) => h.node(id).metadata.status === 'success')).toBe(true);
  });

  test('an image with content re-run uses its own picture as the only reference', async () => {
    const h = harness(
      [
        n('self', 'image', { content: 'blob:mine', storageKey: 'file:mine' }),
        n('other', 'image', { content: 'blob:o' }),
      ],
      [c('other', 'self')],
    );
    await h.run.runNodeGeneration('self', 'image', '换成夜景');
    expect(h.calls).toHaveLength(1);
    expect(h.calls[0].kind).toBe('edit');
    expect(h.calls[0].refs).toEqual([expect.objectContaining({ dataUrl: 'blob:mine', storageKey: 'file:mine' })]);
    expect(h.node('self').metadata).toMatchObject({
      generationType: 'edit',
      references: ['file:mine'],
      prompt: '换成夜景',
    });
  });

  test('a model taking two references of five: the warning names 5, 2 and 3, two are sent', async () => {
    const inputs = [1, 2, 3, 4, 5].map((i) => n(`i${i}`, 'image', { content: `blob:${i}` }));
    const h = harness(
      [n('t', 'text'), ...inputs],
      inputs.map((i) => c(i.id, 't')),
      readyConfig({ max_ref: 2 }),
    );
    await h.run.runNodeGeneration('t', 'image', '合成');
    expect(h.messages).toContainEqual(['warning', '参考图共 5 张超过当前模型上限 2 张,已保留前 2 张,丢弃 3 张']);
    expect(h.calls[0].refs).toHaveLength(2);
  });

  test('a partial batch failure: the failed child shows its message, the batch says 部分图片生成失败', async () => {
    const h = harness([n('img', 'image', { count: 2 })]);
    h.script(
      () => Promise.resolve([{ dataUrl: picture(10, 10) }]),
      () => Promise.reject(new Error('内容安全审核未通过')),
    );
    await h.run.runNodeGeneration('img', 'image', '海报');
    const kids = h.from('img');
    expect(kids.map((id) => h.node(id).metadata.status).sort()).toEqual(['error', 'success']);
    expect(kids.map((id) => h.node(id).metadata.errorDetails).filter(Boolean)).toEqual(['内容安全审核未通过']);
    expect(h.messages).toEqual([['error', PARTLY_FAILED]]);
    expect(h.node('img').metadata.status).toBe('success');
  });

  test('a stop during the wait: the node is as it was and a late answer writes nothing', async () => {
    const before = n('img', 'image', {});
    const h = harness([before]);
    const late = deferred<unknown>();
    h.script(() => late.promise);
    const done = h.run.runNodeGeneration('img', 'image', '一只猫');
    await vi.waitFor(() => expect(h.calls).toHaveLength(1));
    expect(h.node('img').metadata.status).toBe('loading');
    h.registry.stop('img');
    late.resolve([{ dataUrl: picture(640, 480) }]);
    await done;
    expect(h.node('img').metadata.status).toBe('idle');
    expect(h.node('img').metadata.content).toBeUndefined();
    expect(h.node('img').metadata.generationType).toBeUndefined();
    expect(h.uploads).toBe(0);
    expect(h.messages).toEqual([]);
  });

  // "取消" on the script question rejects the call as cancelled: no failure, no message.
  const cancelled = () => Promise.reject(canceledError());
  test.each([
    {
      what: 'an image with a picture',
      nodes: [n('img', 'image', { content: 'blob:old', status: 'success', primaryImageId: 'k1' })],
      links: [],
      mode: 'image' as const,
      answers: [cancelled],
      want: { img: { status: 'success', content: 'blob:old', primaryImageId: 'k1' } },
      same: ['img'],
    },
    {
      what: 'an image that had failed before',
      nodes: [n('img', 'image', { status: 'error', errorDetails: '额度不足' })],
      links: [],
      mode: 'image' as const,
      answers: [cancelled],
      want: { img: { status: 'error', errorDetails: '额度不足' } },
      same: ['img'],
    },
    {
      what: 'a config node and its empty output',
      nodes: [n('cfg', 'config'), n('out', 'image', {}, 600)],
      links: [c('cfg', 'out')],
      mode: 'image' as const,
      answers: [cancelled],
      want: { cfg: { status: 'idle' }, out: { status: 'idle' } },
      same: ['cfg', 'out'],
    },
    {
      what: 'a batch with one picture made and one cancelled',
      nodes: [n('img', 'image', { count: 2 })],
      links: [],
      mode: 'image' as const,
      answers: [() => Promise.resolve([{ dataUrl: picture(10, 10) }]), cancelled],
      want: { img: { status: 'success' } },
      same: [],
    },
    {
      what: 'a video node',
      nodes: [n('vid', 'video', { status: 'idle' })],
      links: [],
      mode: 'video' as const,
      answers: [cancelled],
      want: { vid: { status: 'idle' } },
      same: ['vid'],
    },
    {
      what: 'a config node that ran before and its placeholder output',
      nodes: [n('cfg', 'config', { runState: 'error' }), n('out', 'image', { autoPlaceholder: true }, 600)],
      links: [c('cfg', 'out')],
      mode: 'image' as const,
      answers: [cancelled],
      want: { cfg: { runState: 'error' }, out: { autoPlaceholder: true } },
      same: ['cfg', 'out'],
    },
  ])(
    'a cancelled call leaves $what as it was and says nothing',
    async ({ nodes, links, mode, answers, want, same }) => {
      const h = harness(nodes, links);
      h.script(...answers);
      await h.run.runNodeGeneration(nodes[0].id, mode, '一只猫');
      for (const [id, meta] of Object.entries(want)) {
        expect(h.node(id).metadata).toMatchObject(meta);
        if (!('errorDetails' in meta)) expect(h.node(id).metadata.errorDetails).toBeUndefined();
      }
      // Title, prompt and every field the run wrote are back as they were.
      for (const id of same) expect(h.node(id)).toEqual(nodes.find((x) => x.id === id));
      expect(
        h.state.nodes.filter((x) => ['loading', 'error'].includes(String(x.metadata.status))).map((x) => x.id),
      ).toEqual(nodes.filter((x) => x.metadata.status === 'error').map((x) => x.id));
      expect(h.messages).toEqual([]);
    },
  );

  test('a cancelled call from a text node leaves the new picture node empty, not failed', async () => {
    const h = harness([n('t', 'text', { content: '一只猫' })]);
    h.script(cancelled);
    await h.run.runNodeGeneration('t', 'image', '一只猫');
    const [made] = h.from('t');
    expect(h.node(made).metadata.status).toBe('idle');
    expect(h.node(made).metadata.errorDetails).toBeUndefined();
    expect(h.messages).toEqual([]);
  });

  test('a configuration that is not ready opens the settings and changes nothing', async () => {
    const h = harness([n('t', 'text')], [], defaultConfig());
    await h.run.runNodeGeneration('t', 'image', '一只猫');
    expect(h.dialog).toBe(true);
    expect(h.calls).toEqual([]);
    expect(h.state.nodes).toHaveLength(1);
    expect(h.node('t').metadata.status).toBe('idle');
  });
});

describe('text, video and audio runs', () => {
  test('rewrite: the text stays, one new node 436 to the right streams the answer', async () => {
    const h = harness([n('t', 'text', { content: '原来的文字' }, 0, 0)]);
    h.script(() => Promise.resolve(['改', '好了']));
    await h.run.runNodeGeneration('t', 'text', '更口语化');
    expect(h.node('t').metadata).toMatchObject({ content: '原来的文字', status: 'idle' });
    const [out] = h.from('t');
    expect(h.node(out)).toMatchObject({ type: 'text', position: { x: 436, y: 0 }, title: '更口语化' });
    expect(h.node(out).metadata).toMatchObject({ content: '改好了', status: 'success', fontSize: 14 });
    expect(h.calls[0].prompt).toContain('请根据要求修改以下文本。\\n\\n原文：\\n原来的文字\\n\\n修改要求：\\n更口语化');
  });

  test('an empty final prompt in text mode does nothing and leaves nothing loading', async () => {
    const h = harness([n('t', 'text')]);
    await h.run.runNodeGeneration('t', 'text', '   ');
    expect(h.calls).toEqual([]);
    expect(h.node('t').metadata.status).toBe('idle');
    expect(h.running).toBeNull();
  });

  test('text targets settle one by one: only the failed one gets "error"', async () => {
    const h = harness([n('cfg', 'config', { generationMode: 'text', count: 2 }, 0, 0)]);
    const first = deferred<unknown>();
    h.script(
      () => first.promise,
      () => Promise.reject(new Error('请求被限流或额度不足，请稍后重试')),
    );
    const done = h.run.runNodeGeneration('cfg', 'text', '写一句');
    const outs = await vi.waitFor(() => {
      const o = h.from('cfg');
      expect(o.map((id) => h.node(id).metadata.status).sort()).toEqual(['error', 'loading']);
      return o;
    });
    first.resolve(['好']);
    await done;
    expect(outs.map((id) => [h.node(id).metadata.status, h.node(id).metadata.content ?? ''])).toEqual([
      ['success', '好'],
      ['error', ''],
    ]);
    expect(h.node('cfg').metadata.status).toBe('success');
  });

  // The image mode shows its source with its panel; an answer lands in nodes of its own and
  // leaves the view as the user had it.
  test.each([
    ['image', 'text', ['t'], 't', {}],
    ['text', 'config', null, null, { generationMode: 'text', count: 1 }],
  ] as const)('a run in %s mode from a %s node: selected %o, panel %o', async (mode, type, sel, panel, meta) => {
    const h = harness([n('t', type, meta, 0, 0)]);
    h.script(() => Promise.resolve(mode === 'text' ? ['好'] : [{ dataUrl: picture(640, 480) }]));
    await h.run.runNodeGeneration('t', mode, '一只猫');
    expect(h.from('t').map((id) => h.node(id).metadata.status)).toEqual(['success']);
    expect(h.selected).toEqual(sel);
    expect(h.panel).toBe(panel);
  });

  test('a 9:16 video from a text node: a new node right of it, fitted into 420×420', async () => {
    const h = harness([n('t', 'text', { size: '9:16' }, 0, 0, 340, 240)]);
    h.script(() => Promise.resolve({ url: 'https://x/v.mp4' }));
    await h.run.runNodeGeneration('t', 'video', '海浪');
    const [v] = h.from('t');
    const video = h.node(v);
    expect(video.metadata).toMatchObject({ status: 'success', storageKey: 'file:v1', size: '9:16', seconds: '6' });
    expect([video.width, video.height]).toEqual([236.25, 420]);
    expect(h.node('t').metadata.status).toBe('success');
  });

  test('speech lands in a new audio node centred on the source height', async () => {
    const h = harness([n('t', 'text', {}, 0, 0, 340, 240)]);
    h.script(() => Promise.resolve(new Blob(['ID3'], { type: 'audio/mpeg' })));
    await h.run.runNodeGeneration('t', 'audio', '你好');
    const [a] = h.from('t');
    expect(h.node(a)).toMatchObject({ position: { x: 436, y: 60 }, width: 340, height: 120 });
    expect(h.node(a).metadata).toMatchObject({ status: 'success', storageKey: 'file:a1', audioVoice: 'alloy' });
  });
});

describe('streamed answers', () => {
  test('an answer in 20,000 one-character pieces writes the document a few times, not once a piece', async () => {
    const h = harness([n('t', 'text', {}, 0, 0)]);
    const pieces = Array.from({ length: 20_000 }, (_, i) => String.fromCharCode(0x4e00 + (i % 500)));
    h.script(() => Promise.resolve(pieces));
    await h.run.runNodeGeneration('t', 'text', '写一篇长文');
    expect(h.node('t').metadata).toMatchObject({ content: pieces.join(''), status: 'success' });
    expect(h.writes).toBeLessThan(10);
    expect(liveText('t')).toBeUndefined();
  });

  test('while it streams the node shows the text so far; the document takes it once the stream rests', async () => {
    const h = harness([n('t', 'text', {}, 0, 0)]);
    let say: (t: string) => void = () => undefined;
    const end = deferred<string>();
    // the provider keeps the stream open until the test ends it
    h.providers.requestImageQuestion = (_cfg, _msgs, onText) => {
      say = onText;
      return end.promise;
    };
    const done = h.run.runNodeGeneration('t', 'text', '讲个故事');
    await vi.waitFor(() => expect(h.node('t').metadata.status).toBe('loading'));
    say('从前');
    say('从前有座山');
    await vi.waitFor(() => expect(liveText('t')).toBe('从前有座山'));
    // shown, not yet written: the rest of the canvas does not see each piece
    expect(h.node('t').metadata.content).toBeUndefined();
    await vi.waitFor(() => expect(h.node('t').metadata.content).toBe('从前有座山'));
    expect(h.node('t').metadata.status).toBe('loading');
    end.resolve('从前有座山，山里有座庙');
    await done;
    expect(h.node('t').metadata).toMatchObject({ content: '从前有座山，山里有座庙', status: 'success' });
    expect(liveText('t')).toBeUndefined();
  });

  test('a stop keeps what had streamed in, and the node shows nothing live any more', async () => {
    const h = harness([n('t', 'text', {}, 0, 0)]);
    let say: (t: string) => void = () => undefined;
    const end = deferred<string>();
    h.providers.requestImageQuestion = (_cfg, _msgs, onText, opts) => {
      say = onText;
      opts?.signal?.addEventListener('abort', () => end.reject(new DOMException('stopped', 'AbortError')));
      return end.promise;
    };
    const done = h.run.runNodeGeneration('t', 'text', '讲个故事');
    await vi.waitFor(() => expect(h.node('t').metadata.status).toBe('loading'));
    say('从前有座山');
    h.registry.stop('t');
    await done;
    expect(h.node('t').metadata).toMatchObject({ content: '从前有座山', status: 'idle' });
    expect(liveText('t')).toBeUndefined();
  });
});

describe('several runs at once', () => {
  test('every node generating shows as running until its own run ends, and stops alone', async () => {
    const h = harness([n('a', 'text', {}, 0, 0), n('b', 'text', {}, 0, 600), n('c', 'text', {}, 0, 1200)]);
    const first = deferred<unknown>();
    const second = deferred<unknown>();
    const third = deferred<unknown>();
    h.script(
      () => first.promise,
      () => second.promise,
      () => third.promise,
    );
    const runA = h.run.runNodeGeneration('a', 'text', '写一句');
    const runB = h.run.runNodeGeneration('b', 'text', '再写一句');
    const runC = h.run.runNodeGeneration('c', 'text', '第三句');
    await vi.waitFor(() => expect(h.calls.length).toBe(3));
    // the running node is the last one started; the others still show their own run
    expect(h.running).toBe('c');
    expect([...shownRunning(h.running, h.registry.running())].sort()).toEqual(['a', 'b', 'c']);
    first.resolve(['好']);
    await runA;
    expect([...shownRunning(h.running, h.registry.running())].sort()).toEqual(['b', 'c']);
    // stopping one leaves the other running
    h.registry.stop('b');
    expect([...shownRunning(h.running, h.registry.running())]).toEqual(['c']);
    expect(h.node('b').metadata.status).toBe('idle');
    second.resolve(['晚了']);
    await runB;
    expect(h.node('b').metadata.content).toBeUndefined();
    third.resolve(['完']);
    await runC;
    expect(shownRunning(h.running, h.registry.running()).size).toBe(0);
  });

  test('the registry tells its listener only when the set of running nodes changes', () => {
    const seen: string[][] = [];
    const registry = new RunningRegistry(
      { mark: () => undefined, unmark: () => undefined },
      () => undefined,
      () => undefined,
      (ids) => seen.push([...ids].sort()),
    );
    const a = registry.register('a', 'a');
    const child = registry.register('a-1', 'a', 'a', a);
    const b = registry.register('b', 'b');
    registry.release('a-1', child);
    registry.release('a', a);
    registry.release('b', new AbortController());
    registry.release('b', b);
    expect(seen).toEqual([['a'], ['a', 'b'], ['b'], []]);
  });
});

describe('retry', () => {
  test('an edit whose recorded references are gone ends in 参考图片已丢失，无法继续重试', async () => {
    const h = harness([
      n('img', 'image', { generationType: 'edit', references: ['image:gone'], prompt: '改', status: 'error' }),
    ]);
    await h.run.retryNodeGeneration(h.node('img'));
    expect(h.calls).toEqual([]);
    expect(h.node('img').metadata).toMatchObject({ status: 'error', errorDetails: REFERENCES_LOST });
    expect(h.messages).toEqual([['error', REFERENCES_LOST]]);
  });

  test('a recorded generation is repeated with its settings and count 1', async () => {
    const h = harness([
      n('img', 'image', { generationType: 'generation', size: '16:9', quality: 'high', prompt: '山', count: 2 }),
    ]);
    await h.run.retryNodeGeneration(h.node('img'));
    expect(h.calls.map((x) => [x.kind, x.prompt, x.config.size, x.config.quality, x.config.count])).toEqual([
      ['generation', '山', '16:9', 'high', '1'],
    ]);
    expect(h.node('img').metadata).toMatchObject({ status: 'success', count: 2, generationType: 'generation' });
  });

  test('a failed video is generated again in place, fitted into 420×420 about its centre', async () => {
    const h = harness([n('vid', 'video', { prompt: '海浪', status: 'error', errorDetails: '超时' }, 0, 0, 420, 236)]);
    h.script(() => Promise.resolve({ url: 'https://x/v.mp4' }));
    await h.run.retryNodeGeneration(h.node('vid'));
    expect(h.calls.map((x) => [x.kind, x.prompt])).toEqual([['video', '海浪']]);
    const video = h.node('vid');
    expect(video.metadata).toMatchObject({ status: 'success', storageKey: 'file:v1', prompt: '海浪', seconds: '6' });
    expect(video.metadata.errorDetails).toBeUndefined();
    // 720×1280 fitted into 420×420 is 236.25×420, about the old centre (210, 118)
    expect([video.width, video.height, video.position.x, video.position.y]).toEqual([236.25, 420, 91.875, -92]);
  });
});
