// What the editor does with the node views' reports: the focus and its related set, a batch's
// primary picture, the text node's generate, which panel a node opens, the composer's run
// controls, and the batch stack drawn behind a root.
import { act, cleanup, fireEvent, render, renderHook } from '@testing-library/react';
import { App } from 'antd';
import { afterEach, describe, expect, test, vi } from 'vitest';
import '../src/canvas';
import { canvasPalette } from '../src/canvas/canvas_theme';
import { NodeLayer } from '../src/canvas/nodes';
import { batchMotionOf, stackedOffset } from '../src/canvas/nodes/NodeLayer';
import { stackedCards } from '../src/canvas/nodes/NodeView';
import type { CanvasNode, Connection, NodeMetadata } from '../src/canvas/types';
import {
  ExecutionStrip,
  INHERITED_TEXT,
  MERGE_EMPTY,
  runDisabled,
  settingsView,
  TAILFRAME_NOTE,
  type ComposerExecution,
} from '../src/editor/composer/ExecutionStrip';
import { BlankFlag } from '../src/editor/composer/blank_flag';
import type { EditorApi } from '../src/editor/editor_context';
import {
  COLLAPSE_MS,
  EMPTY_TEXT_NODE,
  relatedTo,
  useNodeViewHandlers,
  textTargets,
  textToImageConfig,
  withBatchPrimary,
} from '../src/editor/node_view_wiring';
import {
  mergeList,
  panelKind,
  withGenerationPrompt,
  withoutParams,
  withParamsPatch,
} from '../src/editor/panel/panel_routing';
import { useAiConfigStore } from '../src/generation/ai_config_store';
import { configWith } from './settings_fixture';
import { viewHandlers, viewNode } from './node_view_fixture';

afterEach(cleanup);

const node = viewNode;
const link = (id: string, fromNodeId: string, toNodeId: string): Connection => ({ id, fromNodeId, toNodeId });

describe('the focus node and what is related to it', () => {
  const lines = [link('ab', 'a', 'b'), link('ca', 'c', 'a'), link('bc', 'b', 'c'), link('cd', 'c', 'd')];
  test.each<[string, string | null, string[], string | null, string[], string[]]>([
    ['the hovered node wins over the selection', 'a', ['c'], 'a', ['a', 'b', 'c'], ['ab', 'ca']],
    ['the only selected node when nothing is hovered', null, ['d'], 'd', ['c', 'd'], ['cd']],
    ['no focus with several selected', null, ['a', 'b'], null, [], []],
    ['no focus with nothing selected', null, [], null, [], []],
  ])('%s', (_what, hovered, selected, focus, nodes, connections) => {
    const r = relatedTo(hovered, new Set(selected), lines);
    expect(r.focus).toBe(focus);
    expect([...r.nodes].sort()).toEqual(nodes);
    expect([...r.connections].sort()).toEqual(connections);
  });
});

describe('a batch child made the primary picture', () => {
  const root = node(
    'r',
    'image',
    { isBatchRoot: true, batchChildIds: ['k1', 'k2'], content: 'blob:old', storageKey: 'file:old', freeResize: true },
    { width: 300, height: 300 },
  );
  const child = (id: string, metadata: NodeMetadata) =>
    node(id, 'image', { batchRootId: 'r', ...metadata }, { width: 400, height: 225 });

  test('the root takes the child picture, its size and its file, and names it primary', () => {
    const list = [
      root,
      child('k1', { content: 'blob:one', storageKey: 'file:1', naturalWidth: 1600, naturalHeight: 900 }),
      child('k2', {}),
    ];
    const out = withBatchPrimary(list, 'k1');
    const r = out.find((n) => n.id === 'r')!;
    expect([r.width, r.height]).toEqual([400, 225]);
    expect(r.metadata).toMatchObject({
      content: 'blob:one',
      storageKey: 'file:1',
      naturalWidth: 1600,
      naturalHeight: 900,
      primaryImageId: 'k1',
      isBatchRoot: true,
    });
    // the child's own "not resized freely" is what the root now shows
    expect(r.metadata?.freeResize).toBeUndefined();
    expect(out[1]).toBe(list[1]);
  });

  test.each<[string, CanvasNode[], string]>([
    ['a child without a picture', [root, child('k2', {})], 'k2'],
    ['a child its root does not list', [root, child('k9', { content: 'blob:x' })], 'k9'],
    ['a child whose root is gone', [child('k1', { content: 'blob:x' })], 'k1'],
  ])('%s changes nothing', (_what, list, id) => {
    expect(withBatchPrimary(list, id)).toBe(list);
  });
});

