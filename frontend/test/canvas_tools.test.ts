import { describe, expect, test, vi } from 'vitest';
import { planCanvasEdit } from '../src/agent/canvas_edit';
import type { AgentToolHost, ImportedFile } from '../src/agent/canvas_tool_host';
import { buildAgentTools } from '../src/agent/canvas_tools';
import { checkInboxPath, checkWorksDir, exportExtension } from '../src/agent/file_paths';
import { isImageRefusal } from '../src/agent/generation_rules';
import { runTool } from '../src/agent/run_tool';
import { canvasSummary, cutText, cutTitle, nodeSummary } from '../src/agent/tool_rules';
import { ToolError } from '../src/agent/tool_result';
import { applyCanvasOps, type CanvasOp, type CanvasOpsState } from '../src/canvas/operations';
import { nodeTypeDefaults } from '../src/canvas/node_types';
import type { CanvasNode, Connection, NodeMetadata } from '../src/canvas/types';
import type { CanvasContext, CanvasSnapshot } from '../src/stores/agent_panel_store';
import type { ProjectLike } from '../src/agent/tool_rules';

function node(id: string, type = 'image', metadata: NodeMetadata = {}, at = { x: 0, y: 0 }, title = id): CanvasNode {
  return { id, type, title, position: at, width: 200, height: 100, metadata };
}

function conn(id: string, from: string, to: string): Connection {
  return { id, fromNodeId: from, toNodeId: to };
}

// A canvas that applies operations the way the editor does and keeps one step of undo.
class FakeCanvas {
  state: CanvasOpsState;
  before: CanvasOpsState | null = null;
  waiting: Record<string, string[]> = {};
  generating: string[] = [];
  runs: CanvasOp[] = [];
  loaded: boolean | undefined = true;
  constructor(
    readonly id: string,
    nodes: CanvasNode[] = [],
    connections: Connection[] = [],
  ) {
    this.state = { nodes, connections, selectedNodeIds: [], viewport: { x: 0, y: 0, k: 1 } };
  }
  context(): CanvasContext {
    const snapshot: CanvasSnapshot = { projectId: this.id, title: '画布 ' + this.id, ...this.state };
    return {
      snapshot,
      loaded: this.loaded as boolean,
      generationDefaults: {},
      waiting: this.waiting,
      generating: this.generating,
      workflowActive: false,
      canUndo: this.before !== null,
      applyOps: (ops) => {
        this.before = this.state;
        this.runs.push(...ops.filter((o) => o.type === 'run_generation'));
        this.state = applyCanvasOps(this.state, ops);
        return { ...this.state, projectId: this.id, title: snapshot.title };
      },
      undoOps: () => {
        if (!this.before) return null;
        this.state = this.before;
        this.before = null;
        return { ...this.state, projectId: this.id, title: snapshot.title };
      },
    };
  }
  // A change the user makes by hand, outside the tools.
  edit(change: (nodes: CanvasNode[]) => CanvasNode[]) {
    this.state = { ...this.state, nodes: change(this.state.nodes) };
  }
}

const INBOX = '/home/u/.quillfen/inbox';
const WORKS = '/home/u/Documents/Quillfen/works';

function setUp(canvas: FakeCanvas | null, projects: ProjectLike[] = []) {
  let n = 0;
  const open: { current: FakeCanvas | null } = { current: canvas };
  const host: AgentToolHost = {
    projects: vi.fn(async () => projects),
    createProject: vi.fn(async (spec: { type: string; title: string }) => ({
      id: 'p-new',
      title: spec.title,
      type: spec.type,
      canvases: [{ id: 'c1', title: '第1集', order: 0 }],
    })),
    navigate: vi.fn(),
    canvas: () => open.current?.context() ?? null,
    storyboard: () => null,
    defaultImageCount: () => 4,
    inboxRoots: async () => [INBOX],
    importFile: vi.fn(async (): Promise<ImportedFile> => ({
      storageKey: 'file:42',
      url: 'http://127.0.0.1:1/api/files/42/raw',
      width: 1280,
      height: 640,
    })),
    worksRoots: async () => [WORKS],
    exportFile: vi.fn(async (_item, dir: string, index: number) => ({
      path: dir + '/0' + (index + 1) + '.png',
      bytes: 3,
    })),
    look: vi.fn(async () => '图片1里是一只猫。'),
    newId: () => 'new' + ++n,
    wait: () => Promise.resolve(),
  };
  const tools = buildAgentTools(host);
  const call = async (name: string, args: Record<string, unknown> = {}) => {
    const result = await runTool(tools.all, name, args);
    const body = JSON.parse(result.content[0].text) as Record<string, unknown>;
    return result.isError
      ? { error: body as { code: string; message: string } }
      : { ok: body as { summary: string; data: Record<string, unknown> } };
  };
  return { host, tools, call, open };
}

