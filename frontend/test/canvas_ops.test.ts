import { act, renderHook } from '@testing-library/react';
import { useRef, useState } from 'react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { applyCanvasOps, resolveWaits, type CanvasOp, type CanvasOpsState } from '../src/canvas/operations';
import type { CanvasNode, Connection, NodeMetadata, Viewport } from '../src/canvas/types';
import { useCanvasOps, type StartGeneration } from '../src/editor/use_canvas_ops';
import { useAgentPanelStore } from '../src/stores/agent_panel_store';
import type { AgentToolHost } from '../src/agent/canvas_tool_host';
import { buildAgentTools } from '../src/agent/canvas_tools';
import { runTool } from '../src/agent/run_tool';

function node(id: string, type = 'image', metadata: NodeMetadata = {}, title = id): CanvasNode {
  return { id, type, title, position: { x: 0, y: 0 }, width: 100, height: 100, metadata };
}

function conn(id: string, from: string, to: string): Connection {
  return { id, fromNodeId: from, toNodeId: to };
}

function state(
  nodes: CanvasNode[] = [],
  connections: Connection[] = [],
  selectedNodeIds: string[] = [],
): CanvasOpsState {
  return { nodes, connections, selectedNodeIds, viewport: { x: 0, y: 0, k: 1 } };
}

const NOW = 1700000000000;

