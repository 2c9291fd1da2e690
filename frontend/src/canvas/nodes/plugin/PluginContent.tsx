// A plugin type's content: the view its plugin registered, once the plugin host has the type;
// "缺少插件" until then (and after the plugin is gone). The node's data is never touched here.
import type { ComponentType } from 'react';
import { BUILTIN_SOURCE, nodeTypeDefinition, nodeTypeSource, useNodeTypeVersion } from '../../node_types';
import type { CanvasNode } from '../../types';
import { useNodeView } from '../view_context';
import { MissingPlugin } from './MissingPlugin';

export function PluginContent({ node }: { node: CanvasNode }) {
  useNodeTypeVersion((s) => s.version);
  const h = useNodeView();
  const def = nodeTypeDefinition(node.type);
  if (!def || nodeTypeSource(node.type) === BUILTIN_SOURCE) return <MissingPlugin type={node.type} />;
  if (typeof def.Content !== 'function') return null;
  const Content = def.Content as ComponentType<{ node: CanvasNode; theme: unknown }>;
  return <Content node={node} theme={h.palette()} />;
}