describe("the text node's generate", () => {
  test('runs the image, video and audio nodes it feeds, in connection order, once each', () => {
    const nodes = [
      node('t', 'text'),
      node('v', 'video'),
      node('i', 'image'),
      node('c', 'config'),
      node('x', 'text'),
      node('a', 'audio'),
    ];
    const lines = [
      link('1', 't', 'v'),
      link('2', 't', 'c'),
      link('3', 't', 'i'),
      link('4', 't', 'x'),
      link('5', 'i', 'a'),
      link('6', 't', 'v'),
    ];
    expect(textTargets('t', nodes, lines)).toEqual(['v', 'i']);
  });

  test('without targets it makes an image config node to its right, fed by it', () => {
    const text = node('t', 'text', { content: '  一只橘猫  ' }, { position: { x: 0, y: 0 }, width: 300, height: 200 });
    const made = textToImageConfig(text, { model: 'c::m', size: '1:1', count: 2 });
    if ('refused' in made) throw new Error(made.refused);
    expect(made.text).toBe('一只橘猫');
    expect(made.config.type).toBe('config');
    expect(made.config.metadata).toMatchObject({ model: 'c::m', size: '1:1', count: 2, prompt: '' });
    expect(made.config.position.x).toBeGreaterThan(300);
    expect(made.config.position.y + made.config.height / 2).toBe(100);
    expect(made.connection).toMatchObject({ fromNodeId: 't', toNodeId: made.config.id });
  });

  test.each([
    ['no content and no prompt', {}],
    ['only blanks', { content: '   ', prompt: ' ' }],
  ])('is refused with %s', (_what, metadata) => {
    expect(textToImageConfig(node('t', 'text', metadata), {})).toEqual({ refused: EMPTY_TEXT_NODE });
  });

  test('falls back to the prompt when there is no content', () => {
    const made = textToImageConfig(node('t', 'text', { prompt: '海边' }), {});
    expect('text' in made && made.text).toBe('海边');
  });
});

describe('which panel a node opens', () => {
  test.each([
    ['image', 'composer'],
    ['text', 'composer'],
    ['video', 'composer'],
    ['audio', 'composer'],
    ['config', 'configComposer'],
    ['merge', 'none'],
    ['group', 'none'],
    ['shot', 'card'],
    ['character', 'card'],
    ['scene', 'card'],
    ['prop', 'card'],
    ['model3d', 'model3d'],
    ['acme-widget', 'prompt'],
  ])('%s → %s', (type, kind) => {
    expect(panelKind(node('n', type))).toBe(kind);
  });
});

