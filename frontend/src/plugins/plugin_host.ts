// Loads, activates and deactivates plugins. Code runs only in sandboxed frames and only when the
// SHA-256 of its exact text is one the user confirmed; the page speaks to the frames by checked
// messages and lets each touch only its own nodes and its own storage.
import { create } from 'zustand';
import {
  hasNodeType,
  isBuiltinNodeType,
  nodeTypeDefinition,
  nodeTypeSource,
  registerNodeTypes,
  unregisterNodeSource,
  UNKNOWN_NODE_SIZE,
  UNKNOWN_NODE_TITLE,
} from '../canvas/node_types';
import type { CanvasOp } from '../canvas/operations';
import type { CanvasNode, Connection, NodeTypeDefinition } from '../canvas/types';
import { createItemStore, type ItemStore } from '../storage/item_store';
import { useAgentPanelStore } from '../stores/agent_panel_store';
import { fetchIndex, fetchPluginText } from './discovery';
import { createEventBus } from './event_bus';
import { createPluginAi, pageAiDeps, type AiCallIo, type PluginAi } from './plugin_ai';
import { readResource, readSummary, readToolbarItems } from './plugin_module';
import { restorePlugins, usePluginStore, type PluginRecord } from './plugin_store';
import { readFromFrame, type FromFrame, type NodeEvaluation, type NodeTypeSummary, type ToFrame } from './protocol';
import { ID_MISMATCH, LOG_DISCOVERY_FAILED, LOG_LOAD_FAILED, LOG_NOT_CONFIRMED, TYPE_CLASH } from './texts';
import { readTrust, sha256Hex } from './trust';
import { isRecord } from '../util/read';

// What the open editor lends the plugins.
export interface PluginEditorHost {
  setNodes(update: (nodes: CanvasNode[]) => CanvasNode[]): void;
  openPanel(nodeId: string): void;
  closePanel(): void;
}

let editorHost: PluginEditorHost | null = null;
export function setPluginEditorHost(host: PluginEditorHost | null): void {
  editorHost = host;
}

// Index entries whose text did not match the hash they came with: shown, never offered.
export interface FailedCheck {
  id: string;
  name: string;
  version: string;
  url: string;
}

interface PluginHostState {
  failedChecks: FailedCheck[];
  // the latest evaluation of each plugin node by its plugin
  evaluations: Record<string, NodeEvaluation>;
}

export const usePluginHostStore = create<PluginHostState>(() => ({ failedChecks: [], evaluations: {} }));

export const pageBus = createEventBus();

interface FrameLink {
  pluginId: string;
  // node and panel frames are bound to one node; the hidden frame names it per call
  nodeId?: string;
  onMessage(m: FromFrame): void;
}

const frames = new Map<Window, FrameLink>();

export function frameUrl(): string {
  return new URL('plugin-frame.html', document.baseURI).href;
}

export function post(win: Window, m: ToFrame): void {
  // the frame's origin is opaque: no name to aim at; the frame is found by its window
  win.postMessage(m, '*');
}

// The calls of each frame still running, by the frame's call id, for its aborts.
const running = new Map<Window, Map<number, AbortController>>();

// Only the frame that made a call can cancel it.
function abortCall(win: Window, id: number) {
  running.get(win)?.get(id)?.abort();
}

window.addEventListener('message', (e: MessageEvent<unknown>) => {
  const link = e.source ? frames.get(e.source as Window) : undefined;
  if (!link) return;
  const m = readFromFrame(e.data);
  if (!m) return;
  if (m.t === 'call') void answer(link, e.source as Window, m);
  else if (m.t === 'abort') abortCall(e.source as Window, m.id);
  else if (m.t === 'emit') emitFromFrame(m.event, m.payload);
  else link.onMessage(m);
});

export function linkFrame(win: Window, link: FrameLink): () => void {
  frames.set(win, link);
  return () => {
    if (frames.get(win) !== link) return;
    frames.delete(win);
    // a frame that goes away takes its calls with it
    for (const c of running.get(win)?.values() ?? []) c.abort();
    running.delete(win);
  };
}

