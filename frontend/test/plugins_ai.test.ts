import { afterEach, describe, expect, it, vi } from 'vitest';
import { registerNodeTypes, unregisterNodeSource } from '../src/canvas/node_types';
import type { CanvasNode } from '../src/canvas/types';
import { onPluginDoubleClick } from '../src/canvas/nodes/plugin/PluginContent';
import { useAiConfigStore } from '../src/generation/ai_config_store';
import { defaultConfig, type AiConfig } from '../src/generation/model_config';
import { requestImageQuestion } from '../src/generation/providers';
import { AI_NOT_READY, BAD_AI_ARGUMENT, createPluginAi } from '../src/plugins/plugin_ai';
import { buildNodeToolbarItems, ITEM_PREFIX } from '../src/plugins/plugin_toolbar';
import { readFromFrame, type FromFrame, type NodeEvaluation } from '../src/plugins/protocol';
import { useAgentPanelStore, type CanvasContext } from '../src/stores/agent_panel_store';
import { node } from './workflow_fixture';
import { linkFrame } from '../src/plugins/plugin_frames';
import { handleCall, NOT_OWN_NODE } from '../src/plugins/plugin_calls';

// The page's own text call, held open until the test lets it go or its signal fires.
vi.mock('../src/generation/providers', async (original) => ({
  ...(await original<typeof import('../src/generation/providers')>()),
  requestImageQuestion: vi.fn(),
}));

// The default channel with a key, and one more image model on it.
function readyConfig(): AiConfig {
  const c = defaultConfig();
  const ch = c.channels[0];
  c.channels = [{ ...ch, apiKey: 'sk-test', models: [...ch.models, { name: 'flux-pro', capability: 'image' }] }];
  return c;
}

function fakeDeps(config: AiConfig) {
  const deps = {
    config: () => config,
    openConfigDialog: vi.fn(),
    projectId: () => null,
    requestGeneration: vi.fn((c: Record<string, unknown>) =>
      Promise.resolve(
        Array.from({ length: Number(c.count) }, (_, i) => ({ id: `g${i}`, dataUrl: `http://h/api/files/${i}/raw` })),
      ),
    ),
    requestEdit: vi.fn(() => Promise.resolve([{ id: 'e0', dataUrl: 'data:image/png;base64,RQ==' }])),
    requestImageQuestion: vi.fn((_c: unknown, _m: unknown, onText: (t: string) => void) => {
      onText('半');
      return Promise.resolve('半句');
    }),
    runVideoGeneration: vi.fn(() => Promise.resolve({ url: 'http://h/v.mp4', mimeType: 'video/mp4' })),
    storeVideoResult: vi.fn(() =>
      Promise.resolve({
        url: 'http://h/api/files/v/raw',
        storageKey: 'file:v',
        bytes: 9,
        mimeType: 'video/mp4',
        width: 1280,
        height: 720,
        durationMs: 5000,
      }),
    ),
    toDataUrl: vi.fn((url: string) => Promise.resolve(`data:image/png;base64,${btoa(url)}`)),
  };
  return { deps, ai: createPluginAi(deps) };
}

const card = node('a1', 'a-card');

