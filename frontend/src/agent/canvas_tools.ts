// The 13 canvas tools an agent works with, built over a host that reaches the rest of the page.
import type { CanvasOp } from '../canvas/operations';
import { EMPTY_ANSWER } from '../generation/providers';
import type { CanvasNode } from '../canvas/types';
import type { CanvasContext } from '../stores/agent_panel_store';
import { planCanvasEdit, type EditAction } from './canvas_edit';
import { checkInboxPath, checkWorksDir, type MediaKind } from './file_paths';
import { blockedMessage, isImageRefusal, planGenerationWaits } from './generation_rules';
import { multiViewActions, multiViewColumn } from './multi_view';
import {
  busyMessage,
  busyNodeIds,
  canvasSummary,
  cutText,
  cutTitle,
  defaultModeOf,
  defaultPlacement,
  hasContent,
  isNodeBusy,
  nodeImageCount,
  nodePrompt,
  projectSummary,
  promptPatch,
  requireOpenCanvas,
  toolStatus,
  waitingOf,
  type ProjectLike,
} from './tool_rules';
import { ToolError, type HandlerResult, type ToolDefinition } from './tool_result';
import type { ToolSchema } from './tool_schema';
import * as T from './tool_texts';
import { recordOf as record, scalarText as str } from '../util/read';

export interface ImportedFile {
  storageKey: string;
  url: string;
  width?: number;
  height?: number;
}

export interface StoryboardResult {
  shots: number;
  characters: { name: string; nodeId: string }[];
  scenes: { name: string; nodeId: string }[];
}

export type StoryboardApply = (shots: unknown[], options: { aspect?: string; resolution?: string }) => StoryboardResult;

export interface AgentToolHost {
  projects: () => Promise<ProjectLike[]>;
  createProject: (spec: { type: string; title: string; episodes?: number }) => Promise<ProjectLike>;
  navigate: (path: string) => void;
  canvas: () => CanvasContext | null;
  storyboard: () => StoryboardApply | null;
  defaultImageCount: () => number;
  inboxRoots: () => Promise<string[]>;
  importFile: (file: { path: string; name: string; mime: string }, canvasId: string) => Promise<ImportedFile>;
  worksRoots: () => Promise<string[]>;
  exportFile: (
    item: { ref: string; kind: MediaKind; mime: string },
    dir: string,
    index: number,
  ) => Promise<{ path: string; bytes: number }>;
  look: (prompt: string, images: LookImage[]) => Promise<string>;
  newId: () => string;
  wait: (ms: number) => Promise<void>;
}

export interface LookImage {
  id: string;
  title: string;
  content: string;
  storageKey: string;
  mimeType: string;
}

export type JournalKind = 'edit' | 'generate' | 'storyboard';

// What undo needs to know about the canvas right after an edit.
export interface JournalRecord {
  canvasId: string;
  kind: JournalKind;
  after?: Map<string, string>;
  shape?: string;
}

export interface AgentTools {
  always: ToolDefinition[];
  canvas: ToolDefinition[];
  all: ToolDefinition[];
  journal: { current: JournalRecord | null };
}

function invalid(message: string): never {
  throw new ToolError('INVALID_ARGUMENT', message);
}

function idList(v: unknown): string[] {
  return Array.isArray(v) ? v.map(str) : [];
}

function repeated(ids: readonly string[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const id of ids) {
    if (seen.has(id) && !out.includes(id)) out.push(id);
    seen.add(id);
  }
  return out;
}

const join = (ids: readonly string[]) => ids.join('、');
const typed = (nodes: readonly CanvasNode[]) => nodes.map((n) => n.id + '(' + n.type + ')').join('、');

function statusContent(n: CanvasNode): string {
  return str(n.metadata?.status) + '|' + str(n.metadata?.content);
}

// Everything a manual change may touch that undo would throw away with the edit.
function canvasShape(context: CanvasContext): string {
  const { nodes, connections } = context.snapshot;
  return JSON.stringify([
    nodes.map((n) => [n.id, n.title, nodePrompt(n)]),
    connections.map((c) => [c.fromNodeId, c.toNodeId]),
  ]);
}