describe("the composer's writes on a node", () => {
  const n = node('v', 'video', { generation: { prompt: '旧', paramsOverride: { seconds: '6', size: '9:16' } } });

  test('a parameter patch merges, and a key without a value goes', () => {
    const out = withParamsPatch(n, { seconds: '10', size: undefined, model: 'c::m' });
    expect(out.metadata?.generation).toEqual({ prompt: '旧', paramsOverride: { seconds: '10', model: 'c::m' } });
    expect(n.metadata?.generation?.paramsOverride).toEqual({ seconds: '6', size: '9:16' });
  });

  test('reset removes the override and keeps the prompt; the prompt keeps the override', () => {
    expect(withoutParams(n).metadata?.generation).toEqual({ prompt: '旧' });
    expect(withGenerationPrompt(n, '新').metadata?.generation).toEqual({
      prompt: '新',
      paramsOverride: { seconds: '6', size: '9:16' },
    });
  });

  test('the merge list: named order first, then connection order, only videos with content', () => {
    const nodes = [
      node('m', 'video', { videoFunction: 'merge', mergeOrder: ['c', 'gone', 'a', 'c'] }),
      node('a', 'video', { content: 'blob:a', durationMs: 4200 }, { title: '开场' }),
      node('b', 'video', { content: 'blob:b' }),
      node('c', 'video', { content: 'blob:c' }),
      node('e', 'video', {}),
      node('i', 'image', { content: 'blob:i' }),
    ];
    const lines = ['a', 'b', 'c', 'e', 'i'].map((id) => link(id, id, 'm'));
    expect(mergeList('m', nodes, lines)).toEqual([
      { id: 'c', title: '节点 c', durationMs: undefined },
      { id: 'a', title: '开场', durationMs: 4200 },
      { id: 'b', title: '节点 b', durationMs: undefined },
    ]);
  });
});

describe('the run controls', () => {
  test.each<[string, boolean, 'generate' | 'tailframe', boolean, number, boolean]>([
    ['idle with a prompt', false, 'generate', false, 0, false],
    ['idle, blank, with an input', false, 'generate', true, 1, false],
    ['idle, blank, no inputs', false, 'generate', true, 0, true],
    ['idle on the tail frame', false, 'tailframe', false, 2, true],
    ['running can always stop', true, 'tailframe', true, 0, false],
  ])('%s', (_what, running, fn, blank, inputs, disabled) => {
    expect(runDisabled(running, fn, blank, inputs)).toBe(disabled);
  });

  test('the settings show the node override over the canvas defaults, the model resolved for the mode', () => {
    const config = { ...configWith('video', undefined), reasoningEffort: '' };
    const v = node('v', 'video', { generation: { prompt: '', paramsOverride: { seconds: '10', model: 'nope::x' } } });
    const view = settingsView(config, v, 'video', { video: { mode: 'video', seconds: '5', vscene: 'scene' } });
    expect(view.videoSeconds).toBe('10');
    expect(view.videoScene).toBe('scene');
    expect(view.model).toBe('c::m');
    expect(view.reasoningEffort).toBe('auto');
    const t = node('t', 'text', { generation: { prompt: '' } });
    expect(settingsView({ ...config, reasoningEffort: 'high' }, t, 'text').reasoningEffort).toBe('high');
  });

  function strip(metadata: NodeMetadata, over: Partial<ComposerExecution> = {}, blank = false) {
    useAiConfigStore.setState({ config: configWith('video', undefined) });
    const x: ComposerExecution = {
      node: node('v', 'video', metadata),
      mode: 'video',
      isRunning: false,
      onParamsChange: vi.fn(),
      onResetParams: vi.fn(),
      onGenerate: vi.fn(),
      onStop: vi.fn(),
      onVideoFunctionChange: vi.fn(),
      mergeInputs: [],
      onMergeReorder: vi.fn(),
      ...over,
    };
    const view = render(
      <App>
        <ExecutionStrip execution={x} blank={new BlankFlag(blank)} inputCount={0} />
      </App>,
    );
    return { view, x };
  }

  test('a video on the tail frame shows the note and cannot run; switching sends the function', () => {
    const { view, x } = strip({ videoFunction: 'tailframe' });
    expect(view.container.textContent).toContain(TAILFRAME_NOTE);
    expect(view.getByRole('button', { name: '生成' }).hasAttribute('disabled')).toBe(true);
    fireEvent.click(view.getByText('合并'));
    expect(x.onVideoFunctionChange).toHaveBeenCalledWith('merge');
  });

  test('a merging video shows the merge list instead of the run controls', () => {
    const { view } = strip({ videoFunction: 'merge' });
    expect(view.container.textContent).toContain(MERGE_EMPTY);
    expect(view.queryByRole('button', { name: '生成' })).toBeNull();
    expect(view.getByRole('button', { name: '合并视频' }).hasAttribute('disabled')).toBe(true);
  });

  test('merge rows move up and down and send the new order', () => {
    const onMergeReorder = vi.fn();
    const onMerge = vi.fn();
    const inputs = [
      { id: 'a', title: '开场', durationMs: 4200 },
      { id: 'b', title: '' },
    ];
    const { view } = strip({ videoFunction: 'merge' }, { mergeInputs: inputs, onMergeReorder, onMerge });
    expect(view.container.textContent).toContain('2 段');
    expect(view.container.textContent).toContain('4.2s');
    expect(view.container.textContent).toContain('视频');
    const [up1, up2] = view.getAllByRole('button', { name: '上移' });
    const [down1, down2] = view.getAllByRole('button', { name: '下移' });
    expect([up1.hasAttribute('disabled'), down2.hasAttribute('disabled')]).toEqual([true, true]);
    fireEvent.click(up2);
    expect(onMergeReorder).toHaveBeenLastCalledWith(['b', 'a']);
    fireEvent.click(down1);
    expect(onMergeReorder).toHaveBeenLastCalledWith(['b', 'a']);
    fireEvent.click(view.getByRole('button', { name: '合并视频' }));
    expect(onMerge).toHaveBeenCalled();
  });

  test('overrides are counted and reset; without them the strip says what is inherited', () => {
    const { view, x } = strip({ generation: { prompt: '', paramsOverride: { seconds: '10', size: '1:1' } } });
    expect(view.container.textContent).toContain('已覆盖 2 项画布默认');
    fireEvent.click(view.getByRole('button', { name: '重置为继承' }));
    expect(x.onResetParams).toHaveBeenCalled();
    cleanup();
    expect(strip({ generation: { prompt: '' } }).view.container.textContent).toContain(INHERITED_TEXT);
  });

  test('the run button runs while idle and stops while running', () => {
    const idle = strip({});
    fireEvent.click(idle.view.getByRole('button', { name: '生成' }));
    expect(idle.x.onGenerate).toHaveBeenCalled();
    cleanup();
    const busy = strip({}, { isRunning: true });
    fireEvent.click(busy.view.getByRole('button', { name: '停止生成' }));
    expect(busy.x.onStop).toHaveBeenCalled();
  });
});