describe('plugin AI calls', () => {
  it.each([
    ['an image', (ai: ReturnType<typeof fakeDeps>['ai']) => ai.generateImage(card, '猫', {})],
    ['a video', (ai: ReturnType<typeof fakeDeps>['ai']) => ai.generateVideo(card, '海', {})],
    ['a text', (ai: ReturnType<typeof fakeDeps>['ai']) => ai.generateText(card, '好', {})],
  ])('%s without a ready configuration opens the settings and fails before any request', async (_, run) => {
    const { deps, ai } = fakeDeps(defaultConfig());
    await expect(run(ai)).rejects.toThrow(AI_NOT_READY);
    expect(deps.openConfigDialog).toHaveBeenCalledTimes(1);
    for (const f of [deps.requestGeneration, deps.requestEdit, deps.requestImageQuestion, deps.runVideoGeneration])
      expect(f).not.toHaveBeenCalled();
  });

  it('three images without references come from one generation, each as data', async () => {
    const { deps, ai } = fakeDeps(readyConfig());
    const signal = new AbortController().signal;
    const got = await ai.generateImage(card, '猫', { count: 3, model: 'default::flux-pro', size: '16:9' }, { signal });
    expect(got.images).toHaveLength(3);
    for (const src of got.images) expect(src).toMatch(/^data:image\/png;base64,/);
    const [config, prompt, opts] = deps.requestGeneration.mock.calls[0] as unknown as [
      Record<string, unknown>,
      string,
      { signal: AbortSignal },
    ];
    expect([config.count, config.model, config.size, prompt, opts.signal]).toEqual([
      '3',
      'default::flux-pro',
      '16:9',
      '猫',
      signal,
    ]);
    expect(deps.requestEdit).not.toHaveBeenCalled();
  });

  it('references make an edit, numbered as the plugin’s pictures; a model of another kind is not taken', async () => {
    const { deps, ai } = fakeDeps(readyConfig());
    const refs = ['data:image/png;base64,QQ==', 'data:image/jpeg;base64,Qg=='];
    await ai.generateImage(card, '换背景', { references: refs, model: 'default::gpt-5.5' });
    const [config, , sent] = deps.requestEdit.mock.calls[0] as unknown as [Record<string, unknown>, string, unknown];
    expect(sent).toEqual([
      { id: 'plugin-ref-0', name: 'ref-0.png', type: 'image/png', dataUrl: refs[0] },
      { id: 'plugin-ref-1', name: 'ref-1.png', type: 'image/png', dataUrl: refs[1] },
    ]);
    expect([config.model, config.count]).toEqual(['default::gpt-image-2', '1']);
  });

  it.each([
    ['a prompt that is not text', () => [42, {}]],
    ['options that are not an object', () => ['猫', 'big']],
    ['a reference by address', () => ['猫', { references: ['http://127.0.0.1:1/api/files/x/raw'] }]],
    ['a model that is not text', () => ['猫', { model: 7 }]],
  ])('refuses %s before anything is asked', async (_, args) => {
    const { deps, ai } = fakeDeps(readyConfig());
    const [prompt, options] = args();
    await expect(ai.generateImage(card, prompt, options)).rejects.toThrow(BAD_AI_ARGUMENT);
    expect(deps.requestGeneration).not.toHaveBeenCalled();
    expect(deps.requestEdit).not.toHaveBeenCalled();
    expect(deps.openConfigDialog).not.toHaveBeenCalled();
  });

  it('a video takes the seconds and answers with the stored record', async () => {
    const { deps, ai } = fakeDeps(readyConfig());
    const got = await ai.generateVideo(card, '海', { seconds: 5, references: ['data:image/png;base64,QQ=='] });
    const [config, , images, videos, audios] = deps.runVideoGeneration.mock.calls[0] as unknown as [
      Record<string, unknown>,
      string,
      unknown[],
      unknown[],
      unknown[],
    ];
    expect([config.videoSeconds, config.model, images.length, videos, audios]).toEqual([
      '5',
      'default::grok-imagine-video',
      1,
      [],
      [],
    ]);
    expect(got).toEqual({
      url: 'http://h/api/files/v/raw',
      mimeType: 'video/mp4',
      width: 1280,
      height: 720,
      durationMs: 5000,
    });
  });

  it('a text puts the system message first and streams what has come', async () => {
    const { deps, ai } = fakeDeps(readyConfig());
    const seen: string[] = [];
    const got = await ai.generateText(card, '好', { system: '简短' }, { onDelta: (t) => seen.push(t) });
    expect(got).toEqual({ text: '半句' });
    expect(seen).toEqual(['半']);
    expect(deps.requestImageQuestion.mock.calls[0][1]).toEqual([
      { role: 'system', content: '简短' },
      { role: 'user', content: '好' },
    ]);
  });

  it('lists the configured models of a kind with their labels and names the default', () => {
    const { ai } = fakeDeps(readyConfig());
    expect(ai.listModels('image')).toEqual([
      { value: 'default::gpt-image-2', label: 'gpt-image-2（默认渠道）' },
      { value: 'default::flux-pro', label: 'flux-pro（默认渠道）' },
    ]);
    expect(ai.defaultModel('text')).toBe('default::gpt-5.5');
    expect(() => ai.listModels('music')).toThrow(BAD_AI_ARGUMENT);
  });
});