describe('cutting and summaries', () => {
  test.each([
    ['  文字  ', '文字'],
    ['data:image/png;base64,AAAA', undefined],
    ['FILE:abc', undefined],
    ['blob:http://x/1', undefined],
    ['https://example.test/a.png', undefined],
    ['见 https://example.test/a.png', '见 https://example.test/a.png'],
    ['', undefined],
    ['字'.repeat(501), '字'.repeat(500) + '…'],
  ])('cutText(%j)', (input, expected) => {
    expect(cutText(input)).toBe(expected);
  });

  test('a title of 121 units becomes 120 and an ellipsis; shorter ones are not trimmed', () => {
    expect(cutTitle('a'.repeat(121))).toBe('a'.repeat(120) + '…');
    expect(cutTitle(' 标题 ')).toBe(' 标题 ');
  });

  test.each([
    ['count 40 is held to 15', { count: 40 }, 15],
    ['count 0 takes the default of 4', { count: 0 }, 4],
    ['count 1 is not shown', { count: 1 }, undefined],
  ])('%s', (_label, metadata, expected) => {
    expect(nodeSummary(node('a', 'image', metadata), 4, {}).count).toBe(expected);
  });

  test('a text node holding a data URL shows no text; a failed node shows its error', () => {
    const s = nodeSummary(
      node('t', 'text', { content: 'data:text/plain,hi', status: 'error', errorDetails: '审核没过' }),
      1,
      {},
    );
    expect(s).not.toHaveProperty('text');
    expect(s.status).toBe('failed');
    expect(s.error).toBe('审核没过');
    expect(s.hasContent).toBe(true);
  });

  test('a node that waits and is busy shows running; one that only waits shows waiting', () => {
    const canvas = new FakeCanvas('c', [node('a', 'image', { status: 'loading' }), node('b')]);
    canvas.waiting = { a: ['x'], b: ['x'] };
    const nodes = canvasSummary(canvas.context(), 1).nodes as { id: string; status: string }[];
    expect(nodes.map((n) => n.status)).toEqual(['running', 'waiting']);
  });
});

