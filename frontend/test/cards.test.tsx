// The config and merge cards, the run summary and its dialog, and the node context menu.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import '../src/canvas';
import { buildGenerationConfig } from '../src/generation/node_settings';
import {
  applyPlaceholderConnections,
  applyPlaceholderNodes,
  ConfigNodeCard,
  isConfigRunnable,
  PLACEHOLDER_TITLES,
  placeholdersForPatch,
  type InputSummary,
} from '../src/canvas/nodes/config';
import { MergeNodeCard, mergeInputsOf, type MergeInput } from '../src/canvas/nodes/merge';
import type { CanvasNode, Connection, NodeMetadata } from '../src/canvas/types';
import { NodeContextMenu, menuEntries, type NodeMenuActions } from '../src/editor/actions/NodeContextMenu';
import { contextMenuActions, nodeMenuActions } from '../src/editor/actions/node_menu';
import { makingOutput, renderConfigControls } from '../src/editor/card_wiring';
import { patchedNode } from '../src/editor/patch_node';
import { useAiConfigStore } from '../src/generation/ai_config_store';
import {
  planWorkflow,
  initialUnitStates,
  runUnitsOf,
  summarizeRun,
  summaryLines,
  WorkflowRunDialog,
  type RunUnit,
} from '../src/workflow';
import { nodeGeneration } from '../src/workflow/node_generation';
import { link, node, platformConfig } from './workflow_fixture';

afterEach(cleanup);

const none: InputSummary = { textCount: 0, imageCount: 0, videoCount: 0, audioCount: 0 };
const inputs = (over: Partial<InputSummary>) => ({ ...none, ...over });

describe('summarizeRun', () => {
  test('counts per kind and mode, with the fallbacks for seconds, count and model', () => {
    const units: RunUnit[] = [
      { kind: 'exec', skipped: false, mode: 'video', model: 'v::a' },
      { kind: 'config', skipped: false, mode: 'image', count: 0 },
      { kind: 'config', skipped: false, mode: 'image', model: 'v::a', count: 3 },
      { kind: 'exec', skipped: false, mode: 'video', model: 'v::a', seconds: 10 },
      { kind: 'config', skipped: false, mode: 'audio' },
      { kind: 'config', skipped: false, mode: 'text', model: 't::x' },
      { kind: 'config', skipped: true, mode: 'video', model: 'v::a', seconds: 5 },
      { kind: 'merge', skipped: false },
      { kind: 'tailframe', skipped: false },
      { kind: 'merge', skipped: true },
    ];
    expect(summarizeRun(units)).toStrictEqual({
      videoShots: 2,
      videoSeconds: 16,
      imageCount: 4,
      audioCount: 1,
      textCount: 1,
      mergeCount: 1,
      tailframeCount: 1,
      skippedCount: 2,
      totalBillable: 6,
      byModel: [
        { model: 'v::a', units: 3, seconds: 16, images: 3 },
        { model: '(默认模型)', units: 2, seconds: 0, images: 1 },
        { model: 't::x', units: 1, seconds: 0, images: 0 },
      ],
    });
  });

  test('the dialog lines show only numbers above 0, then one line per model', () => {
    const lines = summaryLines(
      summarizeRun([
        { kind: 'exec', skipped: false, mode: 'video', model: 'v::a' },
        { kind: 'config', skipped: false, mode: 'image', model: 'i::b', count: 2 },
        { kind: 'merge', skipped: false },
        { kind: 'config', skipped: true, mode: 'image' },
      ]),
      (m) => `名-${m}`,
    );
    expect(lines).toStrictEqual([
      '视频镜头 1 个 · 共 6 秒',
      '图片 2 张',
      '视频合并 1 次(本机,不计费)',
      '内容未变直接复用 1 个,不重新生成',
      '名-v::a:1 次 · 视频 6 秒',
      '名-i::b:1 次 · 图 2 张',
    ]);
  });

  test('cost units: a generating node by its effective parameters, a config node by its own metadata', () => {
    const nodes = [
      node('v', 'video', { generation: { prompt: '海浪', paramsOverride: { seconds: '10' } } }),
      node('cfg', 'config', { generationMode: 'image', count: 0, model: 'p::img' }),
      node('out', 'image'),
      node('cfg2', 'config', { generationMode: 'video', seconds: 'abc' }),
    ];
    const connections = [link('cfg', 'out')];
    const plan = planWorkflow(nodes, connections);
    const states = initialUnitStates(plan, { skipped: ['config:cfg2'] });
    const units = runUnitsOf(plan, states, nodes, nodeGeneration, { video: { model: 'p::vid' } });
    const byKindNode = Object.fromEntries(plan.units.map((u, i) => [u.nodeId, units[i]]));
    expect(byKindNode.v).toStrictEqual({ kind: 'exec', skipped: false, mode: 'video', model: 'p::vid', seconds: 10 });
    expect(byKindNode.cfg).toStrictEqual({ kind: 'config', skipped: false, mode: 'image', model: 'p::img' });
    expect(byKindNode.cfg2).toStrictEqual({ kind: 'config', skipped: true, mode: 'video' });
  });

  test('the dialog offers the in-page run only when it is given', () => {
    const summary = summarizeRun([{ kind: 'config', skipped: false, mode: 'image' }]);
    const onConfirm = vi.fn();
    const view = render(<WorkflowRunDialog open summary={summary} onConfirm={onConfirm} onCancel={vi.fn()} />);
    expect(screen.getByText('运行工作流？')).toBeTruthy();
    expect(screen.getByText('(默认模型):1 次 · 图 1 张')).toBeTruthy();
    expect(screen.queryByRole('button', { name: '前台快跑' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '开始运行' }));
    expect(onConfirm).toHaveBeenCalledTimes(1);
    const remote = vi.fn();
    view.rerender(
      <WorkflowRunDialog open summary={summary} onConfirm={onConfirm} onConfirmRemote={remote} onCancel={vi.fn()} />,
    );
    fireEvent.click(screen.getByRole('button', { name: '前台快跑' }));
    expect(remote).toHaveBeenCalledTimes(1);
  });
});