describe('applyCanvasOps', () => {
  test('two add_node without positions go to (0, 0) and (36, 36); the second alone is selected', () => {
    const s = applyCanvasOps(
      state(),
      [
        { type: 'add_node', nodeType: 'image' },
        { type: 'add_node', nodeType: 'nope', title: 'T' },
      ],
      NOW,
    );
    expect(s.nodes.map((n) => [n.type, n.position.x, n.position.y, n.width, n.height])).toEqual([
      ['image', 0, 0, 340, 240],
      ['text', 36, 36, 340, 240],
    ]);
    expect(s.nodes[0].id).toMatch(/^image-1700000000000-0-[0-9a-z]{5}$/);
    expect(s.nodes[1]).toMatchObject({ title: 'T', metadata: { content: '', status: 'idle', fontSize: 14 } });
    expect(s.selectedNodeIds).toEqual([s.nodes[1].id]);
  });

  test('generated ids stay unique across batches made in the same millisecond', () => {
    let s = state();
    for (let i = 0; i < 50; i++) s = applyCanvasOps(s, [{ type: 'add_node', nodeType: 'image' }], NOW);
    expect(new Set(s.nodes.map((n) => n.id)).size).toBe(50);
  });

  const base = state(
    [node('a'), node('b'), node('t', 'text'), node('v', 'video')],
    [conn('ab', 'a', 'b'), conn('bt', 'b', 't'), conn('tv', 't', 'v')],
    ['a', 't'],
  );
  type Row = [string, CanvasOp[], (s: CanvasOpsState) => void];
  const rows: Row[] = [
    [
      'add_node with an existing id is skipped',
      [{ type: 'add_node', nodeType: 'text', id: 'a' }],
      (s) => {
        expect(s.nodes).toEqual(base.nodes);
        expect(s.selectedNodeIds).toEqual(['a', 't']);
      },
    ],
    [
      'add_node keeps given size, position fields and metadata over the defaults',
      [{ type: 'add_node', nodeType: 'video', id: 'n', x: 5, y: 6, width: 10, height: 0, metadata: { prompt: 'p' } }],
      (s) =>
        expect(s.nodes[4]).toMatchObject({
          id: 'n',
          position: { x: 5, y: 6 },
          width: 10,
          height: 236,
          metadata: { prompt: 'p', status: 'idle' },
        }),
    ],
    [
      'add_node ignores positions that are not numbers',
      [{ type: 'add_node', nodeType: 'image', position: { x: 'a', y: null } }],
      (s) => expect(s.nodes[4].position).toEqual({ x: 0, y: 0 }),
    ],
    [
      'update_node merges the patch and layers metadata',
      [
        {
          type: 'update_node',
          id: 'a',
          patch: { title: 'A', metadata: { content: 'p', prompt: 'x' } },
          metadata: { content: 'm' },
        },
      ],
      (s) => expect(s.nodes[0]).toMatchObject({ title: 'A', metadata: { content: 'm', prompt: 'x' } }),
    ],
    [
      'update_node never changes the id',
      [{ type: 'update_node', id: 'a', patch: { id: 'zz', title: 'A' } }],
      (s) => {
        expect(s.nodes[0]).toMatchObject({ id: 'a', title: 'A' });
        expect(s.connections).toEqual(base.connections);
      },
    ],
    [
      'update_node without id or of an unknown id changes nothing',
      [
        { type: 'update_node', patch: { title: 'X' } },
        { type: 'update_node', id: 'gone', patch: { title: 'X' } },
      ],
      (s) => expect(s.nodes).toEqual(base.nodes),
    ],
    [
      'delete_node by nodeType removes every image node and their connections',
      [{ type: 'delete_node', nodeType: 'image' }],
      (s) => {
        expect(s.nodes.map((n) => n.id)).toEqual(['t', 'v']);
        expect(s.connections.map((c) => c.id)).toEqual(['tv']);
        expect(s.selectedNodeIds).toEqual(['t']);
      },
    ],
    [
      'delete_node prefers ids over id',
      [{ type: 'delete_node', ids: ['b'], id: 'a' }],
      (s) => expect(s.nodes.map((n) => n.id)).toEqual(['a', 't', 'v']),
    ],
    ['delete_node without a target does nothing', [{ type: 'delete_node' }], (s) => expect(s.nodes).toHaveLength(4)],
    [
      'delete_connections by id and all',
      [{ type: 'delete_connections', id: 'ab' }],
      (s) => expect(s.connections.map((c) => c.id)).toEqual(['bt', 'tv']),
    ],
    ['delete_connections all', [{ type: 'delete_connections', all: true }], (s) => expect(s.connections).toEqual([])],
    [
      'connect_nodes adds a new pair with its id',
      [{ type: 'connect_nodes', fromNodeId: 'v', toNodeId: 'a', id: 'va' }],
      (s) => expect(s.connections.at(-1)).toEqual(conn('va', 'v', 'a')),
    ],
    [
      'connect_nodes gives a random id, never a taken one',
      [{ type: 'connect_nodes', fromNodeId: 'b', toNodeId: 'a', id: 'ab' }],
      (s) => {
        expect(s.connections).toHaveLength(4);
        expect(s.connections[3].id).toMatch(/^[A-Za-z0-9_-]{21}$/);
      },
    ],
    [
      'connect_nodes for an existing pair, a missing end or itself adds nothing',
      [
        { type: 'connect_nodes', fromNodeId: 'a', toNodeId: 'b' },
        { type: 'connect_nodes', fromNodeId: 'a', toNodeId: 'gone' },
        { type: 'connect_nodes', fromNodeId: 'a' },
        { type: 'connect_nodes', fromNodeId: 'a', toNodeId: 'a' },
      ],
      (s) => expect(s.connections).toEqual(base.connections),
    ],
    [
      'set_viewport applies only when given, within the zoom bounds',
      [{ type: 'set_viewport' }, { type: 'set_viewport', viewport: { x: 10, y: 20, k: 9 } }],
      (s) => expect(s.viewport).toEqual({ x: 10, y: 20, k: 5 }),
    ],
    [
      'select_nodes keeps existing ids',
      [{ type: 'select_nodes', ids: ['v', 'gone', 'b'] }],
      (s) => expect(s.selectedNodeIds).toEqual(['v', 'b']),
    ],
    [
      'operations without a known type are ignored',
      [{ nodeType: 'image' }, { type: 'explode' }, null as unknown as CanvasOp],
      (s) => expect(s).toEqual(base),
    ],
  ];
  test.each(rows)('%s', (_name, ops, check) => {
    const frozen = structuredClone(base);
    check(applyCanvasOps(base, ops, NOW));
    expect(base).toEqual(frozen);
  });
});