function emitFromFrame(event: string, payload: unknown) {
  pageBus.emit(event, payload);
  for (const win of frames.keys()) post(win, { t: 'event', event, payload });
}

const stores = new Map<string, ItemStore>();
function storageOf(pluginId: string): ItemStore {
  let s = stores.get(pluginId);
  if (!s) stores.set(pluginId, (s = createItemStore({ name: 'driftboard-plugins', storeName: pluginId })));
  return s;
}

const plain = (v: unknown): unknown => (v === undefined ? undefined : (JSON.parse(JSON.stringify(v)) as unknown));

function canvas() {
  return useAgentPanelStore.getState().canvasContext;
}

function nodesNow(): CanvasNode[] {
  return canvas()?.snapshot.nodes ?? [];
}

function connectionsNow(): Connection[] {
  return canvas()?.snapshot.connections ?? [];
}

function ends(nodeId: string, dir: 'up' | 'down'): CanvasNode[] {
  const byId = new Map(nodesNow().map((n) => [n.id, n]));
  const out: CanvasNode[] = [];
  for (const c of connectionsNow()) {
    const other =
      dir === 'up' ? (c.toNodeId === nodeId ? c.fromNodeId : '') : c.fromNodeId === nodeId ? c.toNodeId : '';
    const n = other ? byId.get(other) : undefined;
    if (n) out.push(n);
  }
  return out;
}

export const NOT_OWN_NODE = '插件只能操作自己的节点';
export const NO_CANVAS = '没有打开的画布';
export const BAD_ARGUMENT = '参数无效';

// One call of a frame: the node is the frame's own (or, for the hidden frame, one of the
// plugin's types), the storage is the plugin's own.
const ai: PluginAi = createPluginAi(pageAiDeps);

export async function handleCall(
  link: Pick<FrameLink, 'pluginId' | 'nodeId'>,
  m: Extract<FromFrame, { t: 'call' }>,
  io: AiCallIo = {},
): Promise<unknown> {
  const nodeId = link.nodeId ?? m.nodeId ?? '';
  const node = nodesNow().find((n) => n.id === nodeId);
  if (!node || nodeTypeSource(node.type) !== link.pluginId) throw new Error(NOT_OWN_NODE);
  const [a, b] = m.args;
  const key = () => {
    if (typeof a !== 'string') throw new Error(BAD_ARGUMENT);
    return a;
  };
  switch (m.op) {
    case 'getNode':
      return nodesNow().find((n) => n.id === a) ?? null;
    case 'getNodes':
      return nodesNow();
    case 'getConnections':
      return connectionsNow();
    case 'getUpstream':
      return ends(nodeId, 'up');
    case 'getDownstream':
      return ends(nodeId, 'down');
    case 'updateMetadata':
    case 'updateNode': {
      if (!isRecord(a) || !editorHost) throw new Error(editorHost ? BAD_ARGUMENT : NO_CANVAS);
      const patch = plain(a) as Record<string, unknown>;
      editorHost.setNodes((list) =>
        list.map((n) => {
          if (n.id !== nodeId) return n;
          // id and type stay: a node that changed either would no longer be this plugin's
          if (m.op === 'updateMetadata') return { ...n, metadata: { ...n.metadata, ...patch } };
          return { ...n, ...patch, id: n.id, type: n.type };
        }),
      );
      return null;
    }
    case 'applyOps': {
      const ctx = canvas();
      if (!ctx) throw new Error(NO_CANVAS);
      if (!Array.isArray(a) || !a.every(isRecord)) throw new Error(BAD_ARGUMENT);
      const r = ctx.applyOps(plain(a) as CanvasOp[]);
      return { nodes: r.nodes, connections: r.connections };
    }
    case 'openPanel':
      editorHost?.openPanel(nodeId);
      return null;
    case 'closePanel':
      editorHost?.closePanel();
      return null;
    case 'storageGet':
      return (await storageOf(link.pluginId).getItem(key())) ?? undefined;
    case 'storageSet':
      await storageOf(link.pluginId).setItem(key(), plain(b) ?? null);
      return null;
    case 'storageRemove':
      await storageOf(link.pluginId).removeItem(key());
      return null;
    case 'aiGenerateImage':
      return ai.generateImage(node, a, b, io);
    case 'aiGenerateVideo':
      return ai.generateVideo(node, a, b, io);
    case 'aiGenerateText':
      return ai.generateText(node, a, b, io);
    case 'aiListModels':
      return ai.listModels(a);
    case 'aiDefaultModel':
      return ai.defaultModel(a);
  }
}

