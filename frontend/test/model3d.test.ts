import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import {
  NEED_DESCRIPTION,
  NEED_MODEL_FOR_RIG,
  NO_RESULT_FILE,
  POLL_FAILED,
  TOO_MANY_IMAGES,
  mergeMetadata,
  modelReference,
  startGeneration,
  taskOutcome,
  upstreamOf,
} from '../src/canvas/nodes/model3d/generation';
import { chosenModel, inputHint } from '../src/canvas/nodes/model3d/Model3DPanel';
import { model3dList } from '../src/canvas/nodes/model3d/models';
import {
  FIRST_POLL_MS,
  MAX_POLL_FAILURES,
  NEXT_POLL_MS,
  pendingOf,
  startPolling,
} from '../src/canvas/nodes/model3d/poller';
import { MAX_LIVE_VIEWERS, acquireViewerSlot, liveViewerCount } from '../src/canvas/nodes/model3d/viewer_slots';
import type { CanvasNode, NodeMetadata } from '../src/canvas/types';

const n = (id: string, type: string, metadata: NodeMetadata = {}): CanvasNode => ({
  id,
  type,
  title: id,
  position: { x: 0, y: 0 },
  width: 100,
  height: 100,
  metadata,
});

describe('results and requests', () => {
  test.each([
    [{ data: [{ file_id: 'f1', url: 'http://x/a.glb' }] }, 'file:f1'],
    [{ data: [{ url: 'http://x/a.glb' }], url: 'http://x/b' }, 'http://x/a.glb'],
    [{ data: [], video_url: 'http://x/v' }, 'http://x/v'],
    [{ url: 'http://x/u' }, 'http://x/u'],
    [{}, null],
    [null, null],
  ])('result %j names %s', (result, want) => {
    expect(modelReference(result)).toBe(want);
  });

  test('a finished task with a file id gives the file key and its raw URL', () => {
    const m = taskOutcome({ id: 't', status: 'success', result: { data: [{ file_id: 'abc' }] } })!;
    expect(m).toMatchObject({ status: 'success', storageKey: 'file:abc', model3dFormat: 'glb' });
    expect(m.content).toMatch(/\/api\/files\/abc\/raw$/);
    expect(taskOutcome({ status: 'success', result: {} })).toMatchObject({
      status: 'error',
      errorDetails: NO_RESULT_FILE,
    });
    expect(taskOutcome({ status: 'failed' })).toMatchObject({ errorDetails: '3D 模型生成失败' });
    expect(taskOutcome({ status: 'running' })).toBeNull();
  });

  test('upstream images and models in connection order', () => {
    const nodes = [
      n('a', 'image', { storageKey: 'file:1' }),
      n('b', 'image'),
      n('c', 'image', { content: 'x' }),
      n('m', 'model3d', { content: 'u' }),
      n('me', 'model3d'),
    ];
    const conns = ['c', 'b', 'a', 'm', 'me'].map((f, i) => ({ id: `k${i}`, fromNodeId: f, toNodeId: 't' }));
    const up = upstreamOf('t', nodes, conns);
    expect(up.images.map((x) => x.id)).toEqual(['c', 'a']);
    expect(up.models.map((x) => x.id)).toEqual(['m']);
  });

  test.each([
    [{ id: 'rig-1' }, { images: [], models: [] }, '', NEED_MODEL_FOR_RIG],
    [
      { id: 'm1' },
      { images: [1, 2, 3, 4, 5].map((i) => n(`i${i}`, 'image', { storageKey: `file:${i}` })), models: [] },
      '',
      TOO_MANY_IMAGES,
    ],
    [{ id: 'm1' }, { images: [], models: [] }, '   ', NEED_DESCRIPTION],
  ])('%j refuses with %s', async (model, up, text, message) => {
    const create = vi.fn();
    await expect(startGeneration(model, text, up, null, create)).rejects.toThrow(message);
    expect(create).not.toHaveBeenCalled();
  });

  test('a description alone, or images as references', async () => {
    const create = vi.fn(() => Promise.resolve({ id: 'task-1' }));
    const m = await startGeneration({ id: 'm1' }, ' 一只猫 ', { images: [], models: [] }, null, create);
    expect(create).toHaveBeenLastCalledWith(
      expect.objectContaining({ type: 'model3d', model: 'm1', prompt: '一只猫', params: {} }),
    );
    expect(m).toMatchObject({ status: 'loading', model3dTaskId: 'task-1', prompt: ' 一只猫 ' });
    await startGeneration(
      { id: 'm1', mode: 'x' },
      'ignored',
      { images: [n('a', 'image', { storageKey: 'file:7' })], models: [] },
      null,
      create,
    );
    expect(create).toHaveBeenLastCalledWith(expect.objectContaining({ prompt: '', params: { images: ['file:7'] } }));
  });

  test('merging metadata removes fields patched to undefined', () => {
    expect(mergeMetadata({ a: 1, b: 2 }, { b: undefined, c: 3 })).toEqual({ a: 1, c: 3 });
  });

  test.each([
    [false, 0, '没连图片'],
    [false, 1, '图生 3D:用连进来的 1 张图'],
    [false, 3, '多视图:用连进来的 3 张图(按连线顺序:前、左、后、右)'],
    [false, 5, '连了 5 张图,最多 4 张'],
  ])('rig %s with %i images hints %s', (rig, count, want) => {
    const images = Array.from({ length: count }, (_, i) => n(`i${i}`, 'image'));
    expect(inputHint(rig, { images, models: [] })).toContain(want);
  });

  test('the starting model is the node’s own, else the first that does not rig', () => {
    const list = [{ id: 'auto-rig' }, { id: 'a' }, { id: 'b', mode: 'rig' }];
    expect(chosenModel(list, 'b')?.id).toBe('b');
    expect(chosenModel(list, 'gone')?.id).toBe('a');
    expect(chosenModel([{ id: 'x-RIG' }], '')?.id).toBe('x-RIG');
  });
});