describe('plugin AI calls through the frame messages', () => {
  afterEach(() => {
    unregisterNodeSource('alpha');
    unregisterNodeSource('beta');
    useAgentPanelStore.setState({ canvasContext: null });
    useAiConfigStore.setState({ config: defaultConfig() });
    vi.mocked(requestImageQuestion).mockReset();
  });

  function canvasWith(list: CanvasNode[]) {
    for (const [type, source] of [
      ['a-card', 'alpha'],
      ['b-card', 'beta'],
    ])
      registerNodeTypes([{ type, title: type, defaultSize: { width: 1, height: 1 }, defaultMetadata: {} }], source);
    useAgentPanelStore.setState({
      canvasContext: {
        snapshot: { projectId: 'c', title: 't', nodes: list, connections: [], selectedNodeIds: [], viewport: {} },
      } as unknown as CanvasContext,
    });
  }

  const call = (op: Extract<FromFrame, { t: 'call' }>['op'], args: unknown[], nodeId?: string) =>
    ({ t: 'call', id: 1, op, args, nodeId }) as Extract<FromFrame, { t: 'call' }>;

  it.each([
    ['another plugin’s node', 'b1'],
    ['a built-in node', 't1'],
  ])('a hidden frame may not generate for %s', async (_, nodeId) => {
    canvasWith([node('a1', 'a-card'), node('b1', 'b-card'), node('t1', 'text')]);
    useAiConfigStore.setState({ config: readyConfig() });
    await expect(handleCall({ pluginId: 'alpha' }, call('aiGenerateText', ['好', {}], nodeId))).rejects.toThrow(
      NOT_OWN_NODE,
    );
    expect(requestImageQuestion).not.toHaveBeenCalled();
  });

  // A frame's window as the page sees it: what the page posts to it is kept.
  function frameWindow() {
    const got: unknown[] = [];
    return { got, win: { postMessage: (m: unknown) => got.push(m) } as unknown as Window };
  }
  const fromFrame = (win: Window, data: unknown) =>
    window.dispatchEvent(new MessageEvent('message', { data, source: win as unknown as MessageEventSource }));

  it('streams text into the frame, and an abort from that frame, not another, cancels the request', async () => {
    canvasWith([node('a1', 'a-card')]);
    useAiConfigStore.setState({ config: readyConfig() });
    let signal: AbortSignal | undefined;
    vi.mocked(requestImageQuestion).mockImplementation((_c, _m, onText, opts) => {
      signal = opts?.signal;
      onText('一半');
      return new Promise((_, reject) => signal?.addEventListener('abort', () => reject(new Error('请求已取消'))));
    });
    const own = frameWindow();
    const other = frameWindow();
    const unlink = linkFrame(own.win, { pluginId: 'alpha', nodeId: 'a1', onMessage: () => undefined });
    const unlinkOther = linkFrame(other.win, { pluginId: 'alpha', nodeId: 'a1', onMessage: () => undefined });
    try {
      fromFrame(own.win, { t: 'call', id: 7, op: 'aiGenerateText', args: ['好', {}] });
      await vi.waitFor(() => expect(own.got).toContainEqual({ t: 'delta', id: 7, text: '一半' }));
      fromFrame(other.win, { t: 'abort', id: 7 });
      expect(signal?.aborted).toBe(false);
      fromFrame(own.win, { t: 'abort', id: 7 });
      expect(signal?.aborted).toBe(true);
      await vi.waitFor(() => expect(own.got).toContainEqual({ t: 'reply', id: 7, ok: false, value: '请求已取消' }));
      expect(other.got).toEqual([]);
    } finally {
      unlink();
      unlinkOther();
    }
  });

  it('a frame that goes away cancels its running calls', async () => {
    canvasWith([node('a1', 'a-card')]);
    useAiConfigStore.setState({ config: readyConfig() });
    let signal: AbortSignal | undefined;
    vi.mocked(requestImageQuestion).mockImplementation((_c, _m, _onText, opts) => {
      signal = opts?.signal;
      return new Promise(() => undefined);
    });
    const own = frameWindow();
    const unlink = linkFrame(own.win, { pluginId: 'alpha', nodeId: 'a1', onMessage: () => undefined });
    fromFrame(own.win, { t: 'call', id: 3, op: 'aiGenerateText', args: ['好'] });
    await vi.waitFor(() => expect(signal).toBeDefined());
    unlink();
    expect(signal?.aborted).toBe(true);
  });

  it.each([
    [{ t: 'call', id: 1, op: 'aiSecrets', args: [] }, null],
    [{ t: 'abort', id: 'x' }, null],
    [
      { t: 'abort', id: 4 },
      { t: 'abort', id: 4 },
    ],
    [
      { t: 'dblclicked', id: 2, handled: 'yes' },
      { t: 'dblclicked', id: 2, handled: false },
    ],
  ])('reads %j from a frame as %j', (data, want) => {
    expect(readFromFrame(data)).toEqual(want);
  });
});

