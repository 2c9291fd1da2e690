import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../src/api/client';
import { registerNodeTypes, unregisterNodeSource } from '../src/canvas/node_types';
import { cacheBusted, idFromUrl, readIndex } from '../src/plugins/discovery';
import { createEventBus } from '../src/plugins/event_bus';
import { pluginFromModule, readResource, readSummary } from '../src/plugins/plugin_module';
import { stateOf } from '../src/plugins/PluginManager';
import { readRecords, usePluginStore, type PluginRecord } from '../src/plugins/plugin_store';
import type { FromFrame } from '../src/plugins/protocol';
import { forgetPlugin, readTrust, sha256Hex, trustPlugin } from '../src/plugins/trust';
import { useAgentPanelStore, type CanvasContext } from '../src/stores/agent_panel_store';
import { node } from './workflow_fixture';
import type { CanvasNode } from '../src/canvas/types';
import { handleCall, NOT_OWN_NODE } from '../src/plugins/plugin_calls';
import { activateRecord, deactivatePlugin, FRAME_SILENCE_MS, isPluginActive } from '../src/plugins/plugin_host';

// The frames stand empty here, their page loaded at once: the tests speak for them.
vi.mock(import('../src/plugins/plugin_frames'), async (real) => ({ ...(await real()), frameUrl: () => 'about:blank' }));

const nodes = [{ type: 'card' }];

describe('plugin module contract', () => {
  it.each([
    ['a default object', { default: { id: 'a', nodes } }, 'a'],
    ['the export named plugin', { plugin: { id: 'b', nodes } }, 'b'],
    ['a default function, given the runtime', { default: (rt: { tag: string }) => ({ id: rt.tag, nodes }) }, 'rt'],
  ])('takes %s', (_, mod, id) => {
    expect(pluginFromModule(mod, { tag: 'rt' }).id).toBe(id);
  });

  it.each([
    ['no export', {}, '插件未导出有效对象'],
    ['a function giving a text', { default: () => 'x' }, '插件未导出有效对象'],
    ['a list', { default: [{ id: 'a', nodes }] }, '插件未导出有效对象'],
    ['no id', { default: { nodes } }, '插件缺少 id 或 nodes'],
    ['an empty node list', { default: { id: 'a', nodes: [] } }, '插件缺少 id 或 nodes'],
    ['a node without type', { default: { id: 'a', nodes: [{ title: 'x' }] } }, '插件缺少 id 或 nodes'],
  ])('refuses %s', (_, mod, message) => {
    expect(() => pluginFromModule(mod, {})).toThrow(message);
  });

  it('reads a summary sent by a frame field by field, dropping what is not plain data', () => {
    const s = readSummary({
      id: 'p',
      nodes: [{ type: 't', title: 7, defaultSize: { width: -1, height: 2 }, hasContent: 'yes', hasPanel: true }],
    });
    expect(s?.nodes[0]).toMatchObject({
      type: 't',
      title: undefined,
      defaultSize: undefined,
      hasContent: false,
      hasPanel: true,
    });
    expect(readSummary({ id: 'p', nodes: [] })).toBeNull();
    expect(readSummary({ id: 'p', nodes: [{ type: '' }] })).toBeNull();
  });

  it.each([
    [
      { kind: 'image', url: 'data:x' },
      { kind: 'image', url: 'data:x' },
    ],
    [
      { kind: 'text', text: '词' },
      { kind: 'text', text: '词' },
    ],
    [{ kind: 'image' }, undefined],
    [{ kind: 'script', url: 'x' }, undefined],
    ['image', undefined],
  ])('a resource %j reads as %j', (v, want) => {
    expect(readResource(v)).toEqual(want);
  });
});

describe('plugin index', () => {
  const base = 'http://127.0.0.1:5000/plugins/index.json';
  const origin = 'http://127.0.0.1:5000';

  it('takes URL texts and objects of the same origin, with the file name as default id', () => {
    const { entries, skipped } = readIndex(
      [
        'hello.js',
        { url: '/plugins/x.mjs', id: 'ex', sha256: 'AB', name: '名' },
        'http://127.0.0.1:5001/plugins/other-port.js',
        'http://198.51.100.7/far.js',
        { name: 'no url' },
        42,
      ],
      base,
      origin,
    );
    expect(entries).toEqual([
      {
        url: 'http://127.0.0.1:5000/plugins/hello.js',
        id: 'hello',
        sha256: undefined,
        name: undefined,
        version: undefined,
        description: undefined,
      },
      {
        url: 'http://127.0.0.1:5000/plugins/x.mjs',
        id: 'ex',
        sha256: 'ab',
        name: '名',
        version: undefined,
        description: undefined,
      },
    ]);
    expect(skipped).toHaveLength(4);
  });

  it.each([{}, 'x', null])('reads %j as no plugins', (v) => {
    expect(readIndex(v, base, origin).entries).toEqual([]);
  });

  it.each([
    ['http://h/p/a.js', 'a'],
    ['http://h/p/a.b.js?x=1', 'a.b'],
    ['http://h/p/noext', 'noext'],
  ])('the id of %s is %s', (url, id) => {
    expect(idFromUrl(new URL(url))).toBe(id);
  });

  it('busts the cache with t, after ? or &', () => {
    expect(cacheBusted('/a.js', 5)).toBe('/a.js?t=5');
    expect(cacheBusted('/a.js?v=1', 5)).toBe('/a.js?v=1&t=5');
  });
});

