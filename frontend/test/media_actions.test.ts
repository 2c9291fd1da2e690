import { afterEach, describe, expect, test, vi } from 'vitest';
import '../src/canvas';
import { api } from '../src/api/client';
import type { CanvasNode, Connection } from '../src/canvas/types';
import { defaultConfig } from '../src/generation/model_config';
import {
  ASSET_SAVED,
  createMediaActions,
  downloadName,
  MERGE_NOT_SYNCED,
  MERGE_TOO_FEW,
  safeFileName,
  type MediaDeps,
} from '../src/editor/actions/media_actions';

const node = (id: string, type: string, metadata: Record<string, unknown> = {}): CanvasNode => ({
  id,
  type,
  title: id,
  position: { x: 0, y: 0 },
  width: 400,
  height: 300,
  metadata,
});

function harness(nodes: CanvasNode[], connections: Connection[] = []) {
  const s = { nodes, connections, warnings: [] as string[], errors: [] as string[], successes: [] as string[] };
  const assets: Record<string, unknown>[] = [];
  const released: string[] = [];
  const deps: MediaDeps = {
    nodes: () => s.nodes,
    connections: () => s.connections,
    setNodes: (u) => (s.nodes = u(s.nodes)),
    setConnections: (u) => (s.connections = u(s.connections)),
    select: () => undefined,
    openPanel: () => undefined,
    closeContextMenu: () => undefined,
    setRunningNode: () => undefined,
    register: () => new AbortController(),
    release: (t) => void released.push(t),
    messages: {
      success: (t) => void s.successes.push(t),
      warning: (t) => void s.warnings.push(t),
      error: (t) => void s.errors.push(t),
    },
    config: () => defaultConfig(),
    isReady: () => true,
    openConfigDialog: () => undefined,
    projectId: () => 'p1',
    uploadImage: () => Promise.reject(new Error('unused')),
    requestEdit: () => Promise.reject(new Error('unused')),
    storeVideoResult: (r) =>
      Promise.resolve({
        url: r.url,
        storageKey: 'file:merged',
        bytes: 9,
        mimeType: r.mimeType,
        width: 1920,
        height: 1080,
      }),
    fileIdForStorageKey: (k) => Promise.resolve(k.startsWith('file:') ? k.slice(5) : null),
    mediaBlobFor: () => Promise.resolve(new Blob()),
    saveBlobAs: () => Promise.resolve(true),
    addAsset: (a) => (assets.push(a), Promise.resolve('id')),
    copyText: () => Promise.resolve(),
  };
  return { s, assets, released, actions: createMediaActions(deps) };
}

const link = (from: string, to: string): Connection => ({ id: `${from}-${to}`, fromNodeId: from, toNodeId: to });

afterEach(() => vi.restoreAllMocks());