describe('config card', () => {
  beforeEach(() => useAiConfigStore.setState({ config: platformConfig() }));

  test.each([
    ['audio, an image input, blank prompt', { generationMode: 'audio' }, inputs({ imageCount: 1 }), false],
    ['audio, a text input, blank prompt', { generationMode: 'audio' }, inputs({ textCount: 1 }), true],
    ['image, an image input, blank prompt', { generationMode: 'image' }, inputs({ imageCount: 1 }), true],
    ['video, no inputs, a prompt of spaces', { generationMode: 'video', prompt: '  ' }, none, false],
    ['text, no inputs, a prompt', { generationMode: 'text', prompt: '写一首诗' }, none, true],
    ['a blank assembled prompt falls back to the prompt', { composerContent: '', prompt: '猫' }, none, true],
    ['audio, an assembled prompt', { generationMode: 'audio', composerContent: '读这段' }, none, true],
  ])('%s', (_name, m, summary, want) => {
    expect(isConfigRunnable(node('c', 'config', m), summary)).toBe(want);
  });

  const props = (n: CanvasNode, over: Partial<Parameters<typeof ConfigNodeCard>[0]> = {}) => ({
    node: n,
    isRunning: false,
    inputSummary: inputs({ textCount: 2, imageCount: 1 }),
    config: platformConfig(),
    onConfigChange: vi.fn(),
    onGenerate: vi.fn(),
    onStop: vi.fn(),
    onComposerToggle: vi.fn(),
    ...over,
  });

  test('the mode choice, the input chips, the composer toggle and the run button', () => {
    const p = props(node('c', 'config', { generationMode: 'image' }));
    const view = render(<ConfigNodeCard {...p} />);
    for (const t of ['生成配置', '提示词 2 个', '参考图 1 张', '参考视频 0 个', '参考音频 0 个']) {
      expect(screen.getByText(t)).toBeTruthy();
    }
    fireEvent.click(screen.getByText('视频'));
    expect(p.onConfigChange).toHaveBeenLastCalledWith('c', { generationMode: 'video' });
    fireEvent.click(screen.getByRole('button', { name: '组装提示词' }));
    expect(p.onComposerToggle).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: '开始生成' }));
    expect(p.onGenerate).toHaveBeenCalledWith('c');

    view.rerender(<ConfigNodeCard {...p} isRunning />);
    expect(screen.queryByRole('button', { name: '开始生成' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: /停止/ }));
    expect(p.onStop).toHaveBeenCalledWith('c');

    view.rerender(
      <ConfigNodeCard
        {...p}
        node={node('c', 'config', { generationMode: 'audio' })}
        inputSummary={inputs({ imageCount: 1 })}
      />,
    );
    expect(screen.getByRole<HTMLButtonElement>('button', { name: '开始生成' }).disabled).toBe(true);
  });

  // The editor's controls over a card whose patches land in the node, as the editor stores them.
  function LiveCard({ start, seen }: { start: CanvasNode; seen: (n: CanvasNode) => void }) {
    const [n, setN] = useState(start);
    const change = (_id: string, patch: NodeMetadata) =>
      setN((old) => {
        const next = patchedNode(old, patch, platformConfig());
        seen(next);
        return next;
      });
    return <ConfigNodeCard {...props(n, { onConfigChange: change })} renderControls={renderConfigControls} />;
  }

  test('turning on the seed lock in the image settings shows the seed input at once and stores it', () => {
    let last: CanvasNode | undefined;
    render(<LiveCard start={node('c', 'config', { generationMode: 'image' })} seen={(n) => (last = n)} />);
    const summary = screen.getAllByRole('button').find((b) => b.getAttribute('aria-expanded') === 'false');
    act(() => summary!.click());
    expect(screen.queryByRole('button', { name: '随机一个种子' })).toBeNull();
    fireEvent.click(screen.getByRole('switch', { name: '锁定种子(跨镜一致)' }));
    expect(last?.metadata?.seedLocked).toBe(true);
    expect(screen.getByRole('button', { name: '随机一个种子' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '随机一个种子' }));
    const seed = last?.metadata?.seed;
    expect(typeof seed).toBe('number');
    expect(seed as number).toBeGreaterThanOrEqual(0);
    expect(seed as number).toBeLessThanOrEqual(2147483647);
  });

  test("the settings view: the node's values over the configuration, count as text", () => {
    const cfg = platformConfig({ canvasImageCountV2: '4', count: '2', quality: 'high' });
    const view = (m: NodeMetadata) => buildGenerationConfig(cfg, node('c', 'config', m), 'image');
    expect(view({}).count).toBe('4');
    expect(view({ count: 3 }).count).toBe('3');
    expect(view({}).quality).toBe('high');
    expect(view({ quality: 'low' }).quality).toBe('low');
    expect(buildGenerationConfig(cfg, node('c', 'config', {}), 'video').count).toBe('2');
    // a model of another kind resolves to the mode's default
    expect(view({ model: 'quillfen-platform::vid-1' }).model).toBe('quillfen-platform::img-1');
  });
});