describe('planCanvasEdit', () => {
  const snapshot = (nodes: CanvasNode[], connections: Connection[] = []): CanvasSnapshot => ({
    projectId: 'c',
    title: 't',
    nodes,
    connections,
    selectedNodeIds: [],
    viewport: { x: 0, y: 0, k: 1 },
  });
  const base = snapshot(
    [node('a', 'image', {}, { x: 800, y: 50 }), node('b', 'text', {}, { x: 0, y: 10 })],
    [conn('k1', 'a', 'b')],
  );
  const ids = () => {
    let i = 0;
    return () => 'n' + ++i;
  };
  const refusal = (actions: unknown[]) => {
    try {
      planCanvasEdit(actions, base, ids());
    } catch (err) {
      expect(err).toBeInstanceOf(ToolError);
      return (err as ToolError).message;
    }
    return 'accepted';
  };

  test.each([
    ['no actions', [], '没有要执行的操作'],
    [
      '51 actions before any check',
      Array.from({ length: 51 }, () => ({ action: 'bogus' })),
      '一次最多 50 个操作,请分几次做',
    ],
    [
      'a repeated ref',
      [
        { action: 'add_node', ref: 'r' },
        { action: 'add_node', ref: 'r' },
      ],
      'ref r 与已有节点编号或本批的 ref 重名',
    ],
    ['a ref equal to a node id', [{ action: 'add_node', ref: 'a' }], 'ref a 与已有节点编号或本批的 ref 重名'],
    [
      'connect from a deleted node',
      [
        { action: 'delete_node', id: 'a' },
        { action: 'connect', from: 'a', to: 'b' },
      ],
      '找不到节点 a',
    ],
    [
      'connect then disconnect',
      [
        { action: 'connect', from: 'b', to: 'a' },
        { action: 'disconnect', from: 'b', to: 'a' },
      ],
      '刚连上的线不能在同一次调用里断开',
    ],
    ['disconnect without a line', [{ action: 'disconnect', from: 'b', to: 'a' }], 'b 和 a 之间没有连线'],
    ['self connection', [{ action: 'connect', from: 'a', to: 'a' }], '节点不能连到自己'],
    [
      'content on an image',
      [{ action: 'update_node', id: 'a', content: 'x' }],
      '只有文本节点有 content;要让图片、视频等节点生成内容,请设置 prompt',
    ],
    [
      'aspect on a text node',
      [{ action: 'update_node', id: 'b', aspect: '1:1' }],
      '只有图片节点能设 aspect;镜头视频的画幅在 add_storyboard 里设',
    ],
    [
      'an unknown aspect',
      [{ action: 'add_node', nodeType: 'image', aspect: '5:4' }],
      'aspect 只能是 1:1、3:4、4:3、9:16、16:9、2:3、3:2',
    ],
    ['x without y', [{ action: 'add_node', x: 1 }], 'x 和 y 要么都给,要么都不给'],
    ['missing id', [{ action: 'delete_node' }], '缺少要删除的节点 id'],
    ['unknown action', [{ action: 'paint' }], '不认识的操作 paint'],
    [
      'an invalid 50th action',
      [...Array.from({ length: 49 }, () => ({ action: 'add_node' })), { action: 'delete_node', id: 'zz' }],
      '找不到节点 zz',
    ],
  ])('%s is refused', (_label, actions, message) => {
    expect(refusal(actions)).toBe(message);
  });

  test('new nodes form a row right of everything, at the top; refs resolve within the batch', () => {
    const plan = planCanvasEdit(
      [
        { action: 'add_node', ref: 'r', nodeType: 'image', title: '新图', prompt: '一只猫', aspect: '3:4' },
        { action: 'add_node', nodeType: 'text', content: '文字' },
        { action: 'connect', from: 'r', to: 'a' },
        { action: 'update_node', id: 'b', title: '' },
        { action: 'disconnect', from: 'a', to: 'b' },
      ],
      base,
      ids(),
    );
    expect(plan.created).toEqual([{ ref: 'r', id: 'n1', title: '新图' }, { id: 'n2' }]);
    const [first, second, link, update, cut] = plan.ops;
    expect(first.position).toEqual({ x: 1080, y: 10 });
    expect(second.position).toEqual({ x: 1080 + nodeTypeDefaults('image').width + 80, y: 10 });
    expect(first.metadata).toEqual({ generation: { prompt: '一只猫', paramsOverride: { size: '3:4' } } });
    expect(second.metadata).toEqual({ content: '文字' });
    expect(second).not.toHaveProperty('title');
    expect(link).toEqual({ type: 'connect_nodes', fromNodeId: 'n1', toNodeId: 'a' });
    expect(update.patch).toEqual({ title: '' });
    expect(cut).toEqual({ type: 'delete_connections', id: 'k1' });
  });

  test('a prompt on a card goes to its composer; an aspect keeps the rest of the generation spec', () => {
    const snap = snapshot([
      node('c', 'character'),
      node('i', 'image', { generation: { prompt: '旧', paramsOverride: { quality: 'high' } } }),
    ]);
    const plan = planCanvasEdit(
      [
        { action: 'update_node', id: 'c', prompt: '角色' },
        { action: 'update_node', id: 'i', aspect: '16:9' },
      ],
      snap,
      ids(),
    );
    expect(plan.ops[0].metadata).toEqual({ composerContent: '角色' });
    expect(plan.ops[1].metadata).toEqual({
      generation: { prompt: '旧', paramsOverride: { quality: 'high', size: '16:9' } },
    });
  });
});

