import { describe, expect, test } from 'vitest';
import {
  allNodeTypes,
  connectionFor,
  upstreamNodes,
  drawnViewport,
  emptyDocument,
  handConnectionId,
  hasNodeType,
  indexedNodeId,
  isBuiltinNodeType,
  isDrawableNode,
  migrateDocument,
  newNodeId,
  nodeBox,
  nodeTypeDefaults,
  nodeTypeSource,
  nodeTypeVersion,
  openDocument,
  pastedConnectionId,
  randomBase36,
  randomId,
  registerNodeTypes,
  unregisterNodeSource,
  type CanvasDocument,
  type CanvasNode,
} from '../src/canvas';
import {
  applyNodeSettings,
  buildAngleLabel,
  createNode,
  findRetrySourceNode,
  getGenerationCount,
  resetInterruptedGeneration,
  runStateBadgeValue,
} from '../src/canvas/generation_helpers';

function node(id: string, type: string, extra: Partial<CanvasNode> = {}): CanvasNode {
  return { id, type, title: id, position: { x: 0, y: 0 }, width: 100, height: 100, metadata: {}, ...extra };
}

describe('id forms', () => {
  test.each([
    ['canvas and template id', () => randomId(), /^[A-Za-z0-9_-]{21}$/],
    ['node of createNode', () => newNodeId('image', 1700000000000), /^image-1700000000000-[0-9a-z]{5}$/],
    ['pasted or batch node', () => indexedNodeId('text', 3, 1700000000000), /^text-1700000000000-3-[0-9a-z]{5}$/],
    ['connection drawn by hand', () => handConnectionId(1700000000000), /^conn-1700000000000$/],
    ['pasted connection', () => pastedConnectionId(2, 1700000000000), /^conn-1700000000000-2-[0-9a-z]{5}$/],
  ])('%s', (_name, make, form) => {
    expect(make()).toMatch(form);
  });

  test('random parts differ between calls of the same millisecond', () => {
    const ids = new Set(Array.from({ length: 200 }, () => indexedNodeId('image', 0, 1)));
    expect(ids.size).toBe(200);
    expect(new Set(Array.from({ length: 200 }, () => randomBase36())).size).toBeGreaterThan(190);
  });
});

describe('node-type registry', () => {
  test('twelve built-in types with their defaults', () => {
    const types = allNodeTypes().map((d) => d.type);
    for (const t of [
      'image',
      'text',
      'config',
      'video',
      'audio',
      'group',
      'merge',
      'shot',
      'character',
      'scene',
      'prop',
      'model3d',
    ])
      expect(types).toContain(t);
    expect(nodeTypeDefaults('video')).toMatchObject({ width: 420, height: 236, title: '视频' });
    expect(nodeTypeDefaults('shot').metadata).toEqual({
      status: 'idle',
      shotNumber: 1,
      shotType: '中景',
      shotScene: '内景',
    });
    expect(nodeTypeDefaults('nope')).toEqual({ width: 340, height: 240, title: '节点', metadata: {} });
  });

  test('plugin types join and leave by source, and the version moves', () => {
    const before = nodeTypeVersion();
    registerNodeTypes(
      [{ type: 'sticker', title: '贴纸', defaultSize: { width: 50, height: 60 }, defaultMetadata: { content: '' } }],
      'plug-a',
    );
    expect(nodeTypeVersion()).toBe(before + 1);
    expect(hasNodeType('sticker')).toBe(true);
    expect(nodeTypeSource('sticker')).toBe('plug-a');
    expect(isBuiltinNodeType('sticker')).toBe(false);
    expect(nodeTypeSource('image')).toBe('builtin');
    unregisterNodeSource('plug-a');
    expect(hasNodeType('sticker')).toBe(false);
    expect(hasNodeType('image')).toBe(true);
    expect(nodeTypeVersion()).toBe(before + 2);
  });

  test('resources offered downstream', () => {
    const def = (t: string) => allNodeTypes().find((d) => d.type === t)!;
    expect(def('text').resource!(node('t', 'text', { metadata: { content: '', prompt: 'p' } }))).toEqual({
      kind: 'text',
      text: 'p',
    });
    expect(def('text').resource!(node('t', 'text'))).toBeUndefined();
    expect(def('image').resource!(node('i', 'image', { metadata: { content: 'u' } }))).toEqual({
      kind: 'image',
      url: 'u',
    });
    expect(def('image').keepAspectRatio!(node('i', 'image', { metadata: { freeResize: true } }))).toBe(false);
    expect(def('video').keepAspectRatio!(node('v', 'video'))).toBe(true);
    expect(def('config').hasSourceHandle).toBe(false);
  });
});