const handlers = viewHandlers;

describe('the batch drawn as a stack', () => {
  test.each([
    [1, 0],
    [2, 1],
    [4, 3],
    [6, 5],
    [9, 5],
  ])('%i images stack %i cards', (count, cards) => {
    expect(stackedCards(count, false)).toHaveLength(cards);
  });

  test('the cards step out further while the batch opens', () => {
    expect(stackedCards(3, false)[1]).toEqual({ x: 52, y: 24, turn: 10, scale: 1 });
    expect(stackedCards(3, true)[1]).toEqual({ x: 76, y: 32, turn: 13, scale: 0.98 });
  });

  const kids = ['k1', 'k2', 'k3'];
  const root = (expanded: boolean) =>
    node('r', 'image', { isBatchRoot: true, batchChildIds: kids, content: 'blob:r', imageBatchExpanded: expanded });
  const kid = (id: string, x: number) =>
    node(id, 'image', { batchRootId: 'r', content: `blob:${id}` }, { position: { x, y: 500 } });

  test.each([
    [false, 'folded', '1'],
    [true, 'expanded', '0.34'],
  ])('expanded %s: the stack is %s at opacity %s', (expanded, state, opacity) => {
    const nodes = [root(expanded)];
    const view = render(<NodeLayer nodes={nodes} all={nodes} selection={new Set()} handlers={handlers()} />);
    const stack = view.container.querySelector<HTMLElement>('[data-batch-stack]')!;
    expect(stack.dataset.batchStack).toBe(state);
    const cards = stack.querySelectorAll<HTMLElement>('.node-batch-card');
    expect(cards).toHaveLength(2);
    expect(cards[0].style.opacity).toBe(opacity);
  });

  test('a hovered child with a picture offers "设为主图", which reports the child', () => {
    const h = handlers();
    const nodes = [root(true), kid('k2', 900)];
    const view = render(<NodeLayer nodes={nodes} all={nodes} selection={new Set()} handlers={h} />);
    const el = view.container.querySelector<HTMLElement>('[data-node-id="k2"]')!;
    expect(view.queryByText('设为主图')).toBeNull();
    fireEvent.pointerEnter(el);
    fireEvent.click(view.getByText('设为主图'));
    expect(h.setBatchPrimary).toHaveBeenCalledWith('k2');
    expect(view.container.querySelector('[data-node-id="r"] [data-batch-stack]')?.textContent ?? '').not.toContain(
      '设为主图',
    );
  });

  test('a child moves from its stacked place behind the root', () => {
    const nodes = [root(true), kid('k1', 900), kid('k3', 1300)];
    const byId = new Map(nodes.map((n) => [n.id, n]));
    const k3 = byId.get('k3')!;
    const at = stackedOffset(2);
    expect(batchMotionOf(k3, byId, new Set(), new Set(['r']))).toEqual({
      phase: 'in',
      index: 2,
      dx: 100 + at.x - 1300,
      dy: 100 + at.y - 500,
    });
    expect(batchMotionOf(k3, byId, new Set(['r']), new Set())?.phase).toBe('out');
    expect(batchMotionOf(k3, byId, new Set(), new Set())).toBeUndefined();
    const view = render(
      <NodeLayer nodes={nodes} all={nodes} selection={new Set()} handlers={handlers()} expanding={new Set(['r'])} />,
    );
    const el = view.container.querySelector<HTMLElement>('[data-node-id="k3"]')!;
    expect(el.classList.contains('node-batch-enter')).toBe(true);
    expect(el.style.getPropertyValue('--batch-delay')).toBe('93ms');
  });
});