describe('tool set', () => {
  test('offers the 13 tools in order, three of them read-only', () => {
    const { tools } = setUp(null);
    expect(tools.all.map((t) => t.name)).toEqual([
      'list_projects',
      'create_project',
      'open_canvas',
      'get_canvas',
      'edit_canvas',
      'multi_view',
      'import_asset',
      'export_asset',
      'add_storyboard',
      'generate',
      'get_generation',
      'look',
      'undo',
    ]);
    expect(tools.all.filter((t) => t.risk === 'L0').map((t) => t.name)).toEqual([
      'list_projects',
      'get_canvas',
      'get_generation',
    ]);
    for (const t of tools.all) expect(t.description.startsWith('用途:')).toBe(true);
    expect(tools.all.find((t) => t.name === 'edit_canvas')!.description).toContain('最多 50 个操作');
  });

  test('without an open canvas get_canvas answers NO_OPEN_CANVAS and list_projects still works', async () => {
    const { call } = setUp(null, [
      {
        id: 'p',
        title: '项目',
        type: 'single',
        canvases: [
          { id: 'c2', title: 'B', order: 2 },
          { id: 'c1', title: 'A', order: 1 },
        ],
      },
    ]);
    expect((await call('get_canvas')).error?.code).toBe('NO_OPEN_CANVAS');
    const listed = (await call('list_projects')).ok!;
    expect(listed.summary).toBe('共 1 个项目,当前没有打开画布');
    expect(listed.data).toEqual({
      projects: [
        {
          id: 'p',
          title: '项目',
          type: 'single',
          canvases: [
            { id: 'c1', title: 'A' },
            { id: 'c2', title: 'B' },
          ],
        },
      ],
    });
  });

  test('a loading canvas is not ready; an inherited name is an unknown field', async () => {
    const canvas = new FakeCanvas('c');
    canvas.loaded = false;
    const { call } = setUp(canvas);
    expect((await call('get_canvas')).error).toEqual({
      code: 'APP_NOT_READY',
      message: '画布还在加载,请稍等几秒再试。',
    });
    expect((await call('get_canvas', { constructor: 1 })).error).toEqual({
      code: 'INVALID_ARGUMENT',
      message: '不认识的字段 constructor',
    });
  });

  test('open_canvas refuses a canvas outside the user projects and answers at once for the open one', async () => {
    const canvas = new FakeCanvas('c1', [node('a')]);
    const { call, host } = setUp(canvas, [
      { id: 'p', title: '项目', type: 'single', canvases: [{ id: 'c1', title: 'A', order: 0 }] },
    ]);
    expect((await call('open_canvas', { canvasId: 'other' })).error?.message).toBe(
      '找不到画布 other,请用 list_projects 确认',
    );
    expect((await call('open_canvas', { canvasId: 'c1' })).ok?.summary).toBe('已打开「画布 c1」,有 1 个节点');
    expect(host.navigate).not.toHaveBeenCalled();
  });

  test('open_canvas navigates and waits until the canvas reports loaded, then gives up after 40 looks', async () => {
    const target = new FakeCanvas('c2');
    target.loaded = false;
    const { call, host, open } = setUp(new FakeCanvas('c1'), [
      { id: 'p', title: '项目', type: 'single', canvases: [{ id: 'c2', title: 'B', order: 0 }] },
    ]);
    let looks = 0;
    host.wait = () => {
      looks++;
      open.current = target;
      if (looks === 3) target.loaded = true;
      return Promise.resolve();
    };
    expect((await call('open_canvas', { canvasId: 'c2' })).ok?.summary).toBe('已打开「画布 c2」,有 0 个节点');
    expect(host.navigate).toHaveBeenCalledWith('/canvas/c2');
    target.loaded = false;
    open.current = null;
    host.wait = () => Promise.resolve();
    expect((await call('open_canvas', { canvasId: 'c2' })).error?.code).toBe('APP_NOT_READY');
  });

  test('create_project checks episodes and reports a failure', async () => {
    const { call, host } = setUp(null);
    expect((await call('create_project', { title: ' ', type: 'single' })).error?.message).toBe('项目名不能为空');
    expect((await call('create_project', { title: 'x', type: 'single', episodes: 3 })).error?.message).toBe(
      'episodes 只用于短剧项目,范围 1 到 50',
    );
    expect((await call('create_project', { title: 'x', type: 'drama', episodes: 51 })).error?.message).toBe(
      'episodes 只用于短剧项目,范围 1 到 50',
    );
    expect((await call('create_project', { title: ' 新剧 ', type: 'drama', episodes: 2.4 })).ok?.summary).toBe(
      '已新建项目「新剧」,包含 1 个画布',
    );
    expect(host.createProject).toHaveBeenLastCalledWith({ type: 'drama', title: '新剧', episodes: 2 });
    vi.mocked(host.createProject).mockRejectedValueOnce(new Error('500 磁盘满了'));
    expect((await call('create_project', { title: 'x', type: 'single' })).error?.message).toBe(
      '新建项目失败:500 磁盘满了',
    );
  });
});