describe('merging videos', () => {
  test('one connected video warns and creates nothing', async () => {
    const h = harness(
      [node('v1', 'video', { content: 'a', storageKey: 'file:a' }), node('m', 'merge')],
      [link('v1', 'm')],
    );
    const concat = vi.spyOn(api, 'concatVideos');
    await h.actions.merge('m');
    expect(h.s.warnings).toEqual([MERGE_TOO_FEW]);
    expect(h.s.nodes).toHaveLength(2);
    expect(concat).not.toHaveBeenCalled();
  });

  test('a video not in the library refuses before any call', async () => {
    const h = harness(
      [
        node('v1', 'video', { content: 'a', storageKey: 'file:a' }),
        node('v2', 'video', { content: 'b', storageKey: 'media:x' }),
        node('m', 'merge'),
      ],
      [link('v1', 'm'), link('v2', 'm')],
    );
    const concat = vi.spyOn(api, 'concatVideos');
    await h.actions.merge('m');
    expect(h.s.errors).toEqual([MERGE_NOT_SYNCED]);
    expect(concat).not.toHaveBeenCalled();
  });

  test('a merging video node takes the result itself, in merge order', async () => {
    const h = harness(
      [
        node('v1', 'video', { content: 'a', storageKey: 'file:a' }),
        node('v2', 'video', { content: 'b', storageKey: 'file:b' }),
        node('t', 'video', { videoFunction: 'merge', mergeOrder: ['v2', 'v1'], errorDetails: 'old' }),
      ],
      [link('v1', 't'), link('v2', 't')],
    );
    const concat = vi.spyOn(api, 'concatVideos').mockResolvedValue({ file: 'file:merged', file_id: 'merged' });
    await h.actions.merge('t');
    expect(concat).toHaveBeenCalledWith(['b', 'a'], '合并视频.mp4', undefined, 'p1');
    expect(h.s.nodes).toHaveLength(3);
    const t = h.s.nodes.find((n) => n.id === 't')!;
    expect(t.metadata).toMatchObject({ status: 'success', storageKey: 'file:merged', mimeType: 'video/mp4' });
    expect(t.metadata.errorDetails).toBeUndefined();
    expect([t.width, t.height]).toEqual([420, 236.25]);
    expect(h.released).toEqual(['t']);
  });

  test('a failed merge leaves the new node in error with the message', async () => {
    const h = harness(
      [
        node('v1', 'video', { content: 'a', storageKey: 'file:a' }),
        node('v2', 'video', { content: 'b', storageKey: 'file:b' }),
        node('m', 'merge'),
      ],
      [link('v1', 'm'), link('v2', 'm')],
    );
    vi.spyOn(api, 'concatVideos').mockRejectedValue(new Error('视频拼接失败'));
    await h.actions.merge('m');
    const made = h.s.nodes.find((n) => n.title === '合并视频')!;
    expect(made.metadata).toMatchObject({ status: 'error', errorDetails: '视频拼接失败' });
    expect(h.s.connections.some((c) => c.fromNodeId === 'm' && c.toNodeId === made.id)).toBe(true);
    expect(h.s.errors).toEqual(['视频拼接失败']);
  });
});

describe('file names', () => {
  test.each([
    ['canvas-image-a/b', 'png', 'canvas-image-a_b.png'],
    ['..\\..\\x:y*?"<>|', 'mp4', '_.._x_y______.mp4'],
    ['  .hidden', 'wav', 'hidden.wav'],
    ['', 'png', 'file.png'],
    ['a\u0001b\u007f', 'png', 'a_b_.png'],
    ['x'.repeat(150), 'png', `${'x'.repeat(100)}.png`],
  ])('%j', (stem, ext, want) => expect(safeFileName(stem, ext)).toBe(want));

  test.each([
    [node('i/1', 'image', { content: 'data:image/jpeg;base64,AA' }), 'canvas-image-i_1.jpeg'],
    [node('v', 'video', { content: 'x' }), 'canvas-video-v.mp4'],
    [node('a', 'audio', { content: 'x', mimeType: 'audio/wav' }), 'canvas-audio-a.wav'],
  ])('download of %#', (n, want) => expect(downloadName(n)).toBe(want));
});

describe('saving as an asset', () => {
  test.each([
    [node('t', 'text', { content: '  ' }), '没有可保存的文本'],
    [node('v', 'video', {}), '没有可保存的视频'],
    [node('i', 'image', {}), '没有可保存的图片'],
  ])('empty %#: %s and nothing stored', async (n, msg) => {
    const h = harness([n]);
    await h.actions.saveAsset(n.id);
    expect(h.s.errors).toEqual([msg]);
    expect(h.assets).toHaveLength(0);
  });

  test('an image keeps its library key and no inline data', async () => {
    const n = node('i', 'image', {
      content: 'blob:x',
      storageKey: 'file:f1',
      prompt: 'p'.repeat(30),
      naturalWidth: 64,
    });
    const h = harness([n]);
    await h.actions.saveAsset('i');
    expect(h.assets[0]).toMatchObject({
      kind: 'image',
      title: 'p'.repeat(24),
      coverUrl: 'blob:x',
      source: 'Canvas',
      data: { dataUrl: '', storageKey: 'file:f1', width: 64, height: 300, mimeType: 'image/png' },
      metadata: { source: 'canvas', nodeId: 'i' },
    });
    expect(h.s.successes).toEqual([ASSET_SAVED]);
  });
});