describe('the related set drawn on the views', () => {
  test('the focus node is highlighted and its neighbours muted; a change renders only those', () => {
    const nodes = [node('a', 'text'), node('b', 'text'), node('c', 'text')];
    const draw = (focus: string | null, related: string[]) => (
      <NodeLayer
        nodes={nodes}
        all={nodes}
        selection={new Set()}
        handlers={handlers()}
        focus={focus}
        related={new Set(related)}
      />
    );
    const view = render(draw('a', ['a', 'b']));
    const border = (id: string) =>
      view.container.querySelector<HTMLElement>(`[data-node-id="${id}"] .node-body`)!.style.borderColor;
    const plain = border('c');
    expect(border('a')).not.toBe(plain);
    expect(border('b')).not.toBe(plain);
    expect(border('a')).not.toBe(border('b'));
    view.rerender(draw(null, []));
    expect([border('a'), border('b')]).toEqual([plain, plain]);
  });

  test.each([
    [
      'entering and leaving',
      [
        ['enter', 0],
        ['leave', 0],
      ],
      [true, false],
      false,
    ],
    // a marquee or a drag crossing the node
    [
      'crossing with a button held',
      [
        ['enter', 1],
        ['move', 1],
        ['leave', 1],
      ],
      [false],
      false,
    ],
    // released over the node: the next move gives it the hover, once
    [
      'a move after a release',
      [
        ['enter', 1],
        ['move', 0],
        ['move', 0],
      ],
      [true],
      true,
    ],
  ] as const)('%s: hover reports and the title', (_what, steps, reports, titled) => {
    const h = handlers();
    const nodes = [node('a', 'text')];
    const view = render(<NodeLayer nodes={nodes} all={nodes} selection={new Set()} handlers={h} />);
    const el = view.container.querySelector<HTMLElement>('[data-node-id="a"]')!;
    for (const [kind, buttons] of steps) {
      if (kind === 'enter') fireEvent.pointerEnter(el, { buttons });
      else if (kind === 'move') fireEvent.pointerMove(el, { buttons });
      else fireEvent.pointerLeave(el, { buttons });
    }
    expect(vi.mocked(h.hover).mock.calls).toEqual(reports.map((on) => ['a', on]));
    expect(!!el.querySelector('[data-node-title]')).toBe(titled);
  });

  test('a carried node keeps its place and moves by its transform until the drop', () => {
    const moved = { ...node('a', 'text'), position: { x: 130, y: 95 } };
    const draw = (from?: Map<string, { x: number; y: number }>) => (
      <NodeLayer nodes={[moved]} all={[moved]} selection={new Set(['a'])} carriedFrom={from} handlers={handlers()} />
    );
    const view = render(draw(new Map([['a', { x: 100, y: 80 }]])));
    const el = view.container.querySelector<HTMLElement>('[data-node-id="a"]')!;
    expect([el.style.left, el.style.top, el.style.transform]).toEqual(['100px', '80px', 'translate(30px, 15px)']);
    view.rerender(draw());
    expect([el.style.left, el.style.top, el.style.transform]).toEqual(['130px', '95px', '']);
  });
});