describe('undo guards', () => {
  const editOnce = async (canvas: FakeCanvas) => {
    const s = setUp(canvas);
    const edited = await s.call('edit_canvas', { actions: [{ action: 'add_node', nodeType: 'image', prompt: '猫' }] });
    expect(edited.ok?.summary).toBe('已修改画布:新增 1 个节点。现在共 2 个节点、0 条连线');
    return s;
  };

  test('undo right after an edit works once; the second answers that nothing was edited', async () => {
    const canvas = new FakeCanvas('c', [node('a')]);
    const { call } = await editOnce(canvas);
    expect((await call('undo')).ok?.summary).toBe('已撤销。现在共 1 个节点、0 条连线');
    expect(canvas.state.nodes.map((n) => n.id)).toEqual(['a']);
    expect((await call('undo')).error).toEqual({
      code: 'NOTHING_TO_UNDO',
      message: '没有可以撤销的修改:在这个画布上还没有用 edit_canvas 改过,或者之后又切换过画布。',
    });
  });

  test.each([
    [
      'a node finished generating',
      (c: FakeCanvas) =>
        c.edit((ns) => ns.map((n) => (n.id === 'a' ? { ...n, metadata: { status: 'success', content: 'x' } } : n))),
      '这次编辑之后有节点已经生成过',
    ],
    [
      'a batch result appeared',
      (c: FakeCanvas) => c.edit((ns) => [...ns, node('r', 'image', { batchRootId: 'a' })]),
      '这次编辑之后有节点已经生成过',
    ],
    [
      'the user renamed a node',
      (c: FakeCanvas) => c.edit((ns) => ns.map((n) => ({ ...n, title: '改名' }))),
      '这次编辑之后画布又被改过',
    ],
    [
      'the user added a node',
      (c: FakeCanvas) => c.edit((ns) => [...ns, node('mine', 'text')]),
      '这次编辑之后画布又被改过',
    ],
    [
      'the user changed a prompt',
      (c: FakeCanvas) => c.edit((ns) => ns.map((n) => ({ ...n, metadata: { ...n.metadata, composerContent: '新' } }))),
      '这次编辑之后画布又被改过',
    ],
    [
      'the user drew a line',
      (c: FakeCanvas) => (c.state = { ...c.state, connections: [conn('u', 'a', 'new1')] }),
      '这次编辑之后画布又被改过',
    ],
    ['a node waits', (c: FakeCanvas) => (c.waiting = { a: ['x'] }), '有节点正在等待或生成'],
  ])('undo is refused when %s, and the canvas keeps that work', async (_label, change, reason) => {
    const canvas = new FakeCanvas('c', [node('a')]);
    const { call } = await editOnce(canvas);
    change(canvas);
    const kept = canvas.state;
    const answer = await call('undo');
    expect(answer.error?.code).toBe('NOTHING_TO_UNDO');
    expect(answer.error?.message.startsWith('没有可以撤销的修改:' + reason)).toBe(true);
    expect(canvas.state).toBe(kept);
  });

  test('the exact text for a canvas changed by hand', async () => {
    const canvas = new FakeCanvas('c', [node('a')]);
    const { call } = await editOnce(canvas);
    canvas.edit((ns) => ns.map((n) => ({ ...n, title: '改名' })));
    expect((await call('undo')).error?.message).toBe(
      '没有可以撤销的修改:这次编辑之后画布又被改过,撤销会把这些改动一起抹掉。想去掉刚加的节点,用 edit_canvas 的 delete_node 删除。',
    );
  });

  test('moving a node does not block undo', async () => {
    const canvas = new FakeCanvas('c', [node('a')]);
    const { call } = await editOnce(canvas);
    canvas.edit((ns) => ns.map((n) => ({ ...n, position: { x: 5, y: 5 } })));
    expect((await call('undo')).ok).toBeDefined();
  });

  test('generate after an edit makes the edit permanent', async () => {
    const canvas = new FakeCanvas('c', [node('a', 'image', { generation: { prompt: '猫' } })]);
    const { call } = await editOnce(canvas);
    expect((await call('generate', { nodes: [{ nodeId: 'a' }] })).ok).toBeDefined();
    expect((await call('undo')).error?.message).toBe(
      '没有可以撤销的修改:最近一次操作是 generate,生成不能撤销,generate 之前的编辑也撤销不了了。',
    );
  });
});