describe('resolveWaits', () => {
  const up = (meta: NodeMetadata, title = '上游图') => node('u', 'image', meta, title);
  const target = node('w', 'image');
  const linked = [conn('uw', 'u', 'w')];
  type Row = [
    string,
    CanvasNode[],
    Connection[],
    string[],
    boolean,
    { start?: string[]; fail?: RegExp; waiting?: boolean },
  ];
  const rows: Row[] = [
    ['new content starts it', [up({ status: 'success', content: 'new' }), target], linked, [], false, { start: ['w'] }],
    [
      'same content as the baseline is empty',
      [up({ status: 'success', content: ' old ' }), target],
      linked,
      [],
      false,
      {
        fail: /^上游节点「上游图」\(u\) 没有生成出新内容\(没有启动,或者被停止了\),这个节点没有开始生成$/,
      },
    ],
    [
      'a loading upstream keeps it waiting',
      [up({ status: 'loading', content: 'old' }), target],
      linked,
      [],
      false,
      { waiting: true },
    ],
    [
      'a generating upstream keeps it waiting',
      [up({ status: 'idle' }), target],
      linked,
      ['u'],
      false,
      { waiting: true },
    ],
    [
      'a queued upstream counts only while a workflow runs',
      [up({ status: 'idle', runState: 'queued' }), target],
      linked,
      [],
      true,
      { waiting: true },
    ],
    [
      'a failed upstream fails it',
      [up({ status: 'error' }), target],
      linked,
      [],
      false,
      { fail: /^上游节点「上游图」\(u\) 生成失败/ },
    ],
    [
      'a removed connection fails it',
      [up({ status: 'success', content: 'new' }), target],
      [],
      [],
      false,
      {
        fail: /^上游节点「上游图」\(u\) 的连线被断开了,这个节点没有开始生成$/,
      },
    ],
    [
      'a deleted upstream fails it',
      [target],
      linked,
      [],
      false,
      { fail: /^上游节点 u 已被删除,这个节点没有开始生成$/ },
    ],
    [
      'a group member counts as upstream',
      [node('g', 'group'), { ...up({ status: 'success', content: 'new', groupId: 'g' }) }, target],
      [conn('gw', 'g', 'w')],
      [],
      false,
      { start: ['w'] },
    ],
    [
      'a long title is cut to 120 characters',
      [up({ status: 'error' }, 'x'.repeat(130)), target],
      linked,
      [],
      false,
      {
        fail: new RegExp(`^上游节点「${'x'.repeat(120)}…」\\(u\\) 生成失败`),
      },
    ],
    [
      'a waiting node that is busy leaves quietly',
      [up({ status: 'success', content: 'new' }), node('w', 'image', { status: 'loading' })],
      linked,
      [],
      false,
      {},
    ],
    ['a waiting node that is gone leaves quietly', [up({ status: 'success', content: 'new' })], linked, [], false, {}],
  ];
  test.each(rows)('%s', (_name, nodes, connections, generating, workflow, want) => {
    const r = resolveWaits({ w: ['u'] }, { w: { u: 'old' } }, nodes, connections, generating, workflow);
    expect(r.start).toEqual(want.start ?? []);
    expect(r.fail.map((f) => f.nodeId)).toEqual(want.fail ? ['w'] : []);
    if (want.fail) expect(r.fail[0].reason).toMatch(want.fail);
    expect(Object.keys(r.waiting)).toEqual(want.waiting ? ['w'] : []);
  });

  test('the first id that is neither pending nor ready decides, in order', () => {
    const nodes = [node('a', 'image', { status: 'loading' }), node('b', 'image', { status: 'error' }), node('w')];
    const r = resolveWaits({ w: ['a', 'b'] }, { w: {} }, nodes, [conn('1', 'a', 'w'), conn('2', 'b', 'w')], [], false);
    expect(r.fail[0].reason).toContain('(b) 生成失败');
  });
});

// The editor's part of the contract: state, mirrors and setters.
function useEditor(initial: CanvasNode[], startGeneration?: StartGeneration, connectionsAtStart: Connection[] = []) {
  const [nodes, setNodesState] = useState(initial);
  const [connections, setConnectionsState] = useState(connectionsAtStart);
  const [selectedNodeIds, setSelected] = useState<string[]>([]);
  const [viewport, setViewport] = useState<Viewport>({ x: 0, y: 0, k: 1 });
  const mirrors = {
    nodes: useRef(nodes),
    connections: useRef(connections),
    selectedNodeIds: useRef(selectedNodeIds),
    viewport: useRef(viewport),
  };
  const setNodes = (u: CanvasNode[] | ((old: CanvasNode[]) => CanvasNode[])) =>
    setNodesState((old) => {
      const next = typeof u === 'function' ? u(old) : u;
      mirrors.nodes.current = next;
      return next;
    });
  const ops = useCanvasOps({
    projectId: 'c1',
    title: '',
    loaded: true,
    generationDefaults: undefined,
    workflowActive: false,
    state: { nodes, connections, selectedNodeIds, viewport },
    mirrors,
    startGeneration,
    setters: {
      setNodes,
      setConnections: setConnectionsState,
      setSelectedNodeIds: setSelected,
      setViewport,
      clearSelectedConnection: () => undefined,
      closeContextMenu: () => undefined,
    },
  });
  return { ...ops, nodes, setNodes };
}