describe('config output placeholders', () => {
  type Shape = [type: string, title: string, y: number];
  const cfg = (metadata: NodeMetadata) => ({ ...node('cfg', 'config', metadata), width: 340, height: 240 });
  // a document with the config node at the origin (centre y 120) and its outputs
  const canvas = (metadata: NodeMetadata, outputs: CanvasNode[] = []) => ({
    nodes: [cfg(metadata), ...outputs],
    connections: outputs.map((o) => link('cfg', o.id)),
  });
  const slot = (id: string, type: string, y: number, metadata: NodeMetadata = { autoPlaceholder: true }) => ({
    ...node(id, type, metadata, { x: 436, y }),
    title: metadata.autoPlaceholder ? PLACEHOLDER_TITLES[type] : id,
  });
  // what patchNode does: the patch on the node, then the placeholders brought along
  const patched = (doc: { nodes: CanvasNode[]; connections: Connection[] }, patch: NodeMetadata) => {
    const nodes = doc.nodes.map((n) => (n.id === 'cfg' ? { ...n, metadata: { ...n.metadata, ...patch } } : n));
    const change = placeholdersForPatch(nodes, doc.connections, 'cfg', patch);
    if (!change) return { nodes, connections: doc.connections, change };
    return {
      nodes: applyPlaceholderNodes(nodes, change),
      connections: applyPlaceholderConnections(doc.connections, change),
      change,
    };
  };
  const outputsOf = (doc: { nodes: CanvasNode[]; connections: Connection[] }) =>
    doc.connections
      .filter((c) => c.fromNodeId === 'cfg')
      .map((c) => doc.nodes.find((n) => n.id === c.toNodeId)!)
      .map((n): Shape => [n.type, n.title, n.position.y]);

  const four = ['p1', 'p2', 'p3', 'p4'].map((id, i) => slot(id, 'image', -396 + i * 264));
  test.each<[string, ReturnType<typeof canvas>, NodeMetadata, Shape[]]>([
    [
      'a count of 2 on a bare node makes two centred beside it',
      canvas({ generationMode: 'image' }),
      { count: 2 },
      [
        ['image', '待生成图片', -132],
        ['image', '待生成图片', 132],
      ],
    ],
    [
      'lowering 4 to 2 removes the last two',
      canvas({ generationMode: 'image', count: 4 }, four),
      { count: 2 },
      [
        ['image', '待生成图片', -396],
        ['image', '待生成图片', -132],
      ],
    ],
    [
      'raising 2 back to 4 adds two below the others',
      canvas({ generationMode: 'image', count: 2 }, four.slice(0, 2)),
      { count: 4 },
      [
        ['image', '待生成图片', -396],
        ['image', '待生成图片', -132],
        ['image', '待生成图片', 132],
        ['image', '待生成图片', 396],
      ],
    ],
    [
      'image to video drops the empty image placeholders for one video',
      canvas({ generationMode: 'image', count: 2 }, four.slice(0, 2)),
      { generationMode: 'video' },
      [['video', '待生成视频', 2]],
    ],
    [
      'audio makes one audio placeholder',
      canvas({ generationMode: 'image' }),
      { generationMode: 'audio' },
      [['audio', '待生成音频', 60]],
    ],
    [
      'text keeps no placeholder, but keeps what the user made and every result',
      canvas({ generationMode: 'image' }, [
        slot('p1', 'image', 0),
        slot('mine', 'image', 300, {}),
        slot('done', 'image', 600, { autoPlaceholder: true, content: 'file:done' }),
      ]),
      { generationMode: 'text' },
      [
        ['image', 'mine', 300],
        ['image', '待生成图片', 600],
      ],
    ],
    [
      "an empty node of the user's counts as one of the needed",
      canvas({ generationMode: 'image' }, [slot('mine', 'image', 500, {}), ...four.slice(0, 2)]),
      { count: 2 },
      [
        ['image', 'mine', 500],
        ['image', '待生成图片', -396],
      ],
    ],
    [
      'a result does not count: the image still gets its empty output',
      canvas({ generationMode: 'image' }, [slot('done', 'image', 600, { content: 'file:done' })]),
      { count: 1 },
      [
        ['image', 'done', 600],
        ['image', '待生成图片', 0],
      ],
    ],
    [
      "a mode change alone takes the node's own count",
      canvas({ generationMode: 'video', count: 2 }),
      { generationMode: 'image' },
      [
        ['image', '待生成图片', -132],
        ['image', '待生成图片', 132],
      ],
    ],
  ])('%s', (_, doc, patch, expected) => {
    const after = patched(doc, patch);
    expect(outputsOf(after)).toStrictEqual(expected);
    // the column beside the node, each linked once from it; nothing left dangling
    for (const n of after.change!.nodes) {
      expect(n.position.x).toBe(436);
      expect(n.metadata).toStrictEqual({ autoPlaceholder: true });
      expect(after.connections.filter((c) => c.toNodeId === n.id)).toHaveLength(1);
    }
    const ids = new Set(after.nodes.map((n) => n.id));
    expect(after.connections.every((c) => ids.has(c.fromNodeId) && ids.has(c.toNodeId))).toBe(true);
    // in line already: the same patch again changes nothing
    expect(patched(after, patch).change).toBeNull();
  });

  test('a second mode change goes back: video to image replaces the video placeholder', () => {
    const first = patched(canvas({ generationMode: 'image', count: 2 }), { generationMode: 'video' });
    const second = patched(first, { generationMode: 'image' });
    expect(outputsOf(second)).toStrictEqual([
      ['image', '待生成图片', -132],
      ['image', '待生成图片', 132],
    ]);
    expect(second.nodes.filter((n) => n.type === 'video')).toStrictEqual([]);
    expect(new Set(second.nodes.map((n) => n.id)).size).toBe(second.nodes.length);
  });

  test('only a mode or count patch of a config node takes part', () => {
    const doc = canvas({ generationMode: 'image' });
    expect(placeholdersForPatch(doc.nodes, doc.connections, 'cfg', { model: 'p::img-1' })).toBeNull();
    const text = [node('t', 'text')];
    expect(placeholdersForPatch(text, [], 't', { generationMode: 'video' })).toBeNull();
    expect(placeholdersForPatch(doc.nodes, doc.connections, 'gone', { count: 2 })).toBeNull();
  });
});

