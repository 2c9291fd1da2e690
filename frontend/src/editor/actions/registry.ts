// The editor's commands, one action each, and the keys that reach them. Menus, tool bars and the
// keyboard all run these.
import { NodeType, type CanvasNode, type Connection, type Point } from '../../canvas/types';
import { createNode } from '../../canvas/generation_helpers';
import { nodeTypeDefinition } from '../../canvas/node_types';
import { placeWithoutOverlap } from '../../canvas/placement';
import {
  copiesOf,
  copySelection,
  deleteNodes,
  duplicateSelection,
  groupSelection,
  pasteOffset,
  ungroupSelection,
  type Clipboard,
} from './commands';

export const RENAME_TITLE = '重命名节点';
export const RENAME_PLACEHOLDER = '节点名称(空图片节点建议命名为参数名,如「产品图」)';

// What the actions read and write; the editor supplies it from its working copy.
export interface ActionContext {
  nodes(): readonly CanvasNode[];
  connections(): readonly Connection[];
  selection(): ReadonlySet<string>;
  selectedConnection(): string | null;
  hidden(): ReadonlySet<string>;
  viewCentre(): Point;
  clipboard: { current: Clipboard | null };
  setNodes(list: CanvasNode[]): void;
  setConnections(list: Connection[]): void;
  // selects these nodes alone and clears the selected connection
  select(ids: Iterable<string>): void;
  openPanel(nodeId: string): void;
  closePanel(): void;
  // clears selection, menus, drags and the panel
  escape(): void;
  // forgets a removed node wherever the page still names it
  forget(removed: ReadonlySet<string>): void;
  deleteConnection(id: string): void;
  undo(): void;
  redo(): void;
  prompt(title: string, value: string, placeholder: string): Promise<string | null>;
  // a config node's starting settings from the model configuration
  configDefaults(): CanvasNode['metadata'];
  // runs the node's generation again
  retry?(nodeId: string): void;
  // prepares a workflow run of the canvas, or from one node on; absent while runs are not wired
  prepareRun?(fromNodeId?: string): void;
  // Mod+V with nothing copied on the canvas: what the system clipboard holds
  pasteFromSystem?(): void;
}

export interface KeySpec {
  key: string;
  mod?: boolean;
  shift?: boolean;
}

export interface EditorAction {
  id: string;
  keys?: readonly KeySpec[];
  run(ctx: ActionContext, arg?: unknown): void | Promise<void>;
}

const mod = (key: string, shift = false): KeySpec => ({ key, mod: true, shift });

// Whether opening a new node of this type also opens its panel.
export function opensPanel(type: string): boolean {
  const def = nodeTypeDefinition(type);
  if (def?.hidePanel) return false;
  if (def?.Panel) return !!def.autoOpenPanel;
  if (def?.useBuiltinPanel) return true;
  return type !== NodeType.Text && type !== NodeType.Audio && type !== NodeType.Group;
}

function append(ctx: ActionContext, made: Clipboard, openFirst: boolean) {
  ctx.setNodes([...ctx.nodes(), ...made.nodes]);
  if (made.connections.length) ctx.setConnections([...ctx.connections(), ...made.connections]);
  ctx.select(made.nodes.map((n) => n.id));
  const first = made.nodes[0];
  if (openFirst && first && first.type !== NodeType.Group) ctx.openPanel(first.id);
}

function removeNodes(ctx: ActionContext, ids: Iterable<string>) {
  const r = deleteNodes(ids, ctx.nodes(), ctx.connections());
  if (!r.removed.size) return;
  ctx.setNodes(r.nodes);
  ctx.setConnections(r.connections);
  ctx.select([]);
  ctx.forget(r.removed);
}

export interface AddNodeArg {
  type: string;
  point?: Point;
}