describe('connectionFor', () => {
  const nodes = [
    node('img', 'image'),
    node('img2', 'image', { metadata: { groupId: 'g1' } }),
    node('cfg', 'config'),
    node('cfg2', 'config'),
    node('shot', 'shot'),
    node('char', 'character'),
    node('g1', 'group'),
    node('g2', 'group'),
    node('txt', 'text'),
  ];
  test.each([
    ['missing end', 'img', 'gone', 'source', undefined],
    ['same node', 'img', 'img', 'source', undefined],
    ['two groups', 'g1', 'g2', 'source', undefined],
    ['group onto its member', 'g1', 'img2', 'source', undefined],
    ['member onto its group', 'img2', 'g1', 'source', undefined],
    ['member onto another group', 'img2', 'g2', 'source', ['g2', 'img2']],
    ['group onto a node', 'g2', 'img', 'source', ['g2', 'img']],
    ['shot onto a character', 'shot', 'char', 'source', ['char', 'shot']],
    ['character onto a shot', 'char', 'shot', 'target', ['char', 'shot']],
    ['two config nodes', 'cfg', 'cfg2', 'source', undefined],
    ['onto a config node', 'img', 'cfg', 'source', ['img', 'cfg']],
    ['config input port onto an image', 'cfg', 'img', 'target', ['img', 'cfg']],
    ['config output onto an image', 'cfg', 'img', 'source', ['cfg', 'img']],
    ['any other pair', 'txt', 'img', 'target', ['txt', 'img']],
  ] as const)('%s', (_name, a, b, handle, want) => {
    const got = connectionFor(a, b, nodes, handle);
    expect(got).toEqual(want ? { fromNodeId: want[0], toNodeId: want[1] } : undefined);
  });
});

describe('createNode and applyNodeSettings', () => {
  test.each([
    ['video', { x: 500, y: 300 }, { x: 290, y: 182 }, 420, 236, '视频'],
    ['image', { x: 0, y: 0 }, { x: -170, y: -120 }, 340, 240, '图片'],
    ['unknown-type', { x: 170, y: 120 }, { x: 0, y: 0 }, 340, 240, '节点'],
  ])('%s at %o', (type, centre, position, width, height, title) => {
    const n = createNode(type, centre, { prompt: 'x' });
    expect(n).toMatchObject({ type, position, width, height, title });
    expect(n.metadata.prompt).toBe('x');
    expect(n.id).toMatch(new RegExp(`^${type}-\\d+-[0-9a-z]{5}$`));
  });

  test('given metadata overlays the defaults, which are not shared between nodes', () => {
    const a = createNode('text', { x: 0, y: 0 }, { fontSize: 20 });
    const b = createNode('text', { x: 0, y: 0 });
    expect(a.metadata).toEqual({ content: '', status: 'idle', fontSize: 20 });
    expect(b.metadata.fontSize).toBe(14);
  });

  const empty = node('i', 'image', { position: { x: 0, y: 0 }, width: 340, height: 240 });
  test.each([
    ['16:9 on an empty image', empty, '16:9', 340, 191.25],
    ['1:8 falls back to the box', empty, '1:8', 340, 240],
    ['9:16 fits the height', empty, '9:16', 135, 240],
    ['1024x1024', empty, '1024x1024', 240, 240],
    ['no ratio at the start', empty, 'auto', 340, 240],
    ['image with content keeps its size', { ...empty, metadata: { content: 'u' } }, '16:9', 340, 240],
    ['text node keeps its size', { ...empty, type: 'text' }, '16:9', 340, 240],
    ['video box', { ...empty, type: 'video', width: 420, height: 236 }, '1:1', 236, 236],
  ])('%s', (_name, start, size, width, height) => {
    const got = applyNodeSettings(start, { size, quality: 'high' });
    expect(got.metadata).toMatchObject({ size, quality: 'high' });
    expect([got.width, got.height]).toEqual([width, height]);
    const cx = start.position.x + start.width / 2;
    const cy = start.position.y + start.height / 2;
    expect([got.position.x + got.width / 2, got.position.y + got.height / 2]).toEqual([cx, cy]);
  });
});

describe('generation helpers', () => {
  test.each([
    ['-3.7', 3],
    [40, 15],
    ['x', 1],
    [0, 1],
    [null, 1],
    [Infinity, 1],
  ])('getGenerationCount(%o) is %i', (input, want) => {
    expect(getGenerationCount(input)).toBe(want);
  });

  test('interrupted generations reset unless kept', () => {
    const nodes = [
      node('a', 'image', { metadata: { status: 'loading', content: 'u', runState: 'error', errorDetails: 'e' } }),
      node('b', 'image', { metadata: { status: 'loading' } }),
      node('c', 'image', { metadata: { status: 'loading' } }),
      node('d', 'image', { metadata: { status: 'idle' } }),
    ];
    const out = resetInterruptedGeneration(nodes, (n) => n.id === 'c');
    expect(out[0].metadata).toMatchObject({ status: 'success', errorDetails: undefined, runState: undefined });
    expect(out[1].metadata).toMatchObject({ status: 'error', errorDetails: '页面刷新后生成已中断，请重新生成。' });
    expect(out[2]).toBe(nodes[2]);
    expect(out[3]).toBe(nodes[3]);
  });

  test('retry source walk ends on a cycle and finds the nearest config node', () => {
    const nodes = [node('a', 'image'), node('b', 'image'), node('cfg', 'config')];
    const cycle = [
      { id: '1', fromNodeId: 'a', toNodeId: 'b' },
      { id: '2', fromNodeId: 'b', toNodeId: 'a' },
    ];
    expect(findRetrySourceNode('a', nodes, cycle)).toBeUndefined();
    expect(findRetrySourceNode('a', nodes, [...cycle, { id: '3', fromNodeId: 'cfg', toNodeId: 'b' }])?.id).toBe('cfg');
  });

  test('run-state badge and angle label', () => {
    expect(runStateBadgeValue({ runState: 'error', content: 'u', status: 'success' })).toBeUndefined();
    expect(runStateBadgeValue({ runState: 'error', content: 'u', status: 'error' })).toBe('error');
    expect(buildAngleLabel({ horizontalAngle: -30, pitchAngle: 15, cameraDistance: 1, wideAngle: true })).toBe(
      'AI 多角度：向左旋转 30 度，俯视 15 度，镜头距离 1.0，广角镜头',
    );
  });
});