describe('shared model list', () => {
  test('one request for panels opened together; an empty answer is asked again', async () => {
    const fetch = vi.fn(() => Promise.resolve({ model3d: [] as { id: string }[] }));
    await Promise.all([model3dList(fetch), model3dList(fetch)]);
    expect(fetch).toHaveBeenCalledTimes(1);
    fetch.mockResolvedValue({ model3d: [{ id: 'm' }] });
    expect(await model3dList(fetch)).toEqual([{ id: 'm' }]);
    expect(await model3dList(fetch)).toEqual([{ id: 'm' }]);
    expect(fetch).toHaveBeenCalledTimes(2);
  });
});

describe('generation poller', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const pending = pendingOf([
    n('a', 'model3d', { status: 'loading', model3dTaskId: 't1' }),
    n('b', 'model3d', { status: 'loading', model3dTaskId: 't2' }),
    n('c', 'model3d', { status: 'success', model3dTaskId: 't3' }),
    n('d', 'image', { status: 'loading', model3dTaskId: 't4' }),
  ]);

  test('first poll after 1.5 s, then 5 s after each; finished tasks fill their nodes', async () => {
    expect(pending.map((p) => p.nodeId)).toEqual(['a', 'b']);
    const answers = [
      [{ id: 't1', status: 'running' }],
      [{ id: 't1', status: 'success', result: { url: 'http://x/m.glb' } }],
      [],
    ];
    const list = vi.fn(() => Promise.resolve(answers.shift() ?? []));
    const patch = vi.fn();
    const stop = startPolling(pending, list, patch);
    await vi.advanceTimersByTimeAsync(FIRST_POLL_MS - 1);
    expect(list).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(list).toHaveBeenCalledTimes(1);
    expect(patch).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(NEXT_POLL_MS);
    expect(patch).toHaveBeenCalledWith('a', expect.objectContaining({ status: 'success', content: 'http://x/m.glb' }));
    stop();
    await vi.advanceTimersByTimeAsync(NEXT_POLL_MS * 3);
    expect(list).toHaveBeenCalledTimes(2);
  });

  test('six failures in a row fail every pending node; a success in between resets the count', async () => {
    let calls = 0;
    const list = vi.fn(() => (++calls === 4 ? Promise.resolve([]) : Promise.reject(new Error('down'))));
    const patch = vi.fn();
    startPolling(pending, list, patch);
    // time enough for more polls than that: the loop stops once nothing waits
    await vi.advanceTimersByTimeAsync(FIRST_POLL_MS + NEXT_POLL_MS * (MAX_POLL_FAILURES + 8));
    // three failures, one success, then six more
    expect(list).toHaveBeenCalledTimes(4 + MAX_POLL_FAILURES);
    expect(patch.mock.calls).toEqual([
      ['a', { status: 'error', errorDetails: POLL_FAILED }],
      ['b', { status: 'error', errorDetails: POLL_FAILED }],
    ]);
  });
});

describe('viewer slots', () => {
  test('at most eight live; a released slot goes to the next in line; a waiting one can leave', () => {
    const granted: number[] = [];
    const releases = Array.from({ length: MAX_LIVE_VIEWERS + 2 }, (_, i) => acquireViewerSlot(() => granted.push(i)));
    expect(granted).toHaveLength(MAX_LIVE_VIEWERS);
    releases[MAX_LIVE_VIEWERS]();
    releases[0]();
    releases[0]();
    expect(granted.at(-1)).toBe(MAX_LIVE_VIEWERS + 1);
    expect(liveViewerCount()).toBe(MAX_LIVE_VIEWERS);
    releases.forEach((r) => r());
    expect(liveViewerCount()).toBe(0);
  });
});
