// Started by the canvas editor: loads the signed-in user's plugins once per page and lends them
// the editor's node list and panel.
import { memo, useEffect } from 'react';
import type { CanvasNode } from '../canvas/types';
import { useAuthStore } from '../stores/auth_store';
import './PluginFrame';
import { loadPlugins } from './plugin_loading';
import { setPluginEditorHost } from './plugin_calls';

export const PluginHostMount = memo(function PluginHostMount({
  setNodes,
  openPanel,
  closePanel,
}: {
  setNodes: (update: (nodes: CanvasNode[]) => CanvasNode[]) => void;
  openPanel: (nodeId: string) => void;
  closePanel: () => void;
}) {
  const user = useAuthStore((s) => s.user?.id);
  useEffect(() => {
    setPluginEditorHost({ setNodes, openPanel, closePanel });
    return () => setPluginEditorHost(null);
  }, [setNodes, openPanel, closePanel]);
  useEffect(() => {
    if (user !== undefined) void loadPlugins(String(user));
  }, [user]);
  return null;
});