describe('plugin toolbar items', () => {
  afterEach(() => unregisterNodeSource('alpha'));

  function register(extra: Record<string, unknown>) {
    registerNodeTypes(
      [{ type: 'a-card', title: 'a', defaultSize: { width: 1, height: 1 }, defaultMetadata: {}, ...extra }],
      'alpha',
    );
  }
  const evaluation = (over: Partial<NodeEvaluation> = {}): NodeEvaluation => ({
    nodeId: 'a1',
    toolbar: [{ id: 'stamp', label: '盖章', title: '给节点盖章', icon: '★', active: true }],
    ...over,
  });

  const filled = { content: 'data:image/png;base64,QQ==' };

  it.each([
    [
      'movable',
      filled,
      {
        label: '交互',
        icon: '🖐',
        tooltip: '当前:可移动。点击切到「交互」——可操作节点内容(如转动全景)',
        active: false,
      },
    ],
    [
      'interactive',
      { ...filled, interactive: true },
      { label: '移动', icon: '✋', tooltip: '当前:交互中。点击切回「移动」——拖动可移动节点', active: true },
    ],
  ])('the switch comes first while %s', (_, metadata, want) => {
    register({ interactionToggle: true });
    const items = buildNodeToolbarItems(node('a1', 'a-card', metadata), evaluation());
    expect(items.map((i) => i.id)).toEqual(['node-interaction-toggle', ITEM_PREFIX + 'stamp']);
    expect(items[0]).toMatchObject(want);
    expect(items[1]).toMatchObject({ label: '盖章', tooltip: '给节点盖章', icon: '★', active: true });
  });

  it.each([
    ['forced', { interactionToggle: true }, filled, { forceInteractive: true }],
    ['the node is empty', { interactionToggle: true }, { content: '' }, {}],
    ['the type has no switch', {}, filled, {}],
  ])('no switch when %s', (_, def, metadata, over) => {
    register(def);
    const items = buildNodeToolbarItems(node('a1', 'a-card', metadata), evaluation(over));
    expect(items.map((i) => i.id)).toEqual([ITEM_PREFIX + 'stamp']);
  });

  it('a built-in node gets no plugin items', () => {
    expect(buildNodeToolbarItems(node('t1', 'text'), evaluation())).toEqual([]);
  });
});

describe('double clicks on plugin nodes', () => {
  // The node's content inside the canvas: a listener above it sees what reaches the canvas.
  function setup() {
    const canvas = document.createElement('div');
    const content = document.createElement('div');
    canvas.appendChild(content);
    document.body.appendChild(canvas);
    const reached: Event[] = [];
    canvas.addEventListener('dblclick', (e) => reached.push(e));
    const fire = (hook: () => Promise<boolean> | boolean) => {
      let stopped = false;
      const nativeEvent = new MouseEvent('dblclick', { clientX: 5, clientY: 6 });
      onPluginDoubleClick(node('a1', 'a-card'), hook, {
        nativeEvent,
        currentTarget: content,
        clientX: 5,
        clientY: 6,
        stopPropagation: () => (stopped = true),
      } as unknown as React.MouseEvent<HTMLElement>);
      return () => stopped;
    };
    return { canvas, content, reached, fire };
  }

  it.each([
    ['handled', true, 0],
    ['not handled', false, 1],
  ])('%s: the event stops at the node and only an unhandled one goes on', async (_, answer, goesOn) => {
    const { canvas, content, reached, fire } = setup();
    const hook = vi.fn(() => Promise.resolve(answer));
    const stopped = fire(hook);
    expect(stopped()).toBe(true);
    await vi.waitFor(() => expect(hook).toHaveBeenCalled());
    await Promise.resolve();
    await Promise.resolve();
    expect(reached).toHaveLength(goesOn);
    if (goesOn) expect((reached[0] as MouseEvent).clientX).toBe(5);
    // the copy that went on is not asked about again
    if (goesOn)
      onPluginDoubleClick(node('a1', 'a-card'), hook, {
        nativeEvent: reached[0],
        currentTarget: content,
        stopPropagation: () => undefined,
      } as unknown as React.MouseEvent<HTMLElement>);
    expect(hook).toHaveBeenCalledTimes(1);
    canvas.remove();
  });
});