describe('untrusted documents', () => {
  test('"lines" becomes "dots"; other documents are returned as they are', () => {
    const doc = { ...emptyDocument('c1'), backgroundMode: 'lines' as const };
    expect(migrateDocument(doc).backgroundMode).toBe('dots');
    const plain = emptyDocument('c2');
    expect(migrateDocument(plain)).toBe(plain);
  });

  test('opening gives repeated ids new ones, keeps everything else', () => {
    const raw = {
      ...emptyDocument('c1'),
      nodes: [node('a', 'image'), node('a', 'text'), { title: 'no id' }, node('b', 'image'), node('a', 'image')],
      connections: [{ id: 'k', fromNodeId: 'a', toNodeId: 'b' }],
      viewport: { x: 'x', y: 20, k: 40 },
    } as unknown as CanvasDocument;
    const { doc, renamed } = openDocument(raw);
    expect(renamed).toBe(true);
    expect(doc.nodes).toHaveLength(5);
    const ids = doc.nodes.filter(isDrawableNode).map((n) => n.id);
    expect(new Set(ids).size).toBe(4);
    expect(doc.nodes[0].id).toBe('a');
    expect(doc.nodes[1].id).toMatch(/^text-\d+-[0-9a-z]{5}$/);
    expect(doc.nodes[2]).toEqual({ title: 'no id' });
    expect(doc.connections).toEqual(raw.connections);
    expect(doc.viewport).toEqual({ x: 0, y: 20, k: 5 });
    expect(openDocument({ ...emptyDocument('c2'), nodes: [node('a', 'image')] }).renamed).toBe(false);
  });

  test.each<[string, unknown, unknown]>([
    ['no position', undefined, { x: 0, y: 0 }],
    ['a position that is no record', 'left', { x: 0, y: 0 }],
    ['a record with unusable numbers, kept as it is', { x: 'left', y: null }, { x: 'left', y: null }],
    ['a usable one', { x: 3, y: -4 }, { x: 3, y: -4 }],
  ])('a node with %s opens with a place', (_what, position, want) => {
    const raw = { ...node('a', 'text', {}), position, extra: 7 } as unknown as CanvasNode;
    const { doc } = openDocument({ ...emptyDocument('c1'), nodes: [raw] });
    expect(doc.nodes[0]).toEqual({ ...raw, position: want });
  });

  test.each([
    [
      'non-finite numbers',
      { position: { x: null, y: 'a' }, width: -5, height: 1e400 },
      { x: 0, y: 0, width: 420, height: 236 },
    ],
    ['missing position', { position: undefined, width: 10, height: 20 }, { x: 0, y: 0, width: 10, height: 20 }],
    [
      'finite values kept',
      { position: { x: 3, y: -4 }, width: 10, height: 20 },
      { x: 3, y: -4, width: 10, height: 20 },
    ],
  ])('node box with %s', (_name, fields, want) => {
    expect(nodeBox({ ...node('v', 'video'), ...(fields as object) })).toEqual(want);
  });

  test.each([
    [
      { x: 1, y: 2, k: 0.001 },
      { x: 1, y: 2, k: 0.05 },
    ],
    [
      { x: 1, y: 2, k: 'z' },
      { x: 1, y: 2, k: 1 },
    ],
    [null, { x: 0, y: 0, k: 1 }],
  ])('viewport %o draws as %o', (input, want) => {
    expect(drawnViewport(input)).toEqual(want);
  });
});

describe('upstream nodes', () => {
  const line = (from: string, to: string) => ({ id: `${from}-${to}`, fromNodeId: from, toNodeId: to });
  const nodes = ['a', 'b', 'c', 't'].map((id) => node(id, 'image'));
  test.each([
    ['in connection order', [line('b', 't'), line('a', 't')], ['b', 'a']],
    ['each once', [line('a', 't'), line('a', 't'), line('b', 't')], ['a', 'b']],
    ['only those into the node', [line('a', 't'), line('t', 'c'), line('c', 'b')], ['a']],
    ['not a node that is gone', [line('gone', 't'), line('c', 't')], ['c']],
  ])('%s', (_w, connections, ids) => {
    expect(upstreamNodes('t', nodes, connections).map((n) => n.id)).toEqual(ids);
  });
});
