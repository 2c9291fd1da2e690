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
import type { CanvasNode, NodeTypeDefinition } from '../canvas/types';
import { useAgentPanelStore } from '../stores/agent_panel_store';
import { fetchPluginText } from './discovery';
import { nodesNow, plain } from './plugin_calls';
import { frameUrl, linkFrame, post } from './plugin_frames';
import { readResource, readSummary, readToolbarItems } from './plugin_module';
import { usePluginStore, type PluginRecord } from './plugin_store';
import type { NodeEvaluation, NodeTypeSummary } from './protocol';
import { FRAME_SILENT, ID_MISMATCH, LOG_NOT_CONFIRMED, TYPE_CLASH } from './texts';
import { readTrust, sha256Hex } from './trust';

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

// Views drawn for plugin nodes and panels; set by the frame components' module.
let views: { content: unknown; panel: unknown } = { content: undefined, panel: undefined };
export function setPluginViews(v: { content: unknown; panel: unknown }): void {
  views = v;
}

// How long a frame whose page has loaded may stay silent before it counts as not started.
export const FRAME_SILENCE_MS = 10_000;

function startHiddenFrame(
  id: string,
  source: string,
): Promise<{ frame: HTMLIFrameElement; unlink: () => void; summary: unknown }> {
  return new Promise((resolve, reject) => {
    const frame = document.createElement('iframe');
    let settled = false;
    let ready = false;
    let silence: ReturnType<typeof setTimeout> | undefined;
    const fail = (message: string) => {
      settled = true;
      clearTimeout(silence);
      unlink();
      frame.remove();
      reject(new Error(message));
    };
    // A loaded page has run its script; a frame that never says ready had it refused (policy,
    // missing file) and would keep the enabling waiting for ever.
    frame.addEventListener('load', () => {
      clearTimeout(silence);
      if (!ready && !settled) silence = setTimeout(() => fail(FRAME_SILENT), FRAME_SILENCE_MS);
    });
    frame.setAttribute('sandbox', 'allow-scripts');
    frame.setAttribute('aria-hidden', 'true');
    frame.dataset.pluginFrame = 'setup';
    frame.dataset.pluginId = id;
    frame.tabIndex = -1;
    frame.style.cssText = 'position:absolute;width:0;height:0;border:0;visibility:hidden';
    frame.src = frameUrl();
    document.body.appendChild(frame);
    const win = frame.contentWindow!;
    const unlink = linkFrame(win, {
      pluginId: id,
      onMessage(m) {
        if (m.t === 'ready') {
          ready = true;
          clearTimeout(silence);
          post(win, { t: 'init', role: 'meta', pluginId: id, source });
        } else if (m.t === 'loaded' && !settled) {
          settled = true;
          resolve({ frame, unlink, summary: m.plugin });
        } else if (m.t === 'failed' && !settled) fail(m.message);
        else if (m.t === 'dblclicked') {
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

export function deactivateAll(): void {
  for (const id of [...active.keys()]) deactivatePlugin(id);
}

export function definitionHasView(type: string, which: 'Content' | 'Panel'): boolean {
  return typeof nodeTypeDefinition(type)?.[which] === 'function';
}
