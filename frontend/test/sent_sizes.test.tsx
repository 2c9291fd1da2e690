// An empty image node's card names the size its run sends when the model needs more pixels than
// the size set on the node (1920x1920 for a model that needs 3686400).
import { act, cleanup, render, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, test } from 'vitest';
import '../src/canvas';
import { NodeLayer } from '../src/canvas/nodes';
import { SIZE_RAISED_TIP } from '../src/canvas/nodes/texts';
import type { CanvasDocument, CanvasNode } from '../src/canvas/types';
import { sentImageSize, useSentImageSizes } from '../src/editor/sent_sizes';
import { useAiConfigStore } from '../src/generation/ai_config_store';
import { configWith } from './settings_fixture';
import { viewHandlers, viewNode } from './node_view_fixture';

afterEach(cleanup);

const BIG = { min_px: 3686400 };

const node = viewNode;

describe('the size an image node sends', () => {
  type Defaults = CanvasDocument['generationDefaults'];
  test.each<[string, Record<string, unknown> | undefined, CanvasNode, Defaults, string | undefined]>([
    ['a set 1024x1024 is raised', BIG, node('i', 'image', { size: '1024x1024' }), undefined, '1920x1920'],
    ['no size of its own: the configured 1:1 is raised', BIG, node('i', 'image'), undefined, '1920x1920'],
    ['a size large enough goes as set', BIG, node('i', 'image', { size: '2048x2048' }), undefined, undefined],
    ['a model without limits', undefined, node('i', 'image', { size: '1024x1024' }), undefined, undefined],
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
      '2560x1440',
    ],
    [
      'a spec without its own size takes the canvas default',
      BIG,
      node('i', 'image', { size: '1024x1024', generation: { prompt: '猫' } }),
      { image: { size: '2048x2048' } },
      undefined,
    ],
  ])('%s', (_what, limits, n, defaults, want) => {
    expect(sentImageSize(configWith('image', limits), n, defaults)).toBe(want);
  });
});

const handlers = viewHandlers;

describe('the empty image card', () => {
  test.each<[string, ReadonlyMap<string, string> | undefined, string, string | null]>([
    ['names the size that is sent, and says why', new Map([['i', '1920x1920']]), '1920 × 1920', SIZE_RAISED_TIP],
    ['names the size set when it goes as set', undefined, '1024 × 1024', null],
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
    expect([...first]).toEqual([['i', '1920x1920']]);

    rerender({ nodes: [{ ...empty, position: { x: 50, y: 80 } }, done] });
    expect(result.current).toBe(first);

    rerender({ nodes: [{ ...empty, metadata: { size: '1280x720' } }, done] });
    expect([...result.current]).toEqual([['i', '2560x1440']]);

    act(() => {
      useAiConfigStore.setState({ config: configWith('image', undefined) });
    });
    expect(result.current.size).toBe(0);
  });
});