async function answer(link: FrameLink, win: Window, m: Extract<FromFrame, { t: 'call' }>) {
  const controller = new AbortController();
  let calls = running.get(win);
  if (!calls) running.set(win, (calls = new Map<number, AbortController>()));
  calls.set(m.id, controller);
  const io: AiCallIo = {
    signal: controller.signal,
    onDelta: (text) => {
      if (!controller.signal.aborted) post(win, { t: 'delta', id: m.id, text: String(text) });
    },
  };
  try {
    post(win, { t: 'reply', id: m.id, ok: true, value: plain(await handleCall(link, m, io)) });
  } catch (err) {
    post(win, { t: 'reply', id: m.id, ok: false, value: err instanceof Error ? err.message : String(err) });
  } finally {
    running.get(win)?.delete(m.id);
  }
}

interface Active {
  id: string;
  source: string;
  frame: HTMLIFrameElement;
  unlink: () => void;
  unwatch: () => void;
}

const active = new Map<string, Active>();

// The exact text that was hashed and confirmed; node frames run this, never a later fetch.
export function activeSource(pluginId: string): string | undefined {
  return active.get(pluginId)?.source;
}

function definitionOf(pluginId: string, s: NodeTypeSummary, content: unknown, panel: unknown): NodeTypeDefinition {
  const evaluation = (node: CanvasNode) => usePluginHostStore.getState().evaluations[node.id];
  return {
    type: s.type,
    title: s.title ?? UNKNOWN_NODE_TITLE,
    icon: s.icon,
    minimapColor: s.minimapColor,
    defaultSize: s.defaultSize ?? UNKNOWN_NODE_SIZE,
    defaultMetadata: s.defaultMetadata ?? {},
    showInCreateMenu: s.showInCreateMenu,
    hasSourceHandle: s.hasSourceHandle,
    autoOpenPanel: s.autoOpenPanel,
    hidePanel: s.hidePanel,
    interactionToggle: s.interactionToggle,
    transparentBackground: s.transparentBackground,
    ...(s.useBuiltinPanel ? { useBuiltinPanel: s.useBuiltinPanel as unknown as boolean } : {}),
    resource: (node) => readResource(evaluation(node)?.resource),
    keepAspectRatio: (node) => evaluation(node)?.keepAspectRatio === true,
    forceInteractive: (node) => evaluation(node)?.forceInteractive === true,
    Content: s.hasContent ? content : undefined,
    Panel: s.hasPanel ? panel : undefined,
    onDoubleClick: s.hasDoubleClick ? (node: CanvasNode) => askDoubleClick(pluginId, node) : undefined,
  };
}

// Double clicks waiting for the answer of the plugin's hidden frame.
let askSeq = 0;
const askedDoubleClicks = new Map<number, { pluginId: string; resolve: (handled: boolean) => void }>();

// Asks the plugin whether it handled a double click on one of its nodes.
export function askDoubleClick(pluginId: string, node: CanvasNode): Promise<boolean> {
  const win = active.get(pluginId)?.frame.contentWindow;
  if (!win) return Promise.resolve(false);
  const id = ++askSeq;
  return new Promise((resolve) => {
    askedDoubleClicks.set(id, { pluginId, resolve });
    post(win, { t: 'dblclick', id, node: plain(node) as never });
  });
}

