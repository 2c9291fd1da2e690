import { afterEach, describe, expect, test, vi } from 'vitest';
import '../src/canvas';
import { api } from '../src/api/client';
import * as raster from '../src/image_tools/raster';
import type { CanvasNode, Connection } from '../src/canvas/types';
import { defaultConfig } from '../src/generation/model_config';
import { buildAngleLabel, buildAnglePrompt } from '../src/canvas/generation_helpers';
import { createMediaActions } from '../src/editor/actions/media_actions';
import {
  ANGLE_FAILED,
  ASSET_SAVED,
  MERGE_NOT_SYNCED,
  MERGE_TOO_FEW,
  type MediaDeps,
} from '../src/editor/actions/media_common';
import { downloadName } from '../src/editor/actions/media_files';
import { fileNameOf } from '../src/storage/safe_file_name';

const node = (id: string, type: string, metadata: Record<string, unknown> = {}): CanvasNode => ({
  id,
  type,
  title: id,
  position: { x: 0, y: 0 },
  width: 400,
  height: 300,
  metadata,
});

function harness(nodes: CanvasNode[], connections: Connection[] = [], over: Partial<MediaDeps> = {}) {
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
    closePanel: () => undefined,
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
    ...over,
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
  ])('%j', (stem, ext, want) => expect(fileNameOf(stem, ext)).toBe(want));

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

describe('a new camera angle', () => {
  const angle = { horizontalAngle: -30, pitchAngle: 0, cameraDistance: 5, wideAngle: true };
  const source = () => ({
    ...node('pic', 'image', { content: 'data:image/png;base64,AAAA', storageKey: 'file:src', prompt: '原图' }),
    position: { x: 10, y: 20 },
  });
  const stored = {
    url: 'blob:new',
    storageKey: 'file:new',
    bytes: 4,
    mimeType: 'image/png',
    width: 2048,
    height: 1024,
  };

  test('the new node runs the edit call on the picture alone, then takes the stored result', async () => {
    const calls: unknown[][] = [];
    const h = harness([source()], [], {
      requestEdit: (...args) => {
        calls.push(args);
        return Promise.resolve([{ id: 'r1', dataUrl: 'data:image/png;base64,BBBB' }]);
      },
      uploadImage: () => Promise.resolve(stored),
    });
    await h.actions.angle('pic', angle);
    const made = h.s.nodes.find((n) => n.id !== 'pic')!;
    expect(made.title).toBe(buildAngleLabel(angle));
    expect(made.title).toBe('AI 多角度：向左旋转 30 度，水平视角，镜头距离 5.0，广角镜头');
    expect(made.position).toEqual({ x: 10 + 400 + 96, y: 20 });
    const [, prompt, refs, mask] = calls[0];
    expect(prompt).toBe(buildAnglePrompt(angle));
    expect(refs).toEqual([expect.objectContaining({ id: 'pic', storageKey: 'file:src' })]);
    expect(mask).toBeNull();
    expect(made.metadata).toMatchObject({ status: 'success', storageKey: 'file:new', prompt: buildAnglePrompt(angle) });
    // fitted into the default image box, never enlarged
    expect(made.width / made.height).toBeCloseTo(2);
    expect(h.s.connections).toEqual([expect.objectContaining({ fromNodeId: 'pic', toNodeId: made.id })]);
    expect(h.released).toEqual([made.id]);
  });

  test.each([
    ['a failing call', () => Promise.reject(new Error('网关错误')), '网关错误'],
    ['an empty answer', () => Promise.resolve([]), ANGLE_FAILED],
  ])('%s leaves the node in error without a toast', async (_, requestEdit, want) => {
    const h = harness([source()], [], { requestEdit });
    await h.actions.angle('pic', angle);
    const made = h.s.nodes.find((n) => n.id !== 'pic')!;
    expect(made.metadata).toMatchObject({ status: 'error', errorDetails: want });
    expect(h.s.errors).toEqual([]);
  });

  test('a stopped call changes nothing further', async () => {
    let stop = () => undefined as void;
    const h = harness([source()], [], {
      register: () => {
        const c = new AbortController();
        stop = () => c.abort();
        return c;
      },
      requestEdit: () => {
        stop();
        return Promise.reject(new DOMException('stopped', 'AbortError'));
      },
    });
    await h.actions.angle('pic', angle);
    expect(h.s.nodes.find((n) => n.id !== 'pic')!.metadata.status).toBe('loading');
  });

  test('a masked edit sends its mask and toasts a failure besides marking the node', async () => {
    const calls: unknown[][] = [];
    const h = harness([source()], [], {
      requestEdit: (...args) => {
        calls.push(args);
        return Promise.reject(new Error('网关错误'));
      },
    });
    await h.actions.maskEdit('pic', '  把天空改成晚霞  ', 'data:image/png;base64,MASK');
    const [settings, prompt, , mask] = calls[0];
    expect(settings).toMatchObject({ size: 'auto' });
    expect(prompt).toBe('只修改蒙版透明区域，其他区域保持不变。把天空改成晚霞');
    expect(mask).toEqual({
      id: 'pic-mask',
      name: 'mask.png',
      type: 'image/png',
      dataUrl: 'data:image/png;base64,MASK',
    });
    const made = h.s.nodes.find((n) => n.id !== 'pic')!;
    expect(made.title).toBe('把天空改成晚霞');
    expect([made.width, made.height]).toEqual([400, 300]);
    expect(made.metadata).toMatchObject({ status: 'error', errorDetails: '网关错误' });
    expect(h.s.errors).toEqual(['网关错误']);
  });

  test('an unready configuration opens the configuration dialog and adds nothing', async () => {
    const opened = vi.fn();
    const h = harness([source()], [], { isReady: () => false, openConfigDialog: opened });
    await h.actions.angle('pic', angle);
    expect(opened).toHaveBeenCalledOnce();
    expect(h.s.nodes).toHaveLength(1);
  });
});

