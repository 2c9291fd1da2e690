// A plugin type's content: the view its plugin registered, once the plugin host has the type;
// "缺少插件" until then (and after the plugin is gone). The node's data is never touched here.
import type { ComponentType, MouseEvent as ReactMouseEvent } from 'react';
import { BUILTIN_SOURCE, nodeTypeDefinition, nodeTypeSource, useNodeTypeVersion } from '../../node_types';
import type { CanvasNode } from '../../types';
import { useNodeView } from '../view_context';
import { MissingPlugin } from './MissingPlugin';

type DoubleClickHook = (node: CanvasNode) => Promise<boolean> | boolean;

// Double clicks the plugin left alone, sent on to the canvas.
const passedOn = new WeakSet<Event>();

// The plugin answers after the event is over, so the event stops here and, unless the plugin
// handled it, a copy goes on from the same element as if it had never been held.
export function onPluginDoubleClick(node: CanvasNode, hook: DoubleClickHook, e: ReactMouseEvent<HTMLElement>) {
  if (passedOn.has(e.nativeEvent)) return;
  e.stopPropagation();
  const el = e.currentTarget;
  const init: MouseEventInit = {
    bubbles: true,
    cancelable: true,
    clientX: e.clientX,
    clientY: e.clientY,
    screenX: e.screenX,
    screenY: e.screenY,
    button: e.button,
    buttons: e.buttons,
    detail: e.detail,
    shiftKey: e.shiftKey,
    ctrlKey: e.ctrlKey,
    altKey: e.altKey,
    metaKey: e.metaKey,
  };
  void Promise.resolve(hook(node)).then(
    (handled) => {
      if (handled === true || !el.isConnected) return;
      const again = new MouseEvent('dblclick', init);
      passedOn.add(again);
      el.dispatchEvent(again);
    },
    () => undefined,
  );
}

export function PluginContent({ node }: { node: CanvasNode }) {
  useNodeTypeVersion((s) => s.version);
  const h = useNodeView();
  const def = nodeTypeDefinition(node.type);
  if (!def || nodeTypeSource(node.type) === BUILTIN_SOURCE) return <MissingPlugin type={node.type} />;
  const Content =
    typeof def.Content === 'function' ? (def.Content as ComponentType<{ node: CanvasNode; theme: unknown }>) : null;
  const hook = typeof def.onDoubleClick === 'function' ? (def.onDoubleClick as DoubleClickHook) : undefined;
  if (!Content && !hook) return null;
  return (
    <div
      data-plugin-content={node.id}
      // what a plugin places absolutely stays within its node, under the node's clip
      style={{ position: 'relative', width: '100%', height: '100%' }}
      onDoubleClick={hook ? (e) => onPluginDoubleClick(node, hook, e) : undefined}
    >
      {Content ? <Content node={node} theme={h.palette()} /> : null}
    </div>
  );
}