function doubleClickAnswered(pluginId: string, id: number, handled: boolean) {
  const asked = askedDoubleClicks.get(id);
  if (asked?.pluginId !== pluginId) return;
  askedDoubleClicks.delete(id);
  asked.resolve(handled);
}

// A toolbar item's click runs its handler in the plugin's hidden frame.
export function clickToolbarItem(node: CanvasNode, itemId: string): void {
  const win = active.get(nodeTypeSource(node.type))?.frame.contentWindow;
  if (win) post(win, { t: 'toolbar', node: plain(node) as never, itemId });
}

// Flips whether the node's content takes the pointer.
export function toggleInteraction(nodeId: string): void {
  editorHost?.setNodes((list) =>
    list.map((n) =>
      n.id === nodeId ? { ...n, metadata: { ...n.metadata, interactive: n.metadata?.interactive !== true } } : n,
    ),
  );
}

// Views drawn for plugin nodes and panels; set by the frame components' module.
let views: { content: unknown; panel: unknown } = { content: undefined, panel: undefined };
export function setPluginViews(v: { content: unknown; panel: unknown }): void {
  views = v;
}

function startHiddenFrame(
  id: string,
  source: string,
): Promise<{ frame: HTMLIFrameElement; unlink: () => void; summary: unknown }> {
  return new Promise((resolve, reject) => {
    const frame = document.createElement('iframe');
    frame.setAttribute('sandbox', 'allow-scripts');
    frame.setAttribute('aria-hidden', 'true');
    frame.dataset.pluginFrame = 'setup';
    frame.dataset.pluginId = id;
    frame.tabIndex = -1;
    frame.style.cssText = 'position:absolute;width:0;height:0;border:0;visibility:hidden';
    frame.src = frameUrl();
    document.body.appendChild(frame);
    const win = frame.contentWindow!;
    let settled = false;
    const unlink = linkFrame(win, {
      pluginId: id,
      onMessage(m) {
        if (m.t === 'ready') post(win, { t: 'init', role: 'meta', pluginId: id, source });
        else if (m.t === 'loaded' && !settled) {
          settled = true;
          resolve({ frame, unlink, summary: m.plugin });
        } else if (m.t === 'failed' && !settled) {
          settled = true;
          unlink();
          frame.remove();
          reject(new Error(m.message));
        } else if (m.t === 'dblclicked') {
          doubleClickAnswered(id, m.id, m.handled);
        } else if (
          m.t === 'evaluated' &&
          nodesNow().some((n) => n.id === m.result.nodeId && nodeTypeSource(n.type) === id)
        ) {
          // the items are the frame's word: read as plain data
          const result = { ...m.result, toolbar: readToolbarItems(m.result.toolbar) };
          const prev = usePluginHostStore.getState().evaluations;
          usePluginHostStore.setState({ evaluations: { ...prev, [m.result.nodeId]: result } });
        }
      },
    });
  });
}

// Asks the hidden frame about every node of the plugin's types that changed since it last asked.
function watchNodes(id: string, win: Window): () => void {
  const asked = new WeakSet<CanvasNode>();
  const check = () => {
    for (const n of nodesNow()) {
      if (asked.has(n) || nodeTypeSource(n.type) !== id) continue;
      asked.add(n);
      post(win, { t: 'eval', node: plain(n) as never });
    }
  };
  check();
  return useAgentPanelStore.subscribe(check);
}

