// What a plugin's frame may ask of the page: read the canvas, change its own nodes, keep its own
// storage, and call the models. Each call is checked against the plugin that owns the frame.
import { nodeTypeSource } from '../canvas/node_types';
import type { CanvasOp } from '../canvas/operations';
import type { CanvasNode, Connection } from '../canvas/types';
import { createItemStore, type ItemStore } from '../storage/item_store';
import { useAgentPanelStore } from '../stores/agent_panel_store';
import { createPluginAi, pageAiDeps, type AiCallIo, type PluginAi } from './plugin_ai';
import type { FromFrame } from './protocol';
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
// Who made a call: node and panel frames are bound to one node; the hidden frame names it per call.
export interface CallOwner {
  pluginId: string;
  nodeId?: string;
}

const stores = new Map<string, ItemStore>();
function storageOf(pluginId: string): ItemStore {
  let s = stores.get(pluginId);
  if (!s) stores.set(pluginId, (s = createItemStore({ name: 'driftboard-plugins', storeName: pluginId })));
  return s;
}

// A copy that crosses to or from a frame: plain data only.
export const plain = (v: unknown): unknown =>
  v === undefined ? undefined : (JSON.parse(JSON.stringify(v)) as unknown);

function canvas() {
  return useAgentPanelStore.getState().canvasContext;
}

export function nodesNow(): CanvasNode[] {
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
  link: CallOwner,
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

// Flips whether the node's content takes the pointer.
export function toggleInteraction(nodeId: string): void {
  editorHost?.setNodes((list) =>
    list.map((n) =>
      n.id === nodeId ? { ...n, metadata: { ...n.metadata, interactive: n.metadata?.interactive !== true } } : n,
    ),
  );
}