export const ACTIONS: readonly EditorAction[] = [
  { id: 'undo', keys: [mod('z')], run: (ctx) => ctx.undo() },
  { id: 'redo', keys: [mod('z', true), mod('y')], run: (ctx) => ctx.redo() },
  {
    id: 'selectAll',
    keys: [mod('a')],
    run: (ctx) => ctx.select(ctx.nodes().map((n) => n.id)),
  },
  {
    id: 'copy',
    keys: [mod('c')],
    run: (ctx) => {
      const clip = copySelection(ctx.nodes(), ctx.connections(), ctx.selection());
      if (clip) ctx.clipboard.current = clip;
    },
  },
  {
    id: 'paste',
    keys: [mod('v')],
    run: (ctx) => {
      const clip = ctx.clipboard.current;
      if (!clip?.nodes.length) return ctx.pasteFromSystem?.();
      const offset = pasteOffset(clip, ctx.viewCentre(), ctx.nodes(), ctx.hidden());
      append(ctx, copiesOf(clip, offset), true);
    },
  },
  {
    id: 'duplicate',
    keys: [mod('d')],
    run: (ctx) => {
      const made = duplicateSelection(ctx.nodes(), ctx.connections(), ctx.selection());
      if (made) append(ctx, made, true);
    },
  },
  {
    id: 'group',
    keys: [mod('g')],
    run: (ctx) => {
      const made = groupSelection(ctx.nodes(), ctx.selection());
      if (!made) return;
      ctx.setNodes(made.nodes);
      ctx.select([made.group.id]);
      // the group is selected now, and a group has no panel
      ctx.closePanel();
    },
  },
  {
    id: 'ungroup',
    keys: [mod('g', true)],
    run: (ctx) => {
      const r = ungroupSelection(ctx.nodes(), ctx.connections(), ctx.selection());
      if (!r) return;
      ctx.setNodes(r.nodes);
      ctx.setConnections(r.connections);
      ctx.select([]);
      ctx.forget(r.removed);
    },
  },
  {
    id: 'delete',
    keys: [{ key: 'delete' }, { key: 'backspace' }],
    run: (ctx) => {
      const sel = ctx.selection();
      if (sel.size) return removeNodes(ctx, sel);
      const c = ctx.selectedConnection();
      if (c) ctx.deleteConnection(c);
    },
  },
  { id: 'escape', keys: [{ key: 'escape' }], run: (ctx) => ctx.escape() },
  {
    id: 'deleteNodes',
    run: (ctx, ids) => removeNodes(ctx, ids as Iterable<string>),
  },
  {
    id: 'addNode',
    run: (ctx, arg) => {
      const { type, point } = arg as AddNodeArg;
      const metadata = type === NodeType.Config ? ctx.configDefaults() : {};
      let node = createNode(type, point ?? ctx.viewCentre(), metadata);
      if (!point && type !== NodeType.Group) node = placeWithoutOverlap(node, ctx.nodes(), ctx.hidden());
      ctx.setNodes([...ctx.nodes(), node]);
      ctx.select([node.id]);
      if (opensPanel(type)) ctx.openPanel(node.id);
    },
  },
  {
    id: 'rename',
    run: async (ctx, nodeId) => {
      const node = ctx.nodes().find((n) => n.id === nodeId);
      if (!node) return;
      const answer = await ctx.prompt(RENAME_TITLE, node.title ?? '', RENAME_PLACEHOLDER);
      const title = answer?.trim();
      if (!title) return;
      ctx.setNodes(ctx.nodes().map((n) => (n.id === node.id ? { ...n, title } : n)));
    },
  },
];

const CLEARED_CONTENT = [
  'content',
  'storageKey',
  'mimeType',
  'naturalWidth',
  'naturalHeight',
  'bytes',
  'durationMs',
  'status',
  'errorDetails',
  'inputFingerprint',
  'runState',
] as const;

function patchMetadata(ctx: ActionContext, nodeId: unknown, edit: (m: CanvasNode['metadata']) => void) {
  ctx.setNodes(
    ctx.nodes().map((n) => {
      if (n.id !== nodeId) return n;
      const metadata = { ...n.metadata };
      edit(metadata);
      return { ...n, metadata };
    }),
  );
}

const toggleFlag = (key: 'workflowParam' | 'workflowOutput') => (ctx: ActionContext, nodeId: unknown) =>
  patchMetadata(ctx, nodeId, (m) => {
    if (m[key]) delete m[key];
    else m[key] = true;
  });

// Menu entries that act on one node (the argument is its id).
export const NODE_ACTIONS: readonly EditorAction[] = [
  {
    id: 'duplicateNode',
    run: (ctx, nodeId) => {
      const made = duplicateSelection(ctx.nodes(), ctx.connections(), new Set([nodeId as string]));
      if (made) append(ctx, made, true);
    },
  },
  {
    id: 'clearContent',
    run: (ctx, nodeId) =>
      patchMetadata(ctx, nodeId, (m) => {
        for (const k of CLEARED_CONTENT) delete m[k];
      }),
  },
  { id: 'toggleWorkflowParam', run: toggleFlag('workflowParam') },
  { id: 'toggleWorkflowOutput', run: toggleFlag('workflowOutput') },
  { id: 'retryNode', run: (ctx, nodeId) => ctx.retry?.(nodeId as string) },
  { id: 'runWorkflowFrom', run: (ctx, nodeId) => ctx.prepareRun?.(nodeId as string) },
  { id: 'deleteConnection', run: (ctx, id) => ctx.deleteConnection(id as string) },
];

export const actionById = new Map([...ACTIONS, ...NODE_ACTIONS].map((a) => [a.id, a]));

export function runAction(ctx: ActionContext, id: string, arg?: unknown): void | Promise<void> {
  return actionById.get(id)?.run(ctx, arg);
}

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  target: EventTarget | null;
}

const IGNORED = '[contenteditable="true"], [data-canvas-no-zoom], [data-canvas-shortcuts-ignore]';

// Keys typed into fields, editable text and marked areas belong to them.
export function ignoredTarget(t: EventTarget | null): boolean {
  if (!(t instanceof Element)) return false;
  const tag = t.tagName;
  if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') return true;
  return !!t.closest(IGNORED);
}

// The action a key press asks for; Mod+C over selected page text stays the browser's copy.
export function actionForKey(e: KeyLike, hasTextSelection = false): EditorAction | undefined {
  if (ignoredTarget(e.target)) return undefined;
  const key = e.key.toLowerCase();
  const withMod = e.ctrlKey || e.metaKey;
  if (withMod && e.altKey) return undefined;
  if (withMod && key === 'c' && hasTextSelection) return undefined;
  return ACTIONS.find((a) =>
    a.keys?.some((k) => k.key === key && !!k.mod === withMod && (!k.mod || !!k.shift === e.shiftKey)),
  );
}