// Runs a record's code when its text hashes to the one the user confirmed.
export async function activateRecord(rec: PluginRecord): Promise<boolean> {
  if (active.has(rec.id)) return true;
  let source = rec.source;
  if (rec.local && rec.url) {
    source = await fetchPluginText(rec.url);
    if (source !== rec.source) usePluginStore.getState().upsert({ ...rec, source });
  }
  const hash = await sha256Hex(source);
  if ((await readTrust())[rec.id] !== hash) {
    console.warn(LOG_NOT_CONFIRMED + rec.id);
    return false;
  }
  const started = await startHiddenFrame(rec.id, source);
  const fail = (message: string) => {
    started.unlink();
    started.frame.remove();
    throw new Error(message);
  };
  const summary = readSummary(started.summary);
  if (!summary) return fail('插件缺少 id 或 nodes');
  if (summary.id !== rec.id) return fail(ID_MISMATCH(rec.id, summary.id));
  for (const n of summary.nodes) {
    const taken = isBuiltinNodeType(n.type) || (hasNodeType(n.type) && nodeTypeSource(n.type) !== rec.id);
    if (taken) return fail(TYPE_CLASH(n.type));
  }
  // a second start of the same plugin may have won the race while this one loaded
  if (active.has(rec.id)) {
    started.unlink();
    started.frame.remove();
    return true;
  }
  // active before the types exist: the node frames drawn for them look up the active text
  const win = started.frame.contentWindow!;
  const entry: Active = { id: rec.id, source, frame: started.frame, unlink: started.unlink, unwatch: () => undefined };
  active.set(rec.id, entry);
  registerNodeTypes(
    summary.nodes.map((n) => definitionOf(rec.id, n, views.content, views.panel)),
    rec.id,
  );
  entry.unwatch = watchNodes(rec.id, win);
  return true;
}

export function deactivatePlugin(id: string): void {
  const a = active.get(id);
  if (!a) return;
  active.delete(id);
  // its questions go unanswered now: the double clicks go on to the canvas
  for (const [n, asked] of askedDoubleClicks) if (asked.pluginId === id) doubleClickAnswered(id, n, false);
  a.unwatch();
  a.unlink();
  a.frame.remove();
  unregisterNodeSource(id);
}

export function isPluginActive(id: string): boolean {
  return active.has(id);
}

// Reads the index, storing what it names as disabled local records (their text only).
export async function discoverPlugins(): Promise<void> {
  const { entries, skipped } = await fetchIndex();
  for (const s of skipped) console.warn(LOG_DISCOVERY_FAILED + s);
  const failed: FailedCheck[] = [];
  await Promise.all(
    entries.map(async (e) => {
      try {
        const source = await fetchPluginText(e.url);
        if (e.sha256 !== undefined && e.sha256 !== (await sha256Hex(source))) {
          failed.push({ id: e.id, name: e.name ?? e.id, version: e.version ?? '0.0.0', url: e.url });
          return;
        }
        const store = usePluginStore.getState();
        const old = store.plugins.find((p) => p.id === e.id);
        store.upsert({
          id: e.id,
          name: e.name ?? old?.name ?? e.id,
          version: e.version ?? old?.version ?? '0.0.0',
          description: e.description ?? old?.description ?? '',
          url: e.url,
          source,
          local: true,
          enabled: old?.enabled ?? false,
        });
      } catch (err) {
        console.warn(LOG_DISCOVERY_FAILED + e.url, err);
      }
    }),
  );
  usePluginHostStore.setState({ failedChecks: failed });
}

let loading: { user: string; done: Promise<void> } | null = null;

// Once per page and user: the records, the index, then every enabled and confirmed plugin.
export function loadPlugins(user: string): Promise<void> {
  if (loading?.user === user) return loading.done;
  for (const id of [...active.keys()]) deactivatePlugin(id);
  const done = (async () => {
    await restorePlugins(user);
    await discoverPlugins();
    const enabled = usePluginStore.getState().plugins.filter((p) => p.enabled);
    await Promise.all(
      enabled.map((r) =>
        activateRecord(r).catch((err: unknown) => {
          console.error(LOG_LOAD_FAILED + r.id, err);
        }),
      ),
    );
  })();
  loading = { user, done };
  return done;
}

export function pluginsLoaded(user: string): boolean {
  return loading?.user === user;
}

export function definitionHasView(type: string, which: 'Content' | 'Panel'): boolean {
  return typeof nodeTypeDefinition(type)?.[which] === 'function';
}