function editRecord(canvasId: string, context: CanvasContext): JournalRecord {
  return {
    canvasId,
    kind: 'edit',
    after: new Map(context.snapshot.nodes.map((n) => [n.id, statusContent(n)])),
    shape: canvasShape(context),
  };
}

function nodesOf(context: CanvasContext): Map<string, CanvasNode> {
  return new Map(context.snapshot.nodes.map((n) => [n.id, n]));
}

function lookupNodes(ids: readonly string[], context: CanvasContext): CanvasNode[] {
  const byId = nodesOf(context);
  const missing = ids.filter((id) => !byId.has(id));
  if (missing.length) invalid('找不到节点 ' + join(missing));
  return ids.map((id) => byId.get(id)!);
}

const S = (properties: Record<string, ToolSchema>, required: string[] = []): ToolSchema => ({
  type: 'object',
  properties,
  required,
  additionalProperties: false,
});
const STRING: ToolSchema = { type: 'string' };
const STRINGS: ToolSchema = { type: 'array', items: STRING };
const NUMBER: ToolSchema = { type: 'number' };

const ACTION: ToolSchema = S(
  {
    action: { type: 'string', enum: ['add_node', 'update_node', 'delete_node', 'connect', 'disconnect'] },
    ref: STRING,
    id: STRING,
    nodeType: { type: 'string', enum: T.EDIT_NODE_TYPES },
    title: STRING,
    content: STRING,
    prompt: STRING,
    aspect: { type: 'string', enum: T.ASPECTS },
    x: NUMBER,
    y: NUMBER,
    from: STRING,
    to: STRING,
  },
  ['action'],
);

const SHOT: ToolSchema = S({
  description: STRING,
  shotType: STRING,
  shotScene: STRING,
  sceneName: STRING,
  characters: STRINGS,
  dialogue: STRING,
  subtitle: STRING,
  seconds: NUMBER,
});

export const TOOL_SCHEMAS: Record<string, ToolSchema> = {
  list_projects: S({}),
  create_project: S(
    {
      title: { type: 'string', description: '项目名' },
      type: { type: 'string', enum: ['single', 'drama'] },
      episodes: { type: 'number', description: '短剧的初始集数,1 到 50' },
    },
    ['title', 'type'],
  ),
  open_canvas: S({ canvasId: STRING }, ['canvasId']),
  get_canvas: S({}),
  edit_canvas: S({ actions: { type: 'array', items: ACTION } }, ['actions']),
  multi_view: S(
    {
      nodeId: STRING,
      views: { type: 'array', items: { type: 'string', enum: T.VIEW_NAMES } },
      layout: { type: 'string', enum: ['sheet', 'separate'] },
      subject: { type: 'string', enum: ['product', 'person'] },
    },
    ['nodeId'],
  ),
  import_asset: S({ path: STRING, title: STRING }, ['path']),
  export_asset: S({ nodeIds: STRINGS, dir: STRING }, ['nodeIds', 'dir']),
  add_storyboard: S({ shots: { type: 'array', items: SHOT }, aspect: STRING, resolution: STRING }, ['shots']),
  generate: S(
    {
      nodes: {
        type: 'array',
        items: S(
          {
            nodeId: STRING,
            prompt: STRING,
            mode: { type: 'string', enum: ['text', 'image', 'video', 'audio'] },
            replace: { type: 'boolean', description: '节点已有结果时,确认用新结果替换它' },
          },
          ['nodeId'],
        ),
      },
    },
    ['nodes'],
  ),
  get_generation: S({ nodeIds: STRINGS }, ['nodeIds']),
  look: S({ nodeIds: STRINGS, question: STRING }, ['nodeIds', 'question']),
  undo: S({}),
};

export const ALWAYS_TOOLS = ['list_projects', 'create_project', 'open_canvas'] as const;
export const CANVAS_TOOLS = [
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
] as const;
const READ_ONLY = new Set(['list_projects', 'get_canvas', 'get_generation']);

