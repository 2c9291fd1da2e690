// The open node's panel, drawn centred 16 units below the node and 600 wide. Which panel a node
// gets follows its definition and type; types whose own panels are not built yet get none.
import { memo, useMemo } from 'react';
import { isRecord } from '../../canvas/document';
import { nodeTypeDefinition } from '../../canvas/node_types';
import { boxOf } from '../../canvas/surface/surface_math';
import type { CanvasPalette } from '../../canvas/canvas_theme';
import { NodeType, type CanvasNode, type Connection, type GenerationMode } from '../../canvas/types';
import { buildMentionReferences } from '../../generation/node_inputs';
import { buildNodeGenerationInputs } from '../../generation/node_context';
import { PromptComposer } from '../composer/PromptComposer';
import { useEditor } from '../editor_context';
import { NodePromptPanel, type NodePromptPanelProps } from './NodePromptPanel';
import { Model3DPanel } from '../../canvas/nodes/model3d/Model3DPanel';
import { mergeMetadata, upstreamOf } from '../../canvas/nodes/model3d/generation';

export const PANEL_WIDTH = 600;
export const PANEL_GAP = 16;

const NO_PROMPT_PANEL = new Set<string>([
  NodeType.Group,
  NodeType.Merge,
  NodeType.Config,
  NodeType.Shot,
  NodeType.Character,
  NodeType.Scene,
  NodeType.Prop,
]);

function builtinPanelMode(type: string): GenerationMode | undefined {
  const panel: unknown = nodeTypeDefinition(type)?.useBuiltinPanel;
  const mode = isRecord(panel) ? panel.mode : undefined;
  return mode === 'image' || mode === 'video' || mode === 'audio' || mode === 'text' ? mode : undefined;
}

// Whether the prompt panel serves this node.
export function usesPromptPanel(node: CanvasNode): boolean {
  const def = nodeTypeDefinition(node.type);
  if (def?.hidePanel || def?.Panel) return false;
  return !NO_PROMPT_PANEL.has(node.type);
}

export interface NodePanelLayerProps {
  node: CanvasNode | undefined;
  nodes: readonly CanvasNode[];
  connections: readonly Connection[];
  running: boolean;
  palette: CanvasPalette;
  toPatch: NodePromptPanelProps['toPatch'];
  renderSettings?: NodePromptPanelProps['renderSettings'];
}

export const NodePanelLayer = memo(function NodePanelLayer({
  node,
  nodes,
  connections,
  running,
  palette,
  toPatch,
  renderSettings,
}: NodePanelLayerProps) {
  const api = useEditor();
  const references = useMemo(
    () => (node ? buildMentionReferences(node, nodes, connections) : []),
    [node, nodes, connections],
  );
  const inputs = useMemo(
    () => (node?.type === NodeType.Config ? buildNodeGenerationInputs(node.id, nodes, connections) : []),
    [node, nodes, connections],
  );
  if (!node) return null;
  if (node.type === NodeType.Model3D && !nodeTypeDefinition(node.type)?.Panel)
    return <Model3DPanelFrame node={node} nodes={nodes} connections={connections} palette={palette} />;
  const composer = node.type === NodeType.Config && !nodeTypeDefinition(node.type)?.Panel;
  if (!composer && !usesPromptPanel(node)) return null;
  const b = boxOf(node);
  const m = node.metadata ?? {};
  const composed = typeof m.composerContent === 'string' && m.composerContent ? m.composerContent : m.prompt;
  return (
    <div
      className="canvas-node-panel"
      data-canvas-node-panel={node.id}
      data-canvas-no-zoom=""
      style={{
        transform: `translate(${b.x + b.width / 2 - PANEL_WIDTH / 2}px, ${b.y + b.height + PANEL_GAP}px)`,
        width: PANEL_WIDTH,
        background: palette.node.panel,
        color: palette.node.text,
      }}
    >
      {composer ? (
        <PromptComposer
          nodeId={node.id}
          value={typeof composed === 'string' ? composed : ''}
          inputs={inputs}
          onChange={(text) => api.patchNode(node.id, { composerContent: text })}
          onClose={() => api.setPanelNode(null)}
        />
      ) : (
        <NodePromptPanel
          node={node}
          running={running}
          references={references}
          modeOverride={builtinPanelMode(node.type)}
          onPromptChange={api.setPrompt}
          onSettingsChange={api.patchNode}
          onGenerate={api.runNode}
          onStop={api.confirmStop}
          onImageSettingsOpenChange={api.imageSettingsOpenChange}
          toPatch={toPatch}
          renderSettings={renderSettings}
        />
      )}
    </div>
  );
});

const MODEL3D_PANEL_WIDTH = 420;

// The model node's own panel under the node.
function Model3DPanelFrame(p: {
  node: CanvasNode;
  nodes: readonly CanvasNode[];
  connections: readonly Connection[];
  palette: CanvasPalette;
}) {
  const api = useEditor();
  const { node } = p;
  const upstream = useMemo(() => upstreamOf(node.id, p.nodes, p.connections), [node.id, p.nodes, p.connections]);
  const b = boxOf(node);
  const edit = (change: (n: CanvasNode) => CanvasNode) =>
    api.setNodes((list) => list.map((n) => (n.id === node.id ? change(n) : n)));
  return (
    <div
      className="canvas-node-panel"
      data-canvas-node-panel={node.id}
      data-canvas-no-zoom=""
      style={{
        transform: `translate(${b.x + b.width / 2 - MODEL3D_PANEL_WIDTH / 2}px, ${b.y + b.height + PANEL_GAP}px)`,
        width: MODEL3D_PANEL_WIDTH,
        background: p.palette.node.panel,
        color: p.palette.node.text,
      }}
    >
      <Model3DPanel
        node={node}
        upstream={upstream}
        patchMetadata={(patch) => edit((n) => ({ ...n, metadata: mergeMetadata(n.metadata, patch) }))}
        updateNode={(patch) => edit((n) => ({ ...n, ...patch }))}
        close={() => api.setPanelNode(null)}
      />
    </div>
  );
}
