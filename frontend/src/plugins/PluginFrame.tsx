// A plugin node's content or panel, drawn by the plugin's code inside a sandboxed frame.
import { useEffect, useRef } from 'react';
import type { CanvasNode } from '../canvas/types';
import { useAgentPanelStore } from '../stores/agent_panel_store';
import { activeSource, setPluginViews, usePluginHostStore } from './plugin_host';
import { nodeTypeSource } from '../canvas/node_types';
import type { FrameRole, FrameView, NodeSnapshot } from './protocol';
import { frameUrl, linkFrame, post } from './plugin_frames';

const snapshot = (n: CanvasNode): NodeSnapshot => JSON.parse(JSON.stringify(n)) as NodeSnapshot;

function useView(node: CanvasNode, theme: unknown): FrameView {
  const isSelected = useAgentPanelStore((s) => s.canvasContext?.snapshot.selectedNodeIds.includes(node.id) ?? false);
  const scale = useAgentPanelStore((s) => s.canvasContext?.snapshot.viewport.k ?? 1);
  return { theme, scale, isSelected };
}

function PluginFrame({
  node,
  role,
  theme,
  interactive,
}: {
  node: CanvasNode;
  role: FrameRole;
  theme: unknown;
  interactive: boolean;
}) {
  const ref = useRef<HTMLIFrameElement>(null);
  const pluginId = nodeTypeSource(node.type);
  const view = useView(node, theme);
  const latest = useRef({ node, view });
  const ready = useRef(false);
  useEffect(() => {
    latest.current = { node, view };
  });

  useEffect(() => {
    const win = ref.current?.contentWindow;
    const source = activeSource(pluginId);
    if (!win || source === undefined) return;
    ready.current = false;
    return linkFrame(win, {
      pluginId,
      nodeId: node.id,
      onMessage(m) {
        if (m.t !== 'ready') return;
        ready.current = true;
        const { node: n, view: v } = latest.current;
        post(win, { t: 'init', role, pluginId, source, node: snapshot(n), view: v });
      },
    });
  }, [pluginId, node.id, role]);

  const { theme: vt, scale, isSelected } = view;
  useEffect(() => {
    const win = ref.current?.contentWindow;
    if (win && ready.current) post(win, { t: 'node', node: snapshot(node), view: { theme: vt, scale, isSelected } });
  }, [node, vt, scale, isSelected]);

  return (
    <iframe
      ref={ref}
      sandbox="allow-scripts"
      src={frameUrl()}
      title={node.title ?? node.type}
      data-plugin-frame={role}
      data-plugin-node={node.id}
      style={{
        width: '100%',
        height: '100%',
        border: 0,
        display: 'block',
        background: 'transparent',
        // while the node is movable the canvas, not the frame, takes the pointer
        pointerEvents: interactive ? 'auto' : 'none',
      }}
    />
  );
}

export function PluginNodeContent({ node, theme }: { node: CanvasNode; theme?: unknown }) {
  const forced = usePluginHostStore((s) => s.evaluations[node.id]?.forceInteractive === true);
  const interactive = forced || node.metadata?.interactive === true;
  return <PluginFrame node={node} role="node" theme={theme} interactive={interactive} />;
}

export function PluginNodePanel({ node, theme }: { node: CanvasNode; theme?: unknown }) {
  return <PluginFrame node={node} role="panel" theme={theme} interactive />;
}

setPluginViews({ content: PluginNodeContent, panel: PluginNodePanel });
