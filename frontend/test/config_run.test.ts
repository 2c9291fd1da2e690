import { describe, expect, test } from 'vitest';
import '../src/canvas';
import type { CanvasNode, Connection } from '../src/canvas/types';
import { adoptIntoPlaceholders } from '../src/editor/actions/adopt_images';
import { createConfigRun } from '../src/editor/actions/config_run';
import { defaultConfig } from '../src/generation/model_config';
import { computeInputFingerprint, takeSnapshot } from '../src/workflow';

const img = (id: string, y: number, metadata: Record<string, unknown> = {}, x = 500): CanvasNode => ({
  id,
  type: 'image',
  title: id,
  position: { x, y },
  width: 200,
  height: 200,
  metadata,
});
const config: CanvasNode = {
  id: 'cfg',
  type: 'config',
  title: '配置',
  position: { x: 0, y: 0 },
  width: 300,
  height: 200,
  metadata: { generationMode: 'image', composerContent: '一只猫' },
};
const link = (from: string, to: string, id = `${from}>${to}`): Connection => ({ id, fromNodeId: from, toNodeId: to });
const picture = (n: number) => ({
  content: `blob:p${n}`,
  storageKey: `file:p${n}`,
  naturalWidth: 1280,
  naturalHeight: 640,
  autoPlaceholder: true,
  batchRootId: 'root',
});

describe('new pictures into placeholders', () => {
  const placeholders = [img('ph2', 300, { autoPlaceholder: true }), img('ph1', 0, { autoPlaceholder: true })];

  test('by height, as many pairs as the shorter list; the sources go and their links follow', () => {
    const before = takeSnapshot([config, ...placeholders]);
    const nodes = [config, ...placeholders, img('new2', 400, picture(2)), img('new1', 100, picture(1))];
    const connections = [
      link('cfg', 'ph1'),
      link('cfg', 'ph2'),
      link('cfg', 'new1'),
      link('cfg', 'new2'),
      link('new1', 'ph1', 'self'),
    ];
    const r = adoptIntoPlaceholders('cfg', before, nodes, connections)!;
    expect(r.nodes.map((n) => n.id).sort()).toEqual(['cfg', 'ph1', 'ph2']);
    const ph1 = r.nodes.find((n) => n.id === 'ph1')!;
    expect(ph1.title).toBe('new1');
    expect(ph1.position).toEqual({ x: 500, y: 0 });
    expect([ph1.width, ph1.height]).toEqual([640, 320]);
    expect(ph1.metadata).toEqual({ content: 'blob:p1', storageKey: 'file:p1', naturalWidth: 1280, naturalHeight: 640 });
    expect(r.nodes.find((n) => n.id === 'ph2')!.metadata.storageKey).toBe('file:p2');
    // the doubled config links collapse to one each and the link into itself goes
    expect(r.connections.map((c) => [c.fromNodeId, c.toNodeId])).toEqual([
      ['cfg', 'ph1'],
      ['cfg', 'ph2'],
    ]);
  });

  // rows: what, placeholders, other pictures, whether those were there before, whether the config feeds them
  test.each([
    [
      'no placeholder left',
      [img('done', 0, { autoPlaceholder: true, content: 'blob:x' })],
      [img('n', 9, picture(1))],
      false,
      true,
    ],
    ['a picture that was there before', placeholders, [img('old', 100, picture(1))], true, true],
    // another run's picture elsewhere on the canvas is not the config's result
    ['a new picture not fed by the config', placeholders, [img('elsewhere', 100, picture(1))], false, false],
  ])('%s: nothing moves', (_, slots, extra, existed, fed) => {
    const nodes = [config, ...slots, ...extra];
    const before = takeSnapshot(existed ? nodes : [config, ...slots]);
    const connections = [...slots, ...(fed ? extra : [])].map((n) => link('cfg', n.id));
    expect(adoptIntoPlaceholders('cfg', before, nodes, connections)).toBeNull();
  });
});

describe('the config card run', () => {
  function harness(result: (list: CanvasNode[]) => CanvasNode[]) {
    const s = {
      nodes: [config, img('ph', 0, { autoPlaceholder: true })] as CanvasNode[],
      connections: [link('cfg', 'ph')] as Connection[],
      runs: [] as unknown[][],
    };
    const env = { config: defaultConfig() };
    const run = createConfigRun({
      nodes: () => s.nodes,
      connections: () => s.connections,
      setNodes: (u) => (s.nodes = u(s.nodes)),
      setConnections: (u) => (s.connections = u(s.connections)),
      runNode: (...args) => {
        s.runs.push(args);
        s.nodes = result(s.nodes);
        if (s.nodes.some((n) => n.id === 'out')) s.connections = [...s.connections, link('cfg', 'out')];
        return Promise.resolve();
      },
      settled: () => Promise.resolve(s.nodes),
      env: () => env,
    });
    return { s, env, run };
  }

  test('a successful run fills the placeholder and remembers the inputs it ran on', async () => {
    const h = harness((list) => [...list, img('out', 50, { ...picture(1), status: 'success' })]);
    await h.run.run('cfg');
    expect(h.s.runs).toEqual([['cfg', 'image', '一只猫']]);
    expect(h.s.nodes.map((n) => n.id)).toEqual(['cfg', 'ph']);
    expect(h.s.nodes[1].metadata.storageKey).toBe('file:p1');
    const cfg = h.s.nodes[0];
    expect(cfg.metadata.inputFingerprint).toBe(computeInputFingerprint(cfg, h.env, h.s.nodes, h.s.connections));
  });

  test('a run that changed nothing successfully adopts nothing and stores no fingerprint', async () => {
    const h = harness((list) =>
      list.map((n) => (n.id === 'cfg' ? { ...n, metadata: { ...n.metadata, status: 'error' } } : n)),
    );
    await h.run.run('cfg');
    expect(h.s.nodes.find((n) => n.id === 'cfg')!.metadata.inputFingerprint).toBeUndefined();
    expect(h.s.nodes.find((n) => n.id === 'ph')!.metadata.content).toBeUndefined();
  });
});