describe('split result', () => {
  const piece = (row: number, column: number) => ({ row, column, blob: new Blob(['p']), width: 170, height: 120 });

  test('2 x 2 of a 340 x 240 image: four 170 x 120 nodes 16 apart, all selected, the panel cleared', async () => {
    vi.spyOn(raster, 'splitImage').mockResolvedValue([piece(0, 0), piece(0, 1), piece(1, 0), piece(1, 1)]);
    const src = { ...node('img', 'image', { content: 'blob:x', storageKey: 'file:a' }), width: 340, height: 240 };
    const seen = { selected: [] as string[], closed: 0 };
    const { s, actions } = harness([src], [], {
      select: (ids) => (seen.selected = ids),
      closePanel: () => void seen.closed++,
      uploadImage: () =>
        Promise.resolve({
          url: 'blob:p',
          storageKey: 'file:p',
          width: 170,
          height: 120,
          bytes: 1,
          mimeType: 'image/png',
        }),
    });
    await actions.split('img', { rows: 2, columns: 2 } as never);
    const made = s.nodes.filter((n) => n.id !== 'img');
    expect(made.map((n) => [n.position.x, n.position.y, n.width, n.height])).toEqual([
      [436, 0, 170, 120],
      [622, 0, 170, 120],
      [436, 136, 170, 120],
      [622, 136, 170, 120],
    ]);
    expect(s.connections.map((c) => [c.fromNodeId, c.toNodeId])).toEqual(made.map((n) => ['img', n.id]));
    expect(seen.selected).toEqual(made.map((n) => n.id));
    expect(seen.closed).toBe(1);
    expect(s.successes).toEqual(['已切分为 4 个子节点']);
  });

  test('a failed split adds nothing and keeps the panel', async () => {
    vi.spyOn(raster, 'splitImage').mockRejectedValue(new Error('图片过大,无法处理'));
    let closed = 0;
    const { s, actions } = harness([node('img', 'image', { content: 'blob:x' })], [], {
      closePanel: () => void closed++,
    });
    await actions.split('img', { rows: 2, columns: 2 } as never);
    expect(s.nodes.map((n) => n.id)).toEqual(['img']);
    expect(closed).toBe(0);
    expect(s.errors).toEqual(['图片过大,无法处理']);
  });
});