describe('event bus', () => {
  it('a throwing handler is logged and the others still run', () => {
    const bus = createEventBus();
    const seen: unknown[] = [];
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    bus.on('e', () => {
      throw new Error('boom');
    });
    const off = bus.on('e', (p) => seen.push(p));
    bus.emit('e', 1);
    off();
    bus.emit('e', 2);
    expect(seen).toEqual([1]);
    expect(log.mock.calls[0][0]).toBe('[canvas-event] handler for "e" failed');
    log.mockRestore();
  });
});

const record = (over: Partial<PluginRecord> = {}): PluginRecord => ({
  id: 'p',
  name: 'p',
  version: '0.0.0',
  description: '',
  url: '',
  source: 'export default 1',
  enabled: true,
  installedAt: '2026-01-01T00:00:00.000Z',
  ...over,
});

describe('plugin records and trust', () => {
  // every change of the store is written to loomhall
  beforeEach(() => void vi.spyOn(api, 'appKvSet').mockResolvedValue(undefined));
  afterEach(async () => {
    vi.restoreAllMocks();
    usePluginStore.setState({ plugins: [] });
    await forgetPlugin('p');
    await forgetPlugin('q');
  });

  it.each([
    ['disabled', record({ enabled: false }), 'h', 'h', '未启用'],
    ['stopped after its text changed', record({ enabled: false }), 'h2', 'h', '未启用'],
    ['never enabled, never confirmed', record({ enabled: false }), 'h', undefined, '待确认'],
    ['enabled under its confirmed hash', record(), 'h', 'h', '已启用'],
    ['enabled with changed text', record(), 'h2', 'h', '待确认'],
    ['enabled, never confirmed', record(), 'h', undefined, '待确认'],
  ])('%s reads as its state', (_, r, hash, trusted, want) => {
    expect(stateOf(r, hash, trusted)).toBe(want);
  });

  it('hashes the exact text as lowercase hex', async () => {
    expect(await sha256Hex('abc')).toBe('ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');
  });

  it('keeps one trust entry per plugin; forgetting one keeps the other', async () => {
    const h = 'a'.repeat(64);
    await Promise.all([trustPlugin('p', h), trustPlugin('q', 'b'.repeat(64))]);
    await forgetPlugin('p');
    expect(await readTrust()).toEqual({ q: 'b'.repeat(64) });
  });

  it('upsert replaces in place and keeps installedAt; a new record goes first', () => {
    const s = usePluginStore.getState();
    s.upsert(record({ id: 'a' }));
    s.upsert(record({ id: 'b' }));
    const first = usePluginStore.getState().plugins.find((p) => p.id === 'a')!.installedAt;
    s.upsert({ ...record({ id: 'a', version: '2.0.0' }), installedAt: undefined });
    const list = usePluginStore.getState().plugins;
    expect(list.map((p) => [p.id, p.version])).toEqual([
      ['b', '0.0.0'],
      ['a', '2.0.0'],
    ]);
    expect(list[1].installedAt).toBe(first);
  });

  it('reads stored records without their extra fields, defaults filled, duplicates and broken ones dropped', () => {
    const got = readRecords([
      { id: 'p', source: 's', enabled: true, sha256: 'x' },
      { id: 'p' },
      { name: 'no id' },
      'x',
    ]);
    expect(got).toEqual([
      {
        id: 'p',
        name: 'p',
        version: '0.0.0',
        description: '',
        url: '',
        source: 's',
        enabled: true,
        installedAt: new Date(0).toISOString(),
      },
    ]);
  });
});