describe('merge card', () => {
  const video = (id: string, m: NodeMetadata = {}) => node(id, 'video', { content: `file:${id}`, ...m });

  test('inputs: named order first, then connection order; only connected videos with content', () => {
    const nodes = [
      node('m', 'merge', { mergeOrder: ['c', 'gone', 'a', 'c'] }),
      video('a', { durationMs: 2500 }),
      video('b'),
      video('c'),
      node('img', 'image', { content: 'file:i' }),
      node('empty', 'video'),
      video('far'),
    ];
    const conns = [
      link('a', 'm'),
      link('b', 'm'),
      link('img', 'm'),
      link('empty', 'm'),
      link('c', 'm'),
      link('a', 'm', 'again'),
    ];
    expect(mergeInputsOf('m', nodes, conns)).toStrictEqual([
      { id: 'c', title: 'T-c', durationMs: 0 },
      { id: 'a', title: 'T-a', durationMs: 2500 },
      { id: 'b', title: 'T-b', durationMs: 0 },
    ]);
    expect(mergeInputsOf('missing', nodes, conns)).toStrictEqual([]);
  });

  test.each<[string, CanvasNode[], Connection[], boolean]>([
    ['its output video loading', [node('out', 'video', { status: 'loading' })], [link('m', 'out')], true],
    ['its output video done', [node('out', 'video', { status: 'success' })], [link('m', 'out')], false],
    ['a loading video it does not feed', [node('out', 'video', { status: 'loading' })], [link('out', 'm')], false],
    ['a loading image it feeds', [node('out', 'image', { status: 'loading' })], [link('m', 'out')], false],
  ])('the card shows a merge running with %s: %s', (_, nodes, connections, running) => {
    expect(makingOutput('m', { nodes: [node('m', 'merge'), ...nodes], connections, running: new Set() })).toBe(running);
  });

  const rows: MergeInput[] = [
    { id: 'a', title: '开场', durationMs: 2500 },
    { id: 'b', title: '', durationMs: 0 },
    { id: 'c', title: '结尾', durationMs: 61000 },
  ];

  test('rows, moves and the merge button', () => {
    const onReorder = vi.fn();
    const onMerge = vi.fn();
    const m = node('m', 'merge');
    const view = render(
      <MergeNodeCard node={m} inputs={rows} isRunning={false} onReorder={onReorder} onMerge={onMerge} />,
    );
    expect(screen.getByText('3 段')).toBeTruthy();
    expect(screen.getByText('2.5s')).toBeTruthy();
    expect(screen.getByText('61.0s')).toBeTruthy();
    expect(screen.getByText('视频')).toBeTruthy();
    const ups = screen.getAllByRole<HTMLButtonElement>('button', { name: '上移' });
    const downs = screen.getAllByRole<HTMLButtonElement>('button', { name: '下移' });
    expect(ups.map((b) => b.disabled)).toStrictEqual([true, false, false]);
    expect(downs.map((b) => b.disabled)).toStrictEqual([false, false, true]);
    fireEvent.click(downs[0]);
    expect(onReorder).toHaveBeenLastCalledWith(['b', 'a', 'c']);
    fireEvent.click(ups[2]);
    expect(onReorder).toHaveBeenLastCalledWith(['a', 'c', 'b']);
    fireEvent.click(screen.getByRole('button', { name: '合并视频' }));
    expect(onMerge).toHaveBeenCalledWith('m');

    view.rerender(<MergeNodeCard node={m} inputs={rows} isRunning onReorder={onReorder} onMerge={onMerge} />);
    expect(screen.getByRole<HTMLButtonElement>('button', { name: /合并中…/ }).disabled).toBe(true);
  });

  test.each([
    ['no inputs', [], true],
    ['one input', rows.slice(0, 1), false],
  ])('%s keeps "合并视频" disabled', (_name, list, empty) => {
    render(
      <MergeNodeCard node={node('m', 'merge')} inputs={list} isRunning={false} onReorder={vi.fn()} onMerge={vi.fn()} />,
    );
    expect(screen.getByRole<HTMLButtonElement>('button', { name: '合并视频' }).disabled).toBe(true);
    expect(!!screen.queryByText('把视频节点连到这里,按顺序合并成一个')).toBe(empty);
    expect(screen.getByText('≥2 段 · 上下箭头调整顺序 · 拼接后无音轨')).toBeTruthy();
  });
});