describe('generate and get_generation', () => {
  test('a downstream node submitted with its upstream waits for it', async () => {
    const canvas = new FakeCanvas(
      'c',
      [node('up', 'image', { generation: { prompt: '山' } }), node('down', 'video', { composerContent: '动起来' })],
      [conn('k', 'up', 'down')],
    );
    const { call } = setUp(canvas);
    const answer = (await call('generate', { nodes: [{ nodeId: 'up' }, { nodeId: 'down' }] })).ok!;
    expect(answer.summary).toBe(
      '已提交生成 1 张图片(1 个节点)、1 段视频,其中 1 个节点要等上游节点完成后自动开始,用 get_generation 确认是否开始并查看进度',
    );
    expect(answer.data.nodes).toEqual([
      { nodeId: 'up', mode: 'image', images: 1 },
      { nodeId: 'down', mode: 'video', status: 'waiting', waitingFor: ['up'] },
    ]);
    expect(canvas.runs).toEqual([
      { type: 'run_generation', nodeId: 'up', mode: 'image' },
      { type: 'run_generation', nodeId: 'down', mode: 'video', after: ['up'] },
    ]);
  });

  test.each([
    ['an empty upstream not in the call', [{ nodeId: 'down' }], '「down」(down) 连着的 「up」(up) 还没有内容'],
    ['existing content without replace', [{ nodeId: 'full' }], '节点 full 里已经有内容'],
    ['a repeated node', [{ nodeId: 'full', replace: true }, { nodeId: 'full' }], '节点 full 在同一次调用里出现了多次'],
    ['a card', [{ nodeId: 'card' }], '节点 card(character) 是角色、场景、道具卡片'],
    ['a node without prompt', [{ nodeId: 'up' }], '节点 up 没有提示词'],
    ['a missing node', [{ nodeId: 'gone' }], '找不到节点 gone'],
  ])('%s refuses the batch and starts nothing', async (_label, items, message) => {
    const canvas = new FakeCanvas(
      'c',
      [
        node('up'),
        node('down', 'image', { generation: { prompt: 'p' } }),
        node('full', 'image', { content: 'x', generation: { prompt: 'p' } }),
        node('card', 'character'),
      ],
      [conn('k', 'up', 'down')],
    );
    const { call } = setUp(canvas);
    const before = canvas.state;
    const answer = await call('generate', { nodes: items });
    expect(answer.error?.code).toBe('INVALID_ARGUMENT');
    expect(answer.error?.message).toContain(message);
    expect(canvas.state).toBe(before);
  });

  test('an image with content ignores its empty inputs when replaced; the given prompt is written into the node', async () => {
    const canvas = new FakeCanvas(
      'c',
      [node('up'), node('img', 'image', { content: 'x', status: 'success' })],
      [conn('k', 'up', 'img')],
    );
    const { call } = setUp(canvas);
    expect((await call('generate', { nodes: [{ nodeId: 'img', replace: true, prompt: '重画' }] })).ok).toBeDefined();
    expect(canvas.state.nodes[1].metadata.generation).toEqual({ prompt: '重画' });
    expect(canvas.runs[0]).toEqual({ type: 'run_generation', nodeId: 'img', mode: 'image', prompt: '重画' });
  });

  test('get_generation reports missing, waiting and failed batch nodes; done only when all finished', async () => {
    const canvas = new FakeCanvas('c', [
      node('ok', 'image', { status: 'success' }),
      node('root', 'image', { status: 'error', batchChildIds: ['c1', 'c2'] }),
      node('c1', 'image', { status: 'error', errorDetails: '内容审核未通过' }),
      node('c2', 'image', { status: 'error' }),
      node('w', 'video'),
    ]);
    canvas.waiting = { w: ['ok'] };
    const { call } = setUp(canvas);
    const answer = (await call('get_generation', { nodeIds: ['ok', 'root', 'w', 'gone'] })).ok!;
    expect(answer.summary).toBe('1 个完成、1 个等上游、1 个失败、1 个已不在画布上');
    expect(answer.data.done).toBe(false);
    expect(answer.data.counts).toEqual({ done: 1, running: 0, failed: 1, idle: 0, missing: 1, waiting: 1 });
    expect(answer.data.nodes).toEqual([
      { id: 'ok', status: 'done' },
      {
        id: 'root',
        status: 'failed',
        error: '内容审核未通过；生成失败',
        children: ['c1', 'c2'],
        failures: [
          { id: 'c1', error: '内容审核未通过' },
          { id: 'c2', error: '生成失败' },
        ],
      },
      { id: 'w', status: 'waiting', waitingFor: ['ok'] },
      { id: 'gone', status: 'missing' },
    ]);
  });
});

describe('multi_view', () => {
  test.each([
    ['sheet', {}, ['三视图'], ['16:9']],
    [
      'separate person',
      { layout: 'separate', subject: 'person' },
      ['视图-正面', '视图-侧面', '视图-背面'],
      ['3:4', '3:4', '3:4'],
    ],
  ])('%s', async (_label, extra, titles, aspects) => {
    const canvas = new FakeCanvas('c', [node('s', 'image', { content: 'http://x/s.png' }, { x: 100, y: 40 })]);
    const { call } = setUp(canvas);
    const answer = (await call('multi_view', { nodeId: 's', ...extra })).ok!;
    const made = canvas.state.nodes.slice(1);
    expect(made.map((n) => n.title)).toEqual(titles);
    expect(made.map((n) => (n.metadata.generation?.paramsOverride as { size: string }).size)).toEqual(aspects);
    expect(made.every((n) => n.metadata.generation?.prompt?.startsWith('@[node:s]是参考图。'))).toBe(true);
    expect(made.map((n) => n.position.x)).toEqual(made.map(() => 100 + 200 + 140));
    const h = nodeTypeDefaults('image').height;
    expect(made.map((n) => n.position.y)).toEqual(made.map((_, i) => 40 + i * (h + 60)));
    expect(canvas.state.connections.map((c) => c.fromNodeId)).toEqual(made.map(() => 's'));
    // Each view's own generation spec asks for one image.
    expect(answer.data.images).toBe(made.length);
  });

  test('a subject without an image is refused', async () => {
    const { call } = setUp(new FakeCanvas('c', [node('s')]));
    expect((await call('multi_view', { nodeId: 's' })).error?.message).toBe(
      '节点 s 里还没有图,先生成主体图并确认后再出多视图',
    );
  });
});