describe('frame calls', () => {
  const call = (op: Extract<FromFrame, { t: 'call' }>['op'], args: unknown[], nodeId?: string) =>
    ({ t: 'call', id: 1, op, args, nodeId }) as Extract<FromFrame, { t: 'call' }>;

  afterEach(() => {
    unregisterNodeSource('alpha');
    unregisterNodeSource('beta');
    useAgentPanelStore.setState({ canvasContext: null });
    vi.restoreAllMocks();
  });

  function canvasWith(list: CanvasNode[]) {
    registerNodeTypes(
      [{ type: 'a-card', title: 'a', defaultSize: { width: 1, height: 1 }, defaultMetadata: {} }],
      'alpha',
    );
    registerNodeTypes(
      [{ type: 'b-card', title: 'b', defaultSize: { width: 1, height: 1 }, defaultMetadata: {} }],
      'beta',
    );
    useAgentPanelStore.setState({
      canvasContext: {
        snapshot: {
          projectId: 'c',
          title: 't',
          nodes: list,
          connections: [{ id: 'k', fromNodeId: 't1', toNodeId: 'a1' }],
          selectedNodeIds: [],
          viewport: { x: 0, y: 0, k: 1 },
        },
      } as unknown as CanvasContext,
    });
  }

  it.each([
    ['another plugin’s node', 'b1'],
    ['a built-in node', 't1'],
    ['a node not on the canvas', 'gone'],
  ])('the hidden frame may not act on %s', async (_, nodeId) => {
    canvasWith([node('a1', 'a-card'), node('b1', 'b-card'), node('t1', 'text')]);
    await expect(handleCall({ pluginId: 'alpha' }, call('getUpstream', [], nodeId))).rejects.toThrow(NOT_OWN_NODE);
  });

  it('a node frame is held to its own node whatever id it names, and reads upstream in order', async () => {
    canvasWith([node('a1', 'a-card'), node('b1', 'b-card'), node('t1', 'text')]);
    const up = (await handleCall({ pluginId: 'alpha', nodeId: 'a1' }, call('getUpstream', [], 'b1'))) as CanvasNode[];
    expect(up.map((n) => n.id)).toEqual(['t1']);
    await expect(handleCall({ pluginId: 'beta', nodeId: 'a1' }, call('getNodes', []))).rejects.toThrow(NOT_OWN_NODE);
  });

  it('storage goes under the plugin’s own prefix, whatever key it names', async () => {
    canvasWith([node('a1', 'a-card')]);
    const set = vi.spyOn(api, 'appKvSet').mockResolvedValue(undefined);
    await handleCall({ pluginId: 'alpha', nodeId: 'a1' }, call('storageSet', ['../beta::k', { n: 1 }]));
    expect(set).toHaveBeenCalledWith('driftboard', 'driftboard-plugins__alpha::../beta::k', '{"n":1}');
    await expect(handleCall({ pluginId: 'alpha', nodeId: 'a1' }, call('storageSet', [5, 1]))).rejects.toThrow(
      '参数无效',
    );
  });
});

describe('starting a plugin frame', () => {
  const source = 'export default { id: "p", nodes: [{ type: "p-card" }] }';
  const frameOf = () => {
    const f = document.querySelector<HTMLIFrameElement>('iframe[data-plugin-id="p"]');
    if (!f) throw new Error('no frame yet');
    return f;
  };
  const say = (frame: HTMLIFrameElement, data: FromFrame) =>
    window.dispatchEvent(new MessageEvent('message', { data, source: frame.contentWindow }));
  afterEach(async () => {
    vi.useRealTimers();
    deactivatePlugin('p');
    await forgetPlugin('p');
  });

  it.each([
    ['one that loads without a word fails and is taken away', false],
    ['one that says ready after its load is waited for', true],
  ])('%s', async (_, speaks) => {
    await trustPlugin('p', await sha256Hex(source));
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    let outcome = 'pending';
    const started = activateRecord(record({ source })).then(String, (e: Error) => e.message);
    void started.then((o) => (outcome = o));
    const frame = await vi.waitFor(frameOf);
    await vi.advanceTimersByTimeAsync(0); // its blank page has loaded
    if (speaks) say(frame, { t: 'ready' });
    await vi.advanceTimersByTimeAsync(FRAME_SILENCE_MS);
    if (!speaks) {
      expect(outcome).toBe('插件框架未能启动');
      expect(frame.isConnected).toBe(false);
      return;
    }
    expect(outcome).toBe('pending');
    say(frame, {
      t: 'loaded',
      plugin: { id: 'p', nodes: [{ type: 'p-card', hasContent: false, hasPanel: false, hasDoubleClick: false }] },
    });
    expect(await started).toBe('true');
    expect(isPluginActive('p')).toBe(true);
  });
});
