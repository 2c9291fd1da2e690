// An empty image node's card names the size its run sends when the model needs more pixels than
// the size set on the node (1920x1920 for a model that needs 3686400).
import { act, cleanup, render, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import '../src/canvas';
import { NodeLayer } from '../src/canvas/nodes';
import type { SentSize } from '../src/canvas/nodes/image/ImageView';
import { SIZE_RAISED_TIP } from '../src/canvas/nodes/texts';
import type { CanvasDocument, CanvasNode } from '../src/canvas/types';
import { createNodeRun } from '../src/editor/node_run';
import { runProviders } from '../src/editor/run_wiring';
import { RunningRegistry } from '../src/editor/running_registry';
import { sentImageSize, useSentImageSizes } from '../src/editor/sent_sizes';
import { useAiConfigStore } from '../src/generation/ai_config_store';
import { isAiConfigReady, type AiConfig } from '../src/generation/model_config';
import { configWith } from './settings_fixture';
import { viewHandlers, viewNode } from './node_view_fixture';
import { TINY_PNG } from './service_fixtures';

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const BIG = { min_px: 3686400 };

const node = viewNode;
const raised = (size: string): SentSize => ({ size, raised: true });
const asSet = (size: string): SentSize => ({ size, raised: false });

describe('the size an image node sends', () => {
  type Defaults = CanvasDocument['generationDefaults'];
  test.each<[string, Record<string, unknown> | undefined, CanvasNode, Defaults, SentSize | undefined]>([
    ['a set 1024x1024 is raised', BIG, node('i', 'image', { size: '1024x1024' }), undefined, raised('1920x1920')],
    ['no size of its own: the configured 1:1 is raised', BIG, node('i', 'image'), undefined, raised('1920x1920')],
    ['a size large enough goes as set', BIG, node('i', 'image', { size: '2048x2048' }), undefined, asSet('2048x2048')],
    ['a model without limits', undefined, node('i', 'image', { size: '1024x1024' }), undefined, asSet('1024x1024')],
    ['a ratio of its own, in pixels', undefined, node('i', 'image', { size: '16:9' }), undefined, asSet('1824x1024')],
    ['"auto" sends no size', undefined, node('i', 'image', { size: 'auto' }), undefined, undefined],
    ['"auto" under a least pixel count', BIG, node('i', 'image', { size: 'auto' }), undefined, raised('1920x1920')],
    ['a size a run refuses', undefined, node('i', 'image', { size: '100x100' }), undefined, undefined],
    [
      'a node with its picture',
      BIG,
      node('i', 'image', { content: 'blob:x', size: '1024x1024' }),
      undefined,
      undefined,
    ],
    ['a video node', BIG, node('v', 'video', { size: '1024x1024' }), undefined, undefined],
    [
      'a generation spec over the canvas defaults',
      BIG,
      node('i', 'image', { size: '4096x4096', generation: { prompt: '猫', paramsOverride: { size: '1280x720' } } }),
      { image: { size: '2048x2048' } },
      raised('2560x1440'),
    ],
    [
      'a spec without its own size takes the canvas default',
      BIG,
      node('i', 'image', { size: '1024x1024', generation: { prompt: '猫' } }),
      { image: { size: '2048x2048' } },
      asSet('2048x2048'),
    ],
  ])('%s', (_what, limits, n, defaults, want) => {
    expect(sentImageSize(configWith('image', limits), n, defaults)).toEqual(want);
  });
});

const handlers = viewHandlers;

describe('the empty image card', () => {
  test.each<[string, ReadonlyMap<string, SentSize> | undefined, string, string | null]>([
    [
      'names the size that is sent, and says why',
      new Map([['i', raised('1920x1920')]]),
      '1920 × 1920',
      SIZE_RAISED_TIP,
    ],
    ['names the size sent when it goes as set', new Map([['i', asSet('1536x1024')]]), '1536 × 1024', null],
    ['names its own size when none is known to be sent', undefined, '1024 × 1024', null],
  ])('%s', (_what, sentSizes, shown, tip) => {
    const nodes = [node('i', 'image', { size: '1024x1024' })];
    const view = render(
      <NodeLayer nodes={nodes} all={nodes} selection={new Set()} handlers={handlers()} sentSizes={sentSizes} />,
    );
    const size = view.container.querySelector('.node-size')!;
    expect(size.textContent).toBe(shown);
    expect(size.getAttribute('title')).toBe(tip);
  });
});

describe('the editor hands the sent sizes to the views', () => {
  test('a move keeps the map; another model or size changes it', () => {
    useAiConfigStore.setState({ config: configWith('image', BIG) });
    const empty = node('i', 'image', { size: '1024x1024' });
    const done = node('d', 'image', { size: '1024x1024', content: 'blob:x' });
    const { result, rerender } = renderHook(({ nodes }) => useSentImageSizes(nodes, undefined), {
      initialProps: { nodes: [empty, done] },
    });
    const first = result.current;
    expect([...first]).toEqual([['i', raised('1920x1920')]]);

    rerender({ nodes: [{ ...empty, position: { x: 50, y: 80 } }, done] });
    expect(result.current).toBe(first);

    rerender({ nodes: [{ ...empty, metadata: { size: '1280x720' } }, done] });
    expect([...result.current]).toEqual([['i', raised('2560x1440')]]);

    act(() => {
      useAiConfigStore.setState({ config: configWith('image', undefined) });
    });
    expect([...result.current]).toEqual([['i', asSet('1280x720')]]);

    rerender({ nodes: [{ ...empty, metadata: { size: 'auto' } }, done] });
    expect(result.current.size).toBe(0);
  });
});

// The card as the editor draws it, and the size the node's run puts in its request.
describe('an empty image card names the size its run sends', () => {
  // The configured default of the generation settings, or none of its own (the built-in 1:1).
  const configured = (size: string, extra: Partial<AiConfig> = {}) =>
    configWith('image', undefined, { size, ...extra });

  function shownSize(n: CanvasNode) {
    const nodes = [n];
    function Card() {
      const sent = useSentImageSizes(nodes, undefined);
      return <NodeLayer nodes={nodes} all={nodes} selection={new Set()} handlers={handlers()} sentSizes={sent} />;
    }
    return render(<Card />).container.querySelector('.node-size')!.textContent;
  }

  // Runs the node through the editor's providers; the request's body is caught before it leaves.
  async function sentSize(config: AiConfig, n: CanvasNode): Promise<unknown> {
    const bodies: Record<string, unknown>[] = [];
    vi.stubGlobal(
      'fetch',
      vi.fn((url: string, init?: RequestInit) => {
        if (!String(url).endsWith('/images/generations')) return Promise.reject(new Error(`unexpected ${url}`));
        bodies.push(JSON.parse(init?.body as string) as Record<string, unknown>);
        const answer = { data: [{ b64_json: TINY_PNG.slice(TINY_PNG.indexOf(',') + 1) }] };
        return Promise.resolve(Response.json(answer));
      }),
    );
    const state = { nodes: [n] };
    const errors: string[] = [];
    const registry = new RunningRegistry(
      { mark: () => undefined, unmark: () => undefined },
      (update) => (state.nodes = update(state.nodes)),
      () => undefined,
    );
    const run = createNodeRun({
      nodes: () => state.nodes,
      connections: () => [],
      setNodes: (u) => (state.nodes = u(state.nodes)),
      setConnections: () => undefined,
      select: () => undefined,
      clearSelectedConnection: () => undefined,
      openPanel: () => undefined,
      setRunningNode: () => undefined,
      clearRunningNode: () => undefined,
      registry,
      releaseWaits: () => undefined,
      messages: {
        info: () => undefined,
        warning: () => undefined,
        error: (t) => errors.push(t),
        success: () => undefined,
      },
      config: () => config,
      isReady: isAiConfigReady,
      openConfigDialog: () => errors.push('not ready'),
      generationDefaults: () => undefined,
      providers: runProviders(() => null),
      uploadImage: () =>
        Promise.resolve({ url: 'blob:r', storageKey: 'file:r', width: 1, height: 1, bytes: 1, mimeType: 'image/png' }),
      hydrate: (ctx) => Promise.resolve(ctx),
    });
    await run.runNodeGeneration(n.id, 'image', '一只猫');
    expect(errors).toEqual([]);
    expect(bodies).toHaveLength(1);
    return bodies[0].size;
  }

  test.each<[string, AiConfig, CanvasNode, string]>([
    ['a node with its own size', configured('1536x1024'), node('i', 'image', { size: '1280x720' }), '1280 × 720'],
    ['a node with its own ratio', configured('1536x1024'), node('i', 'image', { size: '16:9' }), '1824 × 1024'],
    ['a node without, under a configured 1536x1024', configured('1536x1024'), node('i', 'image'), '1536 × 1024'],
    [
      'a node without, under a configured 1:1 at high quality',
      configured('1:1', { quality: 'high' }),
      node('i', 'image'),
      '2880 × 2880',
    ],
    ['a node without, under no configured size', configured(''), node('i', 'image'), '1024 × 1024'],
    [
      'a node without, under the settings as they come',
      configWith('image', undefined),
      node('i', 'image'),
      '1024 × 1024',
    ],
  ])('%s', async (_what, config, n, shown) => {
    useAiConfigStore.setState({ config });
    expect(shownSize(n)).toBe(shown);
    expect(String(await sentSize(config, n)).replace('x', ' × ')).toBe(shown);
  });
});