describe('derived pictures beside their source', () => {
  const stored = { url: 'blob:r', storageKey: 'file:r', bytes: 1, mimeType: 'image/png', width: 400, height: 300 };
  const src = () => node('pic', 'image', { content: 'data:image/png;base64,AAAA', storageKey: 'file:src' });
  const box = (n: CanvasNode) => ({ x: n.position.x, y: n.position.y, w: n.width, h: n.height });
  const apart = (a: ReturnType<typeof box>, b: ReturnType<typeof box>) =>
    a.x + a.w + 24 <= b.x || b.x + b.w + 24 <= a.x || a.y + a.h + 24 <= b.y || b.y + b.h + 24 <= a.y;
  const done = () => ({ blob: new Blob(['r']), width: 400, height: 300 });

  // each result, made twice from one picture
  test.each([
    ['crop', (a: ReturnType<typeof createMediaActions>) => a.crop('pic', null)],
    ['upscale', (a: ReturnType<typeof createMediaActions>) => a.upscale('pic', { targetLongEdge: 2048 } as never)],
    ['masked edit', (a: ReturnType<typeof createMediaActions>) => a.maskEdit('pic', '改', 'data:image/png;base64,M')],
    ['split', (a: ReturnType<typeof createMediaActions>) => a.split('pic', { rows: 1, columns: 2 } as never)],
  ])('%s: the second result lands on a free spot, not on the first', async (_what, make) => {
    vi.spyOn(raster, 'cropImage').mockResolvedValue(done());
    vi.spyOn(raster, 'upscaleImage').mockResolvedValue(done());
    vi.spyOn(raster, 'splitImage').mockResolvedValue([
      { row: 0, column: 0, blob: new Blob(['a']), width: 200, height: 300 },
      { row: 0, column: 1, blob: new Blob(['b']), width: 200, height: 300 },
    ] as never);
    const h = harness([src()], [], {
      uploadImage: () => Promise.resolve(stored),
      requestEdit: () => Promise.resolve([{ id: 'r', dataUrl: 'data:image/png;base64,BBBB' }]),
    });
    await make(h.actions);
    const first = h.s.nodes.filter((n) => n.id !== 'pic');
    // nothing in the way: the first lies right of the source, at its top
    expect(Math.min(...first.map((n) => n.position.x))).toBe(400 + 96);
    expect(Math.min(...first.map((n) => n.position.y))).toBe(0);
    await make(h.actions);
    const second = h.s.nodes.filter((n) => n.id !== 'pic' && !first.includes(n));
    expect(second.length).toBe(first.length);
    for (const b of second) {
      for (const a of [src(), ...first]) expect(apart(box(a), box(b))).toBe(true);
      // still beside the source, not far off
      expect(Math.abs(b.position.x - (400 + 96))).toBeLessThan(700);
    }
  });
});

describe('follow-on chains', () => {
  test('a reverse prompt: the text centred right of the picture, its config centred right of the text', () => {
    const img = {
      ...node('pic', 'image', { content: 'data:image/png;base64,AAAA' }),
      position: { x: 100, y: 50 },
    };
    const h = harness([img]);
    h.actions.reversePrompt('pic');
    const text = h.s.nodes.find((n) => n.title === '反推提示词')!;
    const config = h.s.nodes.find((n) => n.title === '反推提示词配置')!;
    const centreY = (n: CanvasNode) => n.position.y + n.height / 2;
    expect(text.position.x).toBe(100 + 400 + 96);
    expect(config.position.x).toBe(text.position.x + text.width + 96);
    expect(centreY(text)).toBe(centreY(img));
    expect(centreY(config)).toBe(centreY(img));
    expect(config.metadata).toMatchObject({ generationMode: 'text', count: 1 });
    expect(h.s.connections.map((c) => [c.fromNodeId, c.toNodeId])).toEqual([
      ['pic', config.id],
      [text.id, config.id],
    ]);
  });
});