describe('files', () => {
  const inbox = (path: string) => {
    try {
      return checkInboxPath(path, [INBOX, 'C:\\Users\\u\\AppData\\Roaming\\Quillfen\\inbox']).name;
    } catch (err) {
      return (err as ToolError).message;
    }
  };
  const HEX = '0123456789abcdef';

  test.each([
    [INBOX + '/' + HEX + '/猫.PNG', '猫.PNG'],
    ['C:\\Users\\u\\AppData\\Roaming\\Quillfen\\inbox\\' + HEX + '\\a.mp4', 'a.mp4'],
    [INBOX + '/' + HEX.slice(1) + '/a.png', '只能导入收件目录里的文件(对话里附件说明给出的路径)'],
    [INBOX + '/' + HEX.toUpperCase() + '/a.png', '只能导入收件目录里的文件(对话里附件说明给出的路径)'],
    [INBOX + '/' + HEX + '/deeper/a.png', '只能导入收件目录里的文件(对话里附件说明给出的路径)'],
    [
      'C:/Users/u/AppData/Roaming/Quillfen/inbox/' + HEX + '/a.png',
      '只能导入收件目录里的文件(对话里附件说明给出的路径)',
    ],
    [
      '\\home\\u\\.quillfen\\inbox\\' + HEX + '\\a.png',
      '要导入的文件必须用绝对路径,而且在收件目录里(对话里附件说明给出的路径)',
    ],
    ['C:\\Users\\u\\AppData\\Roaming\\Quillfen\\inbox/' + HEX + '/a.png', 'a.png'],
    [INBOX + '/' + HEX + '/../a.png', '路径里不能有 .. 或 .'],
    ['inbox/' + HEX + '/a.png', '要导入的文件必须用绝对路径,而且在收件目录里(对话里附件说明给出的路径)'],
    [INBOX + '/' + HEX + '/a.txt', '只能导入图片(png、jpg、webp、gif)和视频(mp4、mov、webm)'],
    [INBOX + '/' + HEX + '/.png', '只能导入图片(png、jpg、webp、gif)和视频(mp4、mov、webm)'],
  ])('import path %s', (path, expected) => {
    expect(inbox(path)).toBe(expected);
  });

  test.each([
    [WORKS + '/w1', 'ok'],
    [WORKS, '只能导出到作品目录(works_create 返回的 dir)'],
    [WORKS + '/w1/deeper', '只能导出到作品目录(works_create 返回的 dir)'],
    [WORKS + '/..', '路径里不能有 .. 或 .'],
    ['works/w1', '只能导出到作品目录(works_create 返回的 dir)'],
  ])('works folder %s', (dir, expected) => {
    let got = 'ok';
    try {
      checkWorksDir(dir, [WORKS]);
    } catch (err) {
      got = (err as ToolError).message;
    }
    expect(got).toBe(expected);
  });

  test.each([
    ['image/jpeg', 'image', 'jpg'],
    ['video/webm; codecs=vp9', 'video', 'webm'],
    ['application/x-unknown', 'image', 'png'],
    ['', 'video', 'mp4'],
  ] as const)('export extension of %s', (mime, kind, ext) => {
    expect(exportExtension(mime, kind)).toBe(ext);
  });

  test('importing the same picture twice answers that it is there; the image is fitted into 640', async () => {
    const canvas = new FakeCanvas('c', [node('a', 'text', {}, { x: 0, y: 0 })]);
    const { call } = setUp(canvas);
    const path = INBOX + '/' + HEX + '/cat.png';
    expect((await call('import_asset', { path })).ok?.summary).toBe('已把「cat.png」放进画布');
    const added = canvas.state.nodes[1];
    expect([added.width, added.height]).toEqual([640, 320]);
    expect(added.metadata).toMatchObject({
      storageKey: 'file:42',
      status: 'success',
      mimeType: 'image/png',
      naturalWidth: 1280,
    });
    expect((await call('import_asset', { path, title: '又一次' })).ok?.summary).toBe(
      '「cat.png」已经在画布上了,没有重复添加',
    );
    expect(canvas.state.nodes).toHaveLength(2);
  });

  test('a canvas switched during the upload gets no node', async () => {
    const canvas = new FakeCanvas('c');
    const { call, host, open } = setUp(canvas);
    vi.mocked(host.importFile).mockImplementationOnce(async () => {
      open.current = new FakeCanvas('other');
      return { storageKey: 'file:1', url: 'u' };
    });
    expect((await call('import_asset', { path: INBOX + '/' + HEX + '/a.gif' })).error?.code).toBe('APP_NOT_READY');
    expect(open.current!.state.nodes).toHaveLength(0);
  });

  test('export checks every node before writing and names files in order', async () => {
    const canvas = new FakeCanvas('c', [
      node('i', 'image', { storageKey: 'file:1' }),
      node('v', 'video', { content: 'http://x/v.mp4' }),
      node('t', 'text', { content: 'x' }),
      node('e', 'image'),
    ]);
    const { call, host } = setUp(canvas);
    expect((await call('export_asset', { nodeIds: ['i', 't'], dir: WORKS + '/w' })).error?.message).toBe(
      '节点 t(text) 不是图片、视频或镜头节点,不能导出',
    );
    expect((await call('export_asset', { nodeIds: ['i', 'e'], dir: WORKS + '/w' })).error?.message).toBe(
      '节点 e 里还没有内容,先生成或换一个节点',
    );
    expect((await call('export_asset', { nodeIds: ['i', 'i'], dir: WORKS + '/w' })).error?.message).toBe(
      '节点 i 出现了多次',
    );
    expect(host.exportFile).not.toHaveBeenCalled();
    const done = (await call('export_asset', { nodeIds: ['v', 'i'], dir: WORKS + '/w' })).ok!;
    expect(done.summary).toBe('已导出 2 个文件到作品目录');
    expect(vi.mocked(host.exportFile).mock.calls.map((c) => [c[0], c[2]])).toEqual([
      [{ ref: 'http://x/v.mp4', kind: 'video', mime: '' }, 0],
      [{ ref: 'file:1', kind: 'image', mime: '' }, 1],
    ]);
  });
});

