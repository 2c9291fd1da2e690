// The runtime inside a plugin's sandboxed frame: it imports the plugin's text, runs its setup,
// draws its node or panel with this frame's own React, and reaches the page only by messages.
import * as React from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { createEventBus } from '../event_bus';
import { pluginFromModule, readToolbarItems, summarize, type PluginObject } from '../plugin_module';
import {
  type FrameCall,
  type FrameRole,
  type FrameView,
  type FromFrame,
  type NodeEvaluation,
  type NodeSnapshot,
  type ToFrame,
} from '../protocol';
import { isRecord } from '../../util/read';

const parent = window.parent;
const send = (m: FromFrame) => parent.postMessage(m, '*');

const bus = createEventBus();
let seq = 0;
const pending = new Map<
  number,
  { resolve: (v: unknown) => void; reject: (e: Error) => void; onDelta?: (text: string) => void }
>();

interface CallIo {
  signal?: AbortSignal;
  onDelta?: (text: string) => void;
}

const CANCELLED = '请求已取消';

function callWith(io: CallIo, op: FrameCall, nodeId: string | undefined, args: unknown[]): Promise<unknown> {
  const id = ++seq;
  const { signal, onDelta } = io;
  return new Promise((resolve, reject) => {
    if (signal?.aborted) return reject(new DOMException(CANCELLED, 'AbortError'));
    // the page cancels its request; the call is over for the plugin at once
    const onAbort = () => {
      pending.delete(id);
      send({ t: 'abort', id });
      reject(new DOMException(CANCELLED, 'AbortError'));
    };
    signal?.addEventListener('abort', onAbort, { once: true });
    const done = () => signal?.removeEventListener('abort', onAbort);
    pending.set(id, {
      resolve: (v) => (done(), resolve(v)),
      reject: (e) => (done(), reject(e)),
      onDelta,
    });
    try {
      send({ t: 'call', id, op, nodeId, args });
    } catch (err) {
      // arguments that cannot be copied to the page
      pending.delete(id);
      done();
      reject(err instanceof Error ? err : new Error(String(err)));
    }
  });
}

function call(op: FrameCall, nodeId: string | undefined, ...args: unknown[]): Promise<unknown> {
  return callWith({}, op, nodeId, args);
}

// The signal and the stream handler stay in the frame; the rest of the options go to the page.
function aiCall(op: FrameCall, nodeId: string, first: unknown, options: unknown): Promise<unknown> {
  if (!isRecord(options)) return callWith({}, op, nodeId, [first, options]);
  const { signal, onDelta, ...rest } = options;
  const io: CallIo = {
    signal: signal instanceof AbortSignal ? signal : undefined,
    onDelta: typeof onDelta === 'function' ? (onDelta as (text: string) => void) : undefined,
  };
  return callWith(io, op, nodeId, [first, rest]);
}

function injectCSS(cssText: string, pluginId?: string): () => void {
  const id = pluginId ? `canvas-plugin-style-${pluginId}` : '';
  if (id) document.getElementById(id)?.remove();
  const el = document.createElement('style');
  if (id) el.id = id;
  el.dataset.canvasPluginStyle = 'true';
  el.textContent = cssText;
  document.head.appendChild(el);
  return () => el.remove();
}

const runtime = {
  React,
  jsx: React.createElement,
  Fragment: React.Fragment,
  injectCSS,
  version: 'quillfen',
  emit: (event: string, payload: unknown) => send({ t: 'emit', event, payload }),
  on: (event: string, handler: (payload: unknown) => void) => bus.on(event, handler),
};
Object.defineProperty(globalThis, 'DriftboardRuntime', { value: runtime });

async function importText(source: string): Promise<unknown> {
  const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
  try {
    return (await import(/* @vite-ignore */ url)) as unknown;
  } finally {
    URL.revokeObjectURL(url);
  }
}

let plugin: PluginObject | null = null;
let role: FrameRole = 'meta';
let root: Root | null = null;
// the toolbar items of the latest evaluation, per node, for their clicks
const toolbarClicks = new Map<string, Map<string, unknown>>();

function definition(type: string): Record<string, unknown> | undefined {
  return plugin?.nodes.find((n) => n.type === type);
}

