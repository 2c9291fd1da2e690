// Turns an agent's edit actions into one batch of canvas operations. The whole batch is checked
// before anything is applied, so a refused batch leaves the canvas as it was.
import { hasNodeType } from '../canvas/node_types';
import type { CanvasOp } from '../canvas/operations';
import type { CanvasNode } from '../canvas/types';
import type { CanvasSnapshot } from '../stores/agent_panel_store';
import { defaultPlacement, promptPatch } from './tool_rules';
import { ToolError } from './tool_result';
import { ASPECTS, MAX_EDIT_ACTIONS } from './tool_texts';
import { recordOf as record, scalarText as text } from '../util/read';

export interface EditAction {
  action?: unknown;
  ref?: unknown;
  id?: unknown;
  nodeType?: unknown;
  title?: unknown;
  content?: unknown;
  prompt?: unknown;
  aspect?: unknown;
  x?: unknown;
  y?: unknown;
  from?: unknown;
  to?: unknown;
}

export interface CreatedNode {
  ref?: string;
  id: string;
  title?: string;
}

export interface PlannedEdit {
  ops: CanvasOp[];
  created: CreatedNode[];
}

function refuse(message: string): never {
  throw new ToolError('INVALID_ARGUMENT', message);
}

function given(a: EditAction, key: keyof EditAction): boolean {
  return Object.hasOwn(a, key) && a[key] !== undefined;
}

function checkContent(a: EditAction, type: string): void {
  if (given(a, 'content') && type !== 'text')
    refuse('只有文本节点有 content;要让图片、视频等节点生成内容,请设置 prompt');
}

function checkAspect(a: EditAction, type: string): void {
  if (!given(a, 'aspect')) return;
  if (type !== 'image') refuse('只有图片节点能设 aspect;镜头视频的画幅在 add_storyboard 里设');
  if (!(ASPECTS as readonly unknown[]).includes(a.aspect)) refuse('aspect 只能是 ' + ASPECTS.join('、'));
}

function checkPosition(a: EditAction): { x: number; y: number } | undefined {
  const hasX = given(a, 'x');
  const hasY = given(a, 'y');
  if (hasX !== hasY) refuse('x 和 y 要么都给,要么都不给');
  if (!hasX) return undefined;
  const x = Number(a.x);
  const y = Number(a.y);
  if (!Number.isFinite(x) || !Number.isFinite(y)) refuse('x 和 y 要是数字');
  return { x, y };
}

function metadataPatch(a: EditAction, type: string, node?: CanvasNode): Record<string, unknown> {
  let patch: Record<string, unknown> = {};
  if (given(a, 'content')) patch.content = text(a.content);
  if (given(a, 'prompt')) patch = { ...patch, ...promptPatch(type, text(a.prompt), node) };
  if (given(a, 'aspect')) {
    const spec = record(Object.hasOwn(patch, 'generation') ? patch.generation : record(node?.metadata).generation);
    patch.generation = { ...spec, paramsOverride: { ...record(spec.paramsOverride), size: a.aspect } };
  }
  return patch;
}

export function planCanvasEdit(actions: unknown, snapshot: CanvasSnapshot, newId: () => string): PlannedEdit {
  const list: unknown[] = Array.isArray(actions) ? actions : [];
  if (list.length === 0) refuse('没有要执行的操作');
  if (list.length > MAX_EDIT_ACTIONS) refuse('一次最多 ' + MAX_EDIT_ACTIONS + ' 个操作,请分几次做');

  const refs = new Map<string, string>();
  const types = new Map(snapshot.nodes.map((n) => [n.id, n.type]));
  const byId = new Map(snapshot.nodes.map((n) => [n.id, n]));
  const taken = new Set(snapshot.nodes.map((n) => n.id));
  const connections = snapshot.connections.map((c) => ({ id: c.id, from: c.fromNodeId, to: c.toNodeId }));
  const created: CreatedNode[] = [];
  const ops: CanvasOp[] = [];
  const place = defaultPlacement(snapshot);

  const resolve = (r: unknown, label: string): string => {
    const name = text(r);
    if (name === '') refuse('缺少' + label);
    const id = refs.get(name) ?? name;
    if (!types.has(id)) refuse('找不到节点 ' + name);
    return id;
  };

  for (const raw of list) {
    const a = record(raw) as EditAction;
    switch (a.action) {
      case 'add_node': {
        const ref = given(a, 'ref') ? text(a.ref) : '';
        if (ref !== '' && taken.has(ref)) refuse('ref ' + ref + ' 与已有节点编号或本批的 ref 重名');
        const type = hasNodeType(text(a.nodeType)) ? text(a.nodeType) : 'text';
        checkContent(a, type);
        checkAspect(a, type);
        const position = checkPosition(a) ?? place(type);
        let id = newId();
        while (taken.has(id)) id = newId();
        taken.add(id);
        if (ref !== '') {
          refs.set(ref, id);
          taken.add(ref);
        }
        types.set(id, type);
        const title = text(a.title);
        const entry: CreatedNode = { id };
        if (ref !== '') entry.ref = ref;
        if (title !== '') entry.title = title;
        created.push(entry);
        const op: CanvasOp = { type: 'add_node', id };
        if (given(a, 'nodeType')) op.nodeType = type;
        if (title !== '') op.title = title;
        op.position = position;
        op.metadata = metadataPatch(a, type);
        ops.push(op);
        break;
      }
      case 'update_node': {
        const id = resolve(a.id, '要修改的节点 id');
        const type = types.get(id) ?? 'text';
        checkContent(a, type);
        checkAspect(a, type);
        const position = checkPosition(a);
        const patch: Record<string, unknown> = {};
        if (given(a, 'title')) patch.title = text(a.title);
        if (position) patch.position = position;
        ops.push({ type: 'update_node', id, patch, metadata: metadataPatch(a, type, byId.get(id)) });
        break;
      }
      case 'delete_node': {
        const id = resolve(a.id, '要删除的节点 id');
        types.delete(id);
        ops.push({ type: 'delete_node', id });
        break;
      }
      case 'connect':
      case 'disconnect': {
        const from = resolve(a.from, 'from');
        const to = resolve(a.to, 'to');
        if (a.action === 'connect') {
          if (from === to) refuse('节点不能连到自己');
          connections.push({ id: '', from, to });
          ops.push({ type: 'connect_nodes', fromNodeId: from, toNodeId: to });
          break;
        }
        const at = connections.findIndex((c) => c.from === from && c.to === to);
        if (at < 0) refuse(text(a.from) + ' 和 ' + text(a.to) + ' 之间没有连线');
        if (connections[at].id === '') refuse('刚连上的线不能在同一次调用里断开');
        ops.push({ type: 'delete_connections', id: connections[at].id });
        connections.splice(at, 1);
        break;
      }
      default:
        refuse('不认识的操作 ' + text(a.action));
    }
  }
  return { ops, created };
}
