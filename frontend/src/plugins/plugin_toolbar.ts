// The items a plugin node adds to the node toolbar: the move/interact switch first, then the
// plugin's own items, whose clicks run in the plugin's frame.
import { BUILTIN_SOURCE, nodeTypeDefinition, nodeTypeSource, useNodeTypeVersion } from '../canvas/node_types';
import type { CanvasNode } from '../canvas/types';
import { clickToolbarItem, usePluginHostStore } from './plugin_host';
import type { NodeEvaluation } from './protocol';
import {
  TOGGLE_ID,
  TOGGLE_TO_INTERACT,
  TOGGLE_TO_INTERACT_ICON,
  TOGGLE_TO_INTERACT_TIP,
  TOGGLE_TO_MOVE,
  TOGGLE_TO_MOVE_ICON,
  TOGGLE_TO_MOVE_TIP,
} from './texts';
import { toggleInteraction } from './plugin_calls';

export interface PluginToolbarItem {
  id: string;
  label: string;
  tooltip: string;
  icon?: string;
  active?: boolean;
  onClick(): void;
}

// The plugin's own items are kept apart from the built-in buttons' ids.
export const ITEM_PREFIX = 'plugin-item:';

export function buildNodeToolbarItems(node: CanvasNode, evaluation: NodeEvaluation | undefined): PluginToolbarItem[] {
  const def = nodeTypeDefinition(node.type);
  if (!def || nodeTypeSource(node.type) === BUILTIN_SOURCE) return [];
  const out: PluginToolbarItem[] = [];
  const forced = evaluation?.forceInteractive === true;
  // a node with nothing in it has nothing to work
  if (def.interactionToggle && !!node.metadata?.content && !forced) {
    const interactive = node.metadata?.interactive === true;
    out.push({
      id: TOGGLE_ID,
      label: interactive ? TOGGLE_TO_MOVE : TOGGLE_TO_INTERACT,
      icon: interactive ? TOGGLE_TO_MOVE_ICON : TOGGLE_TO_INTERACT_ICON,
      tooltip: interactive ? TOGGLE_TO_MOVE_TIP : TOGGLE_TO_INTERACT_TIP,
      active: interactive,
      onClick: () => toggleInteraction(node.id),
    });
  }
  for (const item of evaluation?.toolbar ?? [])
    out.push({
      id: ITEM_PREFIX + item.id,
      label: item.label ?? item.title ?? '',
      tooltip: item.title ?? item.label ?? '',
      icon: item.icon,
      active: item.active === true,
      onClick: () => clickToolbarItem(node, item.id),
    });
  return out;
}

export function usePluginToolbarItems(node: CanvasNode | undefined): PluginToolbarItem[] {
  useNodeTypeVersion((s) => s.version);
  const evaluation = usePluginHostStore((s) => (node ? s.evaluations[node.id] : undefined));
  return node ? buildNodeToolbarItems(node, evaluation) : [];
}