afterEach(() => useAgentPanelStore.setState({ canvasContext: null }));

describe('useCanvasOps', () => {
  test('back-to-back batches apply in order; undo restores the state before the last one', () => {
    const { result, unmount } = renderHook(() => useEditor([]));
    act(() => {
      result.current.applyAgentOps([{ type: 'add_node', nodeType: 'text', id: 'a' }]);
      const second = result.current.applyAgentOps([{ type: 'update_node', id: 'a', patch: { title: 'A' } }]);
      expect(second).toMatchObject({ projectId: 'c1', title: '未命名画布' });
      expect(second.nodes[0].title).toBe('A');
    });
    const ctx = () => useAgentPanelStore.getState().canvasContext!;
    expect(ctx().canUndo).toBe(true);
    expect(ctx().snapshot.nodes.map((n) => n.title)).toEqual(['A']);
    let undone: unknown;
    act(() => {
      undone = ctx().undoOps();
    });
    expect((undone as CanvasOpsState).nodes.map((n) => n.title)).toEqual(['文本']);
    expect(result.current.nodes.map((n) => n.title)).toEqual(['文本']);
    act(() => {
      expect(ctx().undoOps()).toBeNull();
    });
    unmount();
    expect(useAgentPanelStore.getState().canvasContext).toBeNull();
  });

  test('run_generation does nothing without a start function', async () => {
    const { result } = renderHook(() => useEditor([node('a')]));
    act(() => void result.current.applyAgentOps([{ type: 'run_generation', nodeId: 'a' }]));
    await act(async () => undefined);
    expect(useAgentPanelStore.getState().canvasContext!.generating).toEqual([]);
    expect(useAgentPanelStore.getState().canvasContext!.waiting).toEqual({});
  });

  test('an immediate run starts after the batch with its prompt and mode; a second run of it is ignored', async () => {
    let finish!: () => void;
    const start = vi.fn(() => new Promise<void>((r) => (finish = r)));
    const { result } = renderHook(() =>
      useEditor([node('a', 'image', { composerContent: '  ', prompt: 'own', generationMode: 'video' })], start),
    );
    act(() => {
      result.current.applyAgentOps([{ type: 'run_generation', nodeId: 'a' }]);
      result.current.applyAgentOps([{ type: 'run_generation', nodeId: 'a', prompt: 'other' }]);
      expect(start).not.toHaveBeenCalled();
    });
    await act(async () => undefined);
    expect(start.mock.calls).toEqual([['a', 'video', 'own']]);
    expect(useAgentPanelStore.getState().canvasContext!.generating).toEqual(['a']);
    await act(async () => finish());
    expect(useAgentPanelStore.getState().canvasContext!.generating).toEqual([]);
  });

  test('a waiting run starts once its upstream has new content, and fails when it is cut off', async () => {
    const finish: Record<string, () => void> = {};
    const start = vi.fn((id: string) => new Promise<void>((r) => (finish[id] = r)));
    const nodes = [node('u', 'image', { status: 'success', content: 'old' }), node('w'), node('x')];
    const links = [conn('uw', 'u', 'w'), conn('ux', 'u', 'x')];
    const { result } = renderHook(() => useEditor(nodes, start, links));
    act(() => {
      result.current.applyAgentOps([
        { type: 'run_generation', nodeId: 'u' },
        { type: 'run_generation', nodeId: 'w', after: ['u'], prompt: 'go' },
        { type: 'run_generation', nodeId: 'x', after: ['u'] },
      ]);
    });
    await act(async () => undefined);
    expect(useAgentPanelStore.getState().canvasContext!.waiting).toEqual({ w: ['u'], x: ['u'] });
    act(() => void result.current.applyAgentOps([{ type: 'delete_connections', id: 'ux' }]));
    const x = () => result.current.nodes.find((n) => n.id === 'x')!.metadata;
    expect(x()).toMatchObject({ status: 'error' });
    expect(String(x().errorDetails)).toContain('的连线被断开了');
    act(() =>
      result.current.setNodes((list) =>
        list.map((n) => (n.id === 'u' ? { ...n, metadata: { status: 'success', content: 'new' } } : n)),
      ),
    );
    expect(start.mock.calls.map((c) => c[0])).toEqual(['u']);
    await act(async () => finish.u());
    expect(start.mock.calls).toEqual([
      ['u', 'image', ''],
      ['w', 'image', 'go'],
    ]);
    expect(useAgentPanelStore.getState().canvasContext!.waiting).toEqual({});
  });

  test('a wait whose upstream ends with the content it had fails as empty', async () => {
    const finish: Record<string, () => void> = {};
    const start = vi.fn((id: string) => new Promise<void>((r) => (finish[id] = r)));
    const { result } = renderHook(() =>
      useEditor([node('u', 'image', { status: 'success', content: 'old' }), node('w')], start, [conn('uw', 'u', 'w')]),
    );
    act(
      () =>
        void result.current.applyAgentOps([
          { type: 'run_generation', nodeId: 'u' },
          { type: 'run_generation', nodeId: 'w', after: ['u'] },
        ]),
    );
    await act(async () => undefined);
    await act(async () => finish.u());
    expect(String(result.current.nodes[1].metadata.errorDetails)).toContain('没有生成出新内容');
    expect(start).toHaveBeenCalledTimes(1);
  });

  test('releaseWaits drops a wait so it never starts', async () => {
    const start = vi.fn(async () => undefined);
    const { result } = renderHook(() =>
      useEditor([node('u', 'image', { status: 'loading', content: 'old' }), node('w')], start, [conn('uw', 'u', 'w')]),
    );
    act(() => void result.current.applyAgentOps([{ type: 'run_generation', nodeId: 'w', after: ['u'] }]));
    expect(useAgentPanelStore.getState().canvasContext!.waiting).toEqual({ w: ['u'] });
    act(() => result.current.releaseWaits(['w']));
    act(() =>
      result.current.setNodes((list) =>
        list.map((n) => (n.id === 'u' ? { ...n, metadata: { status: 'success', content: 'new' } } : n)),
      ),
    );
    await act(async () => undefined);
    expect(start).not.toHaveBeenCalled();
  });
});