export function buildAgentTools(host: AgentToolHost): AgentTools {
  const journal: { current: JournalRecord | null } = { current: null };
  const fallbackCount = () => host.defaultImageCount();
  const open = () => requireOpenCanvas(host.canvas());
  const summaryOf = (c: CanvasContext) => canvasSummary(c, fallbackCount());

  const applyEdit = (context: CanvasContext, ops: CanvasOp[]) => {
    const result = context.applyOps(ops);
    const fresh = host.canvas();
    journal.current = editRecord(
      context.snapshot.projectId,
      fresh && fresh.snapshot.projectId === context.snapshot.projectId
        ? fresh
        : { ...context, snapshot: { ...context.snapshot, nodes: result.nodes, connections: result.connections } },
    );
    return result;
  };

  const handlers: Record<string, (args: Record<string, unknown>) => Promise<HandlerResult> | HandlerResult> = {
    async list_projects() {
      const projects = await host.projects();
      const openId = host.canvas()?.snapshot.projectId;
      const data: Record<string, unknown> = {};
      if (openId) data.openCanvasId = openId;
      data.projects = projects.map(projectSummary);
      return {
        summary: '共 ' + projects.length + ' 个项目' + (openId ? ',当前打开着一个画布' : ',当前没有打开画布'),
        data,
      };
    },

    async create_project(args) {
      const title = str(args.title).trim();
      if (title === '') invalid('项目名不能为空');
      const type = str(args.type);
      const episodes = typeof args.episodes === 'number' ? Math.round(args.episodes) : undefined;
      if (Object.hasOwn(args, 'episodes') && args.episodes !== undefined) {
        if (type !== 'drama' || episodes === undefined || !(episodes >= 1 && episodes <= 50))
          invalid('episodes 只用于短剧项目,范围 1 到 50');
      }
      let project: ProjectLike;
      try {
        project = await host.createProject({ type, title, ...(episodes !== undefined ? { episodes } : {}) });
      } catch (err) {
        throw new ToolError(
          'APP_ERROR',
          '新建项目失败:' + (cutText(err instanceof Error ? err.message : str(err)) ?? '原因不明'),
        );
      }
      const summary = projectSummary(project);
      return {
        summary: '已新建项目「' + cutTitle(project.title) + '」,包含 ' + (project.canvases ?? []).length + ' 个画布',
        data: summary,
      };
    },

    async open_canvas(args) {
      const id = str(args.canvasId);
      const projects = await host.projects();
      const project = projects.find((p) => (p.canvases ?? []).some((c) => c.id === id));
      if (!project) invalid('找不到画布 ' + id + ',请用 list_projects 确认');
      if (project.missing === true) invalid('项目「' + cutTitle(project.title) + '」的文件夹找不到了,无法打开');
      const answer = (c: CanvasContext): HandlerResult => ({
        summary: '已打开「' + cutTitle(c.snapshot.title) + '」,有 ' + c.snapshot.nodes.length + ' 个节点',
        data: summaryOf(c),
      });
      const now = host.canvas();
      if (now && now.snapshot.projectId === id && now.loaded !== false) return answer(now);
      if (!now || now.snapshot.projectId !== id) {
        host.navigate('/canvas/' + id);
        journal.current = null;
      }
      let previous: string | undefined;
      for (let look = 0; look < T.OPEN_CANVAS_LOOKS; look++) {
        const c = host.canvas();
        if (c && c.snapshot.projectId === id) {
          if (c.loaded === true) return answer(c);
          if (c.loaded === undefined) {
            const counts = c.snapshot.nodes.length + '/' + c.snapshot.connections.length;
            if (counts === previous) return answer(c);
            previous = counts;
          } else previous = undefined;
        } else previous = undefined;
        await host.wait(T.OPEN_CANVAS_INTERVAL_MS);
      }
      throw new ToolError('APP_NOT_READY', T.TEXT_OPEN_TIMEOUT);
    },

    get_canvas() {
      const c = open();
      return {
        summary:
          '「' +
          cutTitle(c.snapshot.title) +
          '」有 ' +
          c.snapshot.nodes.length +
          ' 个节点、' +
          c.snapshot.connections.length +
          ' 条连线',
        data: summaryOf(c),
      };
    },

    edit_canvas(args) {
      const c = open();
      const plan = planCanvasEdit(args.actions, c.snapshot, host.newId);
      const result = applyEdit(c, plan.ops);
      const others = plan.ops.length - plan.created.length;
      return {
        summary:
          '已修改画布:新增 ' +
          plan.created.length +
          ' 个节点' +
          (others !== 0 ? ',另有 ' + others + ' 处改动' : '') +
          '。现在共 ' +
          result.nodes.length +
          ' 个节点、' +
          result.connections.length +
          ' 条连线',
        data: { created: plan.created, nodeCount: result.nodes.length, connectionCount: result.connections.length },
      };
    },

    multi_view(args) {
      const c = open();
      const id = str(args.nodeId);
      const subject = nodesOf(c).get(id);
      if (!subject) invalid('找不到节点 ' + id);
      if (subject.type !== 'image')
        invalid('节点 ' + id + '(' + subject.type + ') 不是图片节点;多视图要从一张有图的主体图出');
      const busy = busyMessage(subject, c);
      if (busy) invalid(busy);
      if (!hasContent(subject)) invalid('节点 ' + id + ' 里还没有图,先生成主体图并确认后再出多视图');
      const views =
        Object.hasOwn(args, 'views') && args.views !== undefined ? idList(args.views) : ['front', 'side', 'back'];
      if (views.length === 0) invalid('views 不能为空');
      if (repeated(views).length) invalid('views 里有重复的视角');
      const layout = args.layout === 'separate' ? 'separate' : 'sheet';
      const kind = args.subject === 'person' ? 'person' : 'product';
      const planned = multiViewActions(subject, views, layout, kind);
      const column = multiViewColumn(subject, planned.length, c.snapshot.nodes);
      const actions: EditAction[] = [];
      planned.forEach((p, i) => {
        actions.push({
          action: 'add_node',
          ref: '__multi_view_' + i,
          nodeType: 'image',
          title: p.title,
          prompt: p.prompt,
          aspect: p.aspect,
          x: column.x,
          y: column.ys[i],
        });
        actions.push({ action: 'connect', from: id, to: '__multi_view_' + i });
      });
      const plan = planCanvasEdit(actions, c.snapshot, host.newId);
      const result = applyEdit(c, plan.ops);
      const after = new Map(result.nodes.map((n) => [n.id, n]));
      const nodes = plan.created.map((n, i) => {
        const made = after.get(n.id);
        return {
          nodeId: n.id,
          title: n.title ?? '',
          views: planned[i].views,
          count: made ? nodeImageCount(made, fallbackCount(), c.generationDefaults) : 1,
        };
      });
      const images = nodes.reduce((sum, n) => sum + n.count, 0);
      return {
        summary:
          '已在主体图右边新建 ' +
          nodes.length +
          ' 个视图节点并连好线,还没有生成;生成要再调用 generate,共 ' +
          images +
          ' 张图',
        data: { nodes, images },
      };
    },

    async import_asset(args) {
      const c = open();
      const file = checkInboxPath(str(args.path), await host.inboxRoots());
      const canvasId = c.snapshot.projectId;
      const stored = await host.importFile({ path: file.path, name: file.name, mime: file.mime }, canvasId);
      const now = host.canvas();
      if (!now || now.snapshot.projectId !== canvasId || now.loaded === false)
        throw new ToolError('APP_NOT_READY', T.TEXT_IMPORT_SWITCHED);
      const there = now.snapshot.nodes.find((n) => n.metadata?.storageKey === stored.storageKey);
      if (there) {
        return {
          summary: '「' + cutTitle(there.title) + '」已经在画布上了,没有重复添加',
          data: { nodeId: there.id, type: there.type, title: cutTitle(there.title) },
        };
      }
      const title = cutTitle(str(args.title).trim() || file.name);
      const id = host.newId();
      const position = defaultPlacement(now.snapshot)(file.kind);
      const metadata: Record<string, unknown> = {
        content: stored.url,
        storageKey: stored.storageKey,
        status: 'success',
        mimeType: file.mime,
      };
      const op: CanvasOp = { type: 'add_node', id, nodeType: file.kind, title, position, metadata };
      if (file.kind === 'image' && stored.width && stored.height) {
        const w = Math.max(1, stored.width);
        const h = Math.max(1, stored.height);
        const scale = Math.min(1, 640 / w, 640 / h);
        op.width = w * scale;
        op.height = h * scale;
        metadata.naturalWidth = stored.width;
        metadata.naturalHeight = stored.height;
      }
      applyEdit(now, [op]);
      return { summary: '已把「' + title + '」放进画布', data: { nodeId: id, type: file.kind, title } };
    },

    async export_asset(args) {
      const c = open();
      const ids = idList(args.nodeIds);
      if (ids.length === 0) invalid('没有要导出的节点');
      if (ids.length > T.MAX_EXPORT_NODES) invalid('一次最多导出 ' + T.MAX_EXPORT_NODES + ' 个节点,请分几次');
      const twice = repeated(ids);
      if (twice.length) invalid('节点 ' + join(twice) + ' 出现了多次');
      const dir = checkWorksDir(str(args.dir), await host.worksRoots());
      const nodes = lookupNodes(ids, c);
      const wrong = nodes.filter((n) => !['image', 'video', 'shot'].includes(n.type));
      if (wrong.length) invalid('节点 ' + typed(wrong) + ' 不是图片、视频或镜头节点,不能导出');
      const busy = busyNodeIds(c);
      const running = nodes.filter((n) => busy.has(n.id) || toolStatus(n) === 'running');
      if (running.length) invalid('节点 ' + join(running.map((n) => n.id)) + ' 正在生成,等它完成后再导出');
      const refOf = (n: CanvasNode) => str(n.metadata?.storageKey).trim() || str(n.metadata?.content).trim();
      const empty = nodes.filter((n) => refOf(n) === '');
      if (empty.length) invalid('节点 ' + join(empty.map((n) => n.id)) + ' 里还没有内容,先生成或换一个节点');
      const files: { nodeId: string; path: string; bytes: number }[] = [];
      for (const [i, n] of nodes.entries()) {
        const out = await host.exportFile(
          { ref: refOf(n), kind: n.type === 'image' ? 'image' : 'video', mime: str(n.metadata?.mimeType) },
          dir,
          i,
        );
        files.push({ nodeId: n.id, path: out.path, bytes: out.bytes });
      }
      return { summary: '已导出 ' + files.length + ' 个文件到作品目录', data: { dir, files } };
    },

    add_storyboard(args) {
      open();
      const apply = host.storyboard();
      if (!apply) throw new ToolError('NO_OPEN_CANVAS', T.TEXT_NO_OPEN_CANVAS);
      const shots: unknown[] = Array.isArray(args.shots) ? args.shots : [];
      if (shots.length === 0) invalid('没有镜头');
      if (shots.length > T.MAX_STORYBOARD_SHOTS)
        invalid(
          '一次最多 ' +
            T.MAX_STORYBOARD_SHOTS +
            ' 个镜头;同一张画布不要分几次铺(每次都会重新建一套角色、场景卡片),请按集或段落分到不同画布',
        );
      if (!shots.some((s) => str(record(s).description).trim() !== ''))
        invalid('至少要有一个镜头写了 description(画面描述),它是生成镜头视频的提示词');
      const options: { aspect?: string; resolution?: string } = {};
      if (typeof args.aspect === 'string') options.aspect = args.aspect;
      if (typeof args.resolution === 'string') options.resolution = args.resolution;
      const canvasId = host.canvas()!.snapshot.projectId;
      const result = apply(shots, options);
      if (!result || !(result.shots > 0)) throw new ToolError('APP_ERROR', T.TEXT_STORYBOARD_EMPTY);
      journal.current = { canvasId, kind: 'storyboard' };
      return {
        summary:
          '已铺出 ' +
          result.shots +
          ' 个镜头、' +
          result.characters.length +
          ' 个角色、' +
          result.scenes.length +
          ' 个场景',
        data: result,
      };
    },

    generate(args) {
      const c = open();
      const items = (Array.isArray(args.nodes) ? args.nodes : []).map(record);
      if (items.length === 0) invalid('没有要生成的节点');
      if (items.length > T.MAX_GENERATE_NODES) invalid('一次最多生成 ' + T.MAX_GENERATE_NODES + ' 个节点,请分几次');
      const ids = items.map((it) => str(it.nodeId));
      const twice = repeated(ids);
      if (twice.length) invalid('节点 ' + join(twice) + ' 在同一次调用里出现了多次,会重复扣额度');
      const nodes = lookupNodes(ids, c);
      const cards = nodes.filter((n) => ['character', 'scene', 'prop'].includes(n.type));
      if (cards.length)
        invalid(
          '节点 ' +
            typed(cards) +
            ' 是角色、场景、道具卡片,不能直接生成。要出定妆图:用 edit_canvas 新增一个 image 节点并写好提示词,把它连到这张卡片(from 图片、to 卡片),再对图片节点调用 generate。',
        );
      const wrong = nodes.filter((n) => !['text', 'image', 'video', 'audio', 'shot'].includes(n.type));
      if (wrong.length) invalid('节点 ' + typed(wrong) + ' 不能生成:只有文字、图片、视频、音频、镜头节点能生成');
      const busySet = busyNodeIds(c);
      const busy = nodes.filter(
        (n) => toolStatus(n) === 'running' || isNodeBusy(n, c.workflowActive !== false) || busySet.has(n.id),
      );
      if (busy.length)
        invalid('节点 ' + join(busy.map((n) => n.id)) + ' 正在生成,再提交会重复扣额度。等它完成后再生成');
      const waiting = nodes.filter((n) => waitingOf(c, n.id));
      if (waiting.length)
        invalid('节点 ' + join(waiting.map((n) => n.id)) + ' 已经在等上游完成,上游成功后会自动开始,不要重复提交');
      const full = nodes.filter((n, i) => (toolStatus(n) === 'done' || hasContent(n)) && items[i].replace !== true);
      if (full.length)
        invalid(
          '节点 ' +
            join(full.map((n) => n.id)) +
            ' 里已经有内容,再生成会替换它的当前内容,替换后无法恢复。确认要替换的话,在那一项里加 replace: true',
        );
      const promptOf = (i: number) => str(items[i].prompt);
      const bare = nodes.filter((n, i) => promptOf(i).trim() === '' && nodePrompt(n).trim() === '');
      if (bare.length)
        invalid('节点 ' + join(bare.map((n) => n.id)) + ' 没有提示词,请在调用里给 prompt,或先用 edit_canvas 写好');
      const plan = planGenerationWaits(ids, c);
      if (plan.blocked.length) invalid(blockedMessage(plan.blocked, c.snapshot.nodes));
      if (plan.cycle.length)
        invalid(
          '节点 ' +
            join(plan.cycle) +
            ' 在这次提交里互相等对方的结果,永远开始不了。检查它们之间的连线,去掉成环的那条再提交',
        );

      const ops: CanvasOp[] = [];
      nodes.forEach((n, i) => {
        if (promptOf(i).trim() !== '')
          ops.push({ type: 'update_node', id: n.id, metadata: promptPatch(n.type, promptOf(i), n) });
      });
      const modes = nodes.map((n, i) => str(items[i].mode) || str(n.metadata?.generationMode) || defaultModeOf(n.type));
      nodes.forEach((n, i) => {
        const op: CanvasOp = { type: 'run_generation', nodeId: n.id, mode: modes[i] };
        if (promptOf(i) !== '') op.prompt = promptOf(i);
        const after = plan.waiting.get(n.id);
        if (after) op.after = after;
        ops.push(op);
      });
      const result = c.applyOps(ops);
      journal.current = { canvasId: c.snapshot.projectId, kind: 'generate' };
      const updated = new Map(result.nodes.map((n) => [n.id, n]));
      let images = 0;
      let imageItems = 0;
      const counts = { video: 0, audio: 0, text: 0 };
      const data = nodes.map((n, i) => {
        const entry: Record<string, unknown> = { nodeId: n.id, mode: modes[i] };
        if (modes[i] === 'image') {
          const count = nodeImageCount(updated.get(n.id) ?? n, fallbackCount(), c.generationDefaults);
          entry.images = count;
          images += count;
          imageItems++;
        } else if (modes[i] in counts) counts[modes[i] as keyof typeof counts]++;
        const after = plan.waiting.get(n.id);
        if (after) {
          entry.status = 'waiting';
          entry.waitingFor = after;
        }
        return entry;
      });
      const parts: string[] = [];
      if (images) parts.push(images + ' 张图片(' + imageItems + ' 个节点)');
      if (counts.video) parts.push(counts.video + ' 段视频');
      if (counts.audio) parts.push(counts.audio + ' 段音频');
      if (counts.text) parts.push(counts.text + ' 段文字');
      const w = plan.waiting.size;
      return {
        summary:
          '已提交生成 ' +
          parts.join('、') +
          (w ? ',其中 ' + w + ' 个节点要等上游节点完成后自动开始' : '') +
          ',用 get_generation 确认是否开始并查看进度',
        data: { nodes: data },
      };
    },

    get_generation(args) {
      const c = open();
      const ids = idList(args.nodeIds);
      if (ids.length === 0) invalid('nodeIds 不能为空');
      if (ids.length > T.MAX_QUERY_IDS) invalid('一次最多查 ' + T.MAX_QUERY_IDS + ' 个节点');
      const byId = nodesOf(c);
      const busy = busyNodeIds(c);
      const counts: Record<string, number> = { done: 0, running: 0, failed: 0, idle: 0, missing: 0, waiting: 0 };
      const nodes = ids.map((id) => {
        const n = byId.get(id);
        if (!n) {
          counts.missing++;
          return { id, status: 'missing' };
        }
        const out: Record<string, unknown> = { id };
        let status: string = busy.has(id) ? 'running' : toolStatus(n);
        const waits = waitingOf(c, id);
        if (status !== 'running' && waits) status = 'waiting';
        out.status = status;
        if (status === 'waiting') out.waitingFor = waits;
        const childIds = Array.isArray(n.metadata?.batchChildIds)
          ? (n.metadata.batchChildIds as unknown[]).map(str)
          : [];
        const failures = childIds
          .map((cid) => byId.get(cid))
          .filter((ch): ch is CanvasNode => !!ch && toolStatus(ch) === 'failed')
          .map((ch) => ({ id: ch.id, error: cutText(ch.metadata?.errorDetails) ?? '生成失败' }));
        if (status === 'failed') {
          const childErrors = [...new Set(failures.map((f) => f.error))];
          out.error = cutText(n.metadata?.errorDetails) ?? (childErrors.length ? childErrors.join('；') : '生成失败');
        }
        if (childIds.length) out.children = childIds.slice(0, 100);
        if (failures.length) out.failures = failures;
        counts[status]++;
        return out;
      });
      const order: [string, string][] = [
        ['done', '完成'],
        ['waiting', '等上游'],
        ['running', '进行中'],
        ['failed', '失败'],
        ['idle', '未开始'],
        ['missing', '已不在画布上'],
      ];
      const shown: Record<string, number> = {
        done: counts.done,
        running: counts.running,
        failed: counts.failed,
        idle: counts.idle,
        missing: counts.missing,
      };
      if (counts.waiting) shown.waiting = counts.waiting;
      return {
        summary: order
          .filter(([k]) => counts[k] > 0)
          .map(([k, label]) => counts[k] + ' 个' + label)
          .join('、'),
        data: { done: counts.done + counts.failed === ids.length, counts: shown, nodes },
      };
    },

    async look(args) {
      const c = open();
      const ids = idList(args.nodeIds);
      const question = str(args.question).trim();
      if (ids.length === 0) invalid('没有要看的节点');
      if (ids.length > T.MAX_LOOK_IMAGES) invalid('一次最多看 ' + T.MAX_LOOK_IMAGES + ' 张图,请分几次');
      const twice = repeated(ids);
      if (twice.length) invalid('节点 ' + join(twice) + ' 出现了多次');
      if (question === '') invalid('question 不能为空:写清要检查什么');
      if ([...question].length > T.MAX_QUESTION_CHARS) invalid('question 最多 ' + T.MAX_QUESTION_CHARS + ' 字');
      const nodes = lookupNodes(ids, c);
      const wrong = nodes.filter((n) => !['image', 'character', 'scene', 'prop'].includes(n.type));
      if (wrong.length) invalid('节点 ' + typed(wrong) + ' 不是图片节点,也不是角色、场景、道具卡片,看不了');
      const busy = nodes.map((n) => busyMessage(n, c)).filter((m): m is string => !!m);
      if (busy.length) invalid(busy.join(';'));
      const empty = nodes.filter((n) => !hasContent(n));
      if (empty.length) invalid('节点 ' + join(empty.map((n) => n.id)) + ' 里还没有图,先生成或换一个节点');
      const images: LookImage[] = nodes.map((n) => ({
        id: n.id,
        title: cutTitle(n.title),
        content: str(n.metadata?.content),
        storageKey: str(n.metadata?.storageKey),
        mimeType: str(n.metadata?.mimeType),
      }));
      const prompt = lookPrompt(images, question);
      const answer = (await host.look(prompt, images)).trim();
      if (isImageRefusal(answer)) throw new ToolError('APP_ERROR', T.TEXT_LOOK_CANNOT_SEE);
      const text = answer === EMPTY_ANSWER ? undefined : cutText(answer, T.MAX_ANSWER_UNITS);
      if (!text) throw new ToolError('APP_ERROR', T.TEXT_LOOK_NO_ANSWER);
      return { summary: 'Canvas 看了 ' + images.length + ' 张图并回答了问题', data: { text } };
    },

    undo() {
      const c = open();
      const refuse = (why: string): never => {
        throw new ToolError('NOTHING_TO_UNDO', T.TEXT_UNDO_PREFIX + why);
      };
      const last = journal.current;
      if (!last || last.canvasId !== c.snapshot.projectId) refuse(T.TEXT_UNDO_NO_EDIT);
      if (last!.kind === 'generate') refuse(T.TEXT_UNDO_AFTER_GENERATE);
      if (last!.kind === 'storyboard') refuse(T.TEXT_UNDO_AFTER_STORYBOARD);
      if (!c.canUndo) refuse(T.TEXT_UNDO_NO_SNAPSHOT);
      if (Object.keys(c.waiting ?? {}).length > 0 || (c.generating ?? []).length > 0) refuse(T.TEXT_UNDO_BUSY);
      const after = last!.after ?? new Map<string, string>();
      const generated = c.snapshot.nodes.some((n) => {
        const was = after.get(n.id);
        if (was === undefined) return str(n.metadata?.batchRootId) !== '';
        return was !== statusContent(n);
      });
      if (generated) refuse(T.TEXT_UNDO_GENERATED);
      if (last!.shape !== undefined && last!.shape !== canvasShape(c)) refuse(T.TEXT_UNDO_CHANGED);
      const restored = c.undoOps();
      if (!restored) refuse(T.TEXT_UNDO_NO_SNAPSHOT);
      journal.current = null;
      return {
        summary: '已撤销。现在共 ' + restored!.nodes.length + ' 个节点、' + restored!.connections.length + ' 条连线',
        data: { nodeCount: restored!.nodes.length, connectionCount: restored!.connections.length },
      };
    },
  };

  const define = (name: string): ToolDefinition => ({
    name,
    risk: READ_ONLY.has(name) ? 'L0' : 'L1',
    description: T.DESCRIPTIONS[name],
    input: TOOL_SCHEMAS[name],
    handler: handlers[name],
  });
  const always = ALWAYS_TOOLS.map(define);
  const canvas = CANVAS_TOOLS.map(define);
  return { always, canvas, all: [...always, ...canvas], journal };
}

export function lookPrompt(images: readonly LookImage[], question: string): string {
  return [
    '下面按顺序附上 ' + images.length + ' 张图片:',
    ...images.map((img, i) => '图片' + (i + 1) + ':「' + img.title + '」(节点 ' + img.id + ')'),
    '',
    '只根据这些图片回答,不确定就直接说不确定,不要猜;提到图片时叫它们图片1、图片2……;用中文回答,不超过 600 字。',
    '如果你看不到任何图片,只回答“' + T.CANT_SEE_MARKER + '”这几个字,不要回答别的。',
    '',
    '问题:' + question,
  ].join('\n');
}