describe('node context menu', () => {
  const labels = (a: NodeMenuActions, type: 'node' | 'connection' = 'node') => menuEntries(type, a).map((e) => e.label);

  test.each([
    ['an empty image', node('i', 'image'), ['复制', '重命名', '标记为入参', '标记为输出结果', '重试', '删除']],
    [
      'a marked video with content',
      node('v', 'video', { content: 'file:v', workflowParam: true, workflowOutput: true }),
      ['复制', '重命名', '清空内容', '取消入参标记', '取消输出标记', '重试', '删除'],
    ],
    [
      'a text with a stored key',
      node('t', 'text', { storageKey: 'k' }),
      ['复制', '重命名', '清空内容', '标记为输出结果', '重试', '删除'],
    ],
    ['a config node', node('c', 'config'), ['复制', '重命名', '重试', '从此节点运行工作流', '删除']],
    ['a group', node('g', 'group'), ['复制', '重命名', '重试', '删除']],
  ])('%s', (_name, n, want) => {
    expect(labels(nodeMenuActions(n, vi.fn(), true))).toStrictEqual(want);
  });

  test('"从此节点运行工作流" only while runs can be prepared; a connection offers only "删除"', () => {
    expect(labels(nodeMenuActions(node('c', 'config'), vi.fn(), false))).not.toContain('从此节点运行工作流');
    const run = vi.fn();
    const conn = contextMenuActions({ type: 'connection', x: 0, y: 0, connectionId: 'k' }, [], run, true)!;
    expect(labels(conn, 'connection')).toStrictEqual(['删除']);
    conn.onDelete!();
    expect(run).toHaveBeenCalledWith('deleteConnection', 'k');
    expect(contextMenuActions({ type: 'node', x: 0, y: 0, nodeId: 'gone' }, [], run, true)).toBeUndefined();
  });

  test('an entry runs its action and closes; a press outside closes, one inside a kit popover does not', () => {
    const run = vi.fn();
    const onClose = vi.fn();
    const n = node('i', 'image', { content: 'file:i' });
    render(
      <div>
        <span>外面</span>
        <div className="ant-popover">
          <span>弹层</span>
        </div>
        <NodeContextMenu
          menu={{ type: 'node', x: 5, y: 6, nodeId: 'i' }}
          onClose={onClose}
          {...nodeMenuActions(n, run, true)}
        />
      </div>,
    );
    const items = screen.getAllByRole('menuitem');
    expect(items.at(-1)!.className).toBe('danger');
    fireEvent.click(screen.getByRole('menuitem', { name: '清空内容' }));
    expect(run).toHaveBeenCalledWith('clearContent', 'i');
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.pointerDown(screen.getByText('弹层'));
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.pointerDown(screen.getByText('外面'));
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});