describe('the agent tools on the editor', () => {
  // Tool calls arrive between renders: nothing here lets React draw until the test ends.
  function tools() {
    const host = {
      canvas: () => useAgentPanelStore.getState().canvasContext,
      defaultImageCount: () => 1,
      newId: (() => {
        let n = 0;
        return () => 'n' + ++n;
      })(),
      wait: () => Promise.resolve(),
    } as unknown as AgentToolHost;
    const all = buildAgentTools(host).all;
    return async (name: string, args: Record<string, unknown> = {}) => {
      const result = await runTool(all, name, args);
      return { isError: !!result.isError, body: JSON.parse(result.content[0].text) as Record<string, unknown> };
    };
  }

  test('a read right after an edit sees it, and undo right after it works', async () => {
    const { result, unmount } = renderHook(() => useEditor([node('a', 'text')]));
    const call = tools();
    const edited = await call('edit_canvas', { actions: [{ action: 'add_node', nodeType: 'image', prompt: '猫' }] });
    expect(edited.body.summary).toContain('现在共 2 个节点');
    const read = await call('get_canvas');
    expect(read.body.summary).toContain('有 2 个节点');
    const undone = await call('undo');
    expect([undone.isError, undone.body.summary]).toEqual([false, '已撤销。现在共 1 个节点、0 条连线']);
    expect((await call('get_canvas')).body.summary).toContain('有 1 个节点');
    await act(async () => undefined);
    expect(result.current.nodes.map((n) => n.id)).toEqual(['a']);
    unmount();
  });

  test('an edit after a manual change is still refused, read as the canvas stands', async () => {
    const { result, unmount } = renderHook(() => useEditor([node('a', 'text')]));
    const call = tools();
    await call('edit_canvas', { actions: [{ action: 'add_node', nodeType: 'image', prompt: '猫' }] });
    act(() => result.current.setNodes((list) => list.map((n) => (n.id === 'a' ? { ...n, title: '改过' } : n))));
    const undone = await call('undo');
    expect(undone.isError).toBe(true);
    expect(undone.body.code).toBe('NOTHING_TO_UNDO');
    unmount();
  });
});