describe('the handlers on an editor', () => {
  function wired(nodes: CanvasNode[], connections: Connection[] = [], dragging = false) {
    let list = nodes;
    let lines = connections;
    const runs: [string, string, string][] = [];
    const api = {
      mirror: { current: { snapshot: { nodes, connections }, generationDefaults: undefined } },
      setNodes: vi.fn((u: CanvasNode[] | ((l: CanvasNode[]) => CanvasNode[])) => {
        list = typeof u === 'function' ? u(list) : u;
        api.mirror.current.snapshot.nodes = list;
      }),
      setConnections: vi.fn((u: Connection[] | ((l: Connection[]) => Connection[])) => {
        lines = typeof u === 'function' ? u(lines) : u;
      }),
      openPanel: vi.fn(),
      openNodeMenu: vi.fn(),
      retry: vi.fn(),
      runNodeThen: vi.fn((id: string, mode: string, prompt: string) => {
        runs.push([id, mode, prompt]);
        // the run fills the node, as a finished generation does
        api.setNodes((l: CanvasNode[]) =>
          l.map((n) => (n.id === id ? { ...n, metadata: { ...n.metadata, content: 'blob:done' } } : n)),
        );
        return Promise.resolve();
      }),
    } as unknown as EditorApi & { runNodeThen: ReturnType<typeof vi.fn> };
    const hook = renderHook(({ d }) => useNodeViewHandlers(api, canvasPalette.light, d, list), {
      initialProps: { d: dragging },
      wrapper: ({ children }) => <App>{children}</App>,
    });
    return { hook, api, runs, nodes: () => list, connections: () => lines };
  }

  test('the text node runs what it feeds, and each filled result becomes a generation node', async () => {
    const w = wired(
      [node('t', 'text', { content: '猫' }), node('i', 'image', { prompt: '画猫' }), node('v', 'video')],
      [link('1', 't', 'i'), link('2', 't', 'v')],
    );
    act(() => w.hook.result.current.handlers.generate('t'));
    expect(w.runs).toEqual([
      ['i', 'image', '画猫'],
      ['v', 'video', ''],
    ]);
    await vi.waitFor(() => expect(w.nodes().find((n) => n.id === 'v')?.metadata?.generation).toBeDefined());
    expect(w.nodes().find((n) => n.id === 'i')?.metadata?.generation).toEqual({ prompt: '', paramsOverride: {} });
  });

  test.each([
    ['in the plan', true, 0],
    ['outside the plan', false, 1],
  ])('a media node %s: a workflow run from it, else its own run', (_, planned, runs) => {
    const w = wired([node('i', 'image', { prompt: '画猫' }), node('x', 'audio')]);
    const released: string[][] = [];
    const fromPlan: string[] = [];
    Object.assign(w.api, {
      releaseWaits: (ids: string[]) => released.push(ids),
      runFromPlan: (id: string) => (fromPlan.push(id), planned),
    });
    act(() => w.hook.result.current.handlers.generate('i'));
    expect(released).toEqual([['i']]);
    expect(fromPlan).toEqual(['i']);
    expect(w.runs).toHaveLength(runs);
    // a vanished node does nothing after its waits are released
    act(() => w.hook.result.current.handlers.generate('gone'));
    expect(fromPlan).toEqual(['i']);
  });

  test('an empty text node that feeds nothing adds nothing', () => {
    const w = wired([node('t', 'text', { content: ' ' })]);
    act(() => w.hook.result.current.handlers.generate('t'));
    expect(w.nodes()).toHaveLength(1);
    expect(w.connections()).toHaveLength(0);
    expect(w.api.openPanel).not.toHaveBeenCalled();
  });

  test('a text node that feeds nothing gets its config node, selected with its panel open', () => {
    const w = wired([node('t', 'text', { content: '猫' })]);
    act(() => w.hook.result.current.handlers.generate('t'));
    const cfg = w.nodes().find((n) => n.type === 'config')!;
    expect(w.connections()).toEqual([expect.objectContaining({ fromNodeId: 't', toNodeId: cfg.id })]);
    expect(w.api.openPanel).toHaveBeenCalledWith(cfg.id);
    expect(w.api.mirror.current.snapshot.nodes.some((n) => n.id === cfg.id)).toBe(true);
  });

  test('hover follows enter and leave, and a drag leaves it alone', () => {
    const w = wired([node('a', 'text'), node('b', 'text')]);
    const h = () => w.hook.result.current;
    act(() => h().handlers.hover('a', true));
    expect(h().hovered).toBe('a');
    act(() => h().handlers.hover('b', false));
    expect(h().hovered).toBe('a');
    w.hook.rerender({ d: true });
    expect(h().hovered).toBeNull();
    act(() => h().handlers.hover('b', true));
    expect(h().hovered).toBeNull();
  });

  test('the menu opens at the pointer; a text node is edited in place, others are not', () => {
    const w = wired([node('t', 'text'), node('i', 'image')]);
    const e = { preventDefault: vi.fn(), stopPropagation: vi.fn(), clientX: 12, clientY: 34 };
    act(() => w.hook.result.current.handlers.contextMenu('t', e as unknown as React.MouseEvent));
    expect(e.preventDefault).toHaveBeenCalled();
    expect(w.api.openNodeMenu).toHaveBeenCalledWith('t', 12, 34);
    act(() => w.hook.result.current.editText('i'));
    expect(w.hook.result.current.editRequests.size).toBe(0);
    act(() => w.hook.result.current.editText('t'));
    act(() => w.hook.result.current.editText('t'));
    expect(w.hook.result.current.editRequests.get('t')).toBe(2);
    expect(w.api.openPanel).toHaveBeenCalledWith('t');
  });

  test('folding a batch keeps it in the folding set for its motion, then lets it go', () => {
    vi.useFakeTimers();
    try {
      const w = wired([node('r', 'image', { isBatchRoot: true, batchChildIds: ['k'], imageBatchExpanded: true })]);
      act(() => w.hook.result.current.handlers.toggleBatch('r'));
      expect(w.nodes()[0].metadata?.imageBatchExpanded).toBe(false);
      expect(w.hook.result.current.collapsing.has('r')).toBe(true);
      act(() => {
        vi.advanceTimersByTime(COLLAPSE_MS);
      });
      expect(w.hook.result.current.collapsing.has('r')).toBe(false);
      act(() => w.hook.result.current.handlers.toggleBatch('r'));
      expect(w.hook.result.current.expanding.has('r')).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});