describe('look', () => {
  test.each([
    ['抱歉，我看不到这些图片。', true],
    ['看不到图片', true],
    ["Sorry, I can't see the images.", true],
    ['I cannot see any pictures!', true],
    ['图片1里是一只猫,我看不到它的尾巴。', false],
    ['看不到', false],
    ['很抱歉我目前无法查看任何图片' + '啊'.repeat(20), false],
  ])('isImageRefusal(%j) is %s', (answer, expected) => {
    expect(isImageRefusal(answer)).toBe(expected);
  });

  test('five ids are refused before any model call; a refusal answer is reported as a blind model', async () => {
    const canvas = new FakeCanvas(
      'c',
      ['a', 'b', 'c', 'd', 'e'].map((id) => node(id, 'image', { content: 'http://x/' + id })),
    );
    const { call, host } = setUp(canvas);
    expect((await call('look', { nodeIds: ['a', 'b', 'c', 'd', 'e'], question: '是什么' })).error?.message).toBe(
      '一次最多看 4 张图,请分几次',
    );
    expect(host.look).not.toHaveBeenCalled();
    expect((await call('look', { nodeIds: ['a'], question: 'x'.repeat(501) })).error?.message).toBe(
      'question 最多 500 字',
    );
    const seen = await call('look', { nodeIds: ['a', 'b'], question: '是什么' });
    expect(seen.ok).toEqual({ summary: 'Canvas 看了 2 张图并回答了问题', data: { text: '图片1里是一只猫。' } });
    const prompt = vi.mocked(host.look).mock.calls[0][0];
    expect(prompt.split('\n').slice(0, 3)).toEqual([
      '下面按顺序附上 2 张图片:',
      '图片1:「a」(节点 a)',
      '图片2:「b」(节点 b)',
    ]);
    expect(prompt.endsWith('问题:是什么')).toBe(true);
    vi.mocked(host.look).mockResolvedValueOnce('抱歉,我看不到这些图片');
    expect((await call('look', { nodeIds: ['a'], question: '是什么' })).error?.message).toContain('看不了图片');
    vi.mocked(host.look).mockResolvedValueOnce('没有返回内容');
    expect((await call('look', { nodeIds: ['a'], question: '是什么' })).error?.message).toBe(
      '文本模型没有给出可用的回答,请稍后再试,或请用户自己看图。',
    );
  });
});