function makeCtx(node: NodeSnapshot, view: FrameView | undefined) {
  const own = node.id;
  return {
    node,
    theme: view?.theme,
    scale: view?.scale ?? 1,
    isSelected: view?.isSelected ?? false,
    updateMetadata: (patch: unknown) => call('updateMetadata', own, patch),
    updateNode: (patch: unknown) => call('updateNode', own, patch),
    getNode: (id: unknown) => call('getNode', own, id),
    getNodes: () => call('getNodes', own),
    getConnections: () => call('getConnections', own),
    getUpstream: () => call('getUpstream', own),
    getDownstream: () => call('getDownstream', own),
    applyOps: (ops: unknown) => call('applyOps', own, ops),
    emit: runtime.emit,
    on: runtime.on,
    ai: {
      generateImage: (prompt: unknown, options?: unknown) => aiCall('aiGenerateImage', own, prompt, options),
      generateVideo: (prompt: unknown, options?: unknown) => aiCall('aiGenerateVideo', own, prompt, options),
      generateText: (prompt: unknown, options?: unknown) => aiCall('aiGenerateText', own, prompt, options),
      listModels: (capability: unknown) => call('aiListModels', own, capability),
      defaultModel: (capability: unknown) => call('aiDefaultModel', own, capability),
    },
    openPanel: () => call('openPanel', own),
    closePanel: () => call('closePanel', own),
    storage: {
      get: (key: unknown) => call('storageGet', own, key),
      set: (key: unknown, value: unknown) => call('storageSet', own, key, value),
      remove: (key: unknown) => call('storageRemove', own, key),
    },
  };
}

function draw(node: NodeSnapshot, view: FrameView | undefined) {
  const def = definition(node.type);
  const View = role === 'panel' ? def?.Panel : def?.Content;
  if (typeof View !== 'function') return;
  root ??= createRoot(document.getElementById('root')!);
  const ctx = makeCtx(node, view);
  const props = role === 'panel' ? { ctx, onClose: () => void ctx.closePanel() } : { ctx };
  root.render(React.createElement(View as React.ComponentType<typeof props>, props));
}

function evaluate(node: NodeSnapshot) {
  const def = definition(node.type);
  const ask = (name: string, ...args: unknown[]): unknown => {
    const f = def?.[name];
    if (typeof f !== 'function') return undefined;
    try {
      return (f as (...a: unknown[]) => unknown)(...args);
    } catch (err) {
      console.error('[plugin]', name, err);
      return undefined;
    }
  };
  const items = ask('toolbar', makeCtx(node, undefined));
  const clicks = new Map<string, unknown>();
  if (Array.isArray(items))
    for (const i of items) if (isRecord(i) && typeof i.id === 'string') clicks.set(i.id, i.onClick);
  toolbarClicks.set(node.id, clicks);
  const resource = ask('resource', node);
  send({
    t: 'evaluated',
    result: {
      nodeId: node.id,
      resource: isRecord(resource) ? (JSON.parse(JSON.stringify(resource)) as NodeEvaluation['resource']) : undefined,
      keepAspectRatio: ask('keepAspectRatio', node) === true,
      forceInteractive: ask('forceInteractive', node) === true,
      toolbar: readToolbarItems(items),
    },
  });
}

// The plugin's answer to a double click on one of its nodes: handled only when it says true.
async function doubleClick(id: number, node: NodeSnapshot) {
  const hook = definition(node.type)?.onDoubleClick;
  let handled = false;
  try {
    if (typeof hook === 'function')
      handled = (await (hook as (ctx: unknown) => unknown)(makeCtx(node, undefined))) === true;
  } catch (err) {
    console.error('[plugin]', 'onDoubleClick', err);
  }
  send({ t: 'dblclicked', id, handled });
}

async function init(m: Extract<ToFrame, { t: 'init' }>) {
  role = m.role;
  try {
    plugin = pluginFromModule(await importText(m.source), runtime);
    if (typeof plugin.css === 'string') injectCSS(plugin.css, plugin.id);
    if (role === 'meta' && typeof plugin.setup === 'function') (plugin.setup as (r: unknown) => unknown)(runtime);
    if (role === 'meta') send({ t: 'loaded', plugin: summarize(plugin) });
    else if (m.node) draw(m.node, m.view);
  } catch (err) {
    send({ t: 'failed', message: err instanceof Error ? err.message : String(err) });
  }
}

window.addEventListener('message', (e: MessageEvent<unknown>) => {
  if (e.source !== parent || !isRecord(e.data)) return;
  const m = e.data as ToFrame;
  switch (m.t) {
    case 'init':
      if (!plugin) void init(m);
      return;
    case 'node':
      if (role !== 'meta') draw(m.node, m.view);
      return;
    case 'eval':
      if (role === 'meta' && plugin) evaluate(m.node);
      return;
    case 'toolbar': {
      const click = toolbarClicks.get(m.node.id)?.get(m.itemId);
      if (typeof click === 'function') (click as () => void)();
      return;
    }
    case 'dblclick':
      if (role === 'meta' && plugin) void doubleClick(m.id, m.node);
      return;
    case 'delta':
      pending.get(m.id)?.onDelta?.(m.text);
      return;
    case 'reply': {
      const p = pending.get(m.id);
      pending.delete(m.id);
      if (m.ok) p?.resolve(m.value);
      else p?.reject(new Error(String(m.value)));
      return;
    }
    case 'event':
      bus.emit(m.event, m.payload);
      return;
  }
});

send({ t: 'ready' });
