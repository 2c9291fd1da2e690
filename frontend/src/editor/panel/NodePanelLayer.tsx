// The open node's panel, drawn centred 16 units below the node and 600 wide. Which panel a node
// gets follows its definition and type; types whose own panels are not built yet get none.
import { memo, useMemo, type ComponentType, type ReactNode } from 'react';
import { nodeTypeDefinition } from '../../canvas/node_types';
import { boxOf } from '../../canvas/surface/surface_math';
import type { CanvasPalette } from '../../canvas/canvas_theme';
import type { CanvasNode, Connection, GenerationMode } from '../../canvas/types';
import { buildMentionReferences, generationModeOf, generationPromptOf } from '../../generation/node_inputs';
import { buildNodeGenerationInputs } from '../../generation/node_context';
import type { ComposerExecution } from '../composer/ExecutionStrip';
import { PromptComposer } from '../composer/PromptComposer';
import { useEditor, type EditorApi } from '../editor_context';
import { NodePromptPanel, type NodePromptPanelProps } from './NodePromptPanel';
import { Model3DPanel } from '../../canvas/nodes/model3d/Model3DPanel';
import { mergeMetadata, upstreamOf } from '../../canvas/nodes/model3d/generation';
import { currentProjectId } from '../../stores/projects_store';
import {
  mergeList,
  panelKind,
  withGenerationPrompt,
  withoutParams,
  withParamsPatch,
  type PanelKind,
} from './panel_routing';
import { isRecord } from '../../util/read';
import { NodePanelBox, type PanelFrame } from '../../widgets/NodePanelBox';

export const PANEL_WIDTH = 600;
// drawn in world units, as wide as asked
const WHOLE: PanelFrame = { scale: 1, maxWidth: Infinity, maxHeight: Infinity };

function builtinPanelMode(type: string): GenerationMode | undefined {
  const panel: unknown = nodeTypeDefinition(type)?.useBuiltinPanel;
  const mode = isRecord(panel) ? panel.mode : undefined;
  return mode === 'image' || mode === 'video' || mode === 'audio' || mode === 'text' ? mode : undefined;
}

// Whether the prompt panel serves this node.
export function usesPromptPanel(node: CanvasNode): boolean {
  return panelKind(node) === 'prompt';
}

const edit = (api: EditorApi, id: string, change: (n: CanvasNode) => CanvasNode) =>
  api.setNodes((list) => list.map((n) => (n.id === id ? change(n) : n)));

function executionFor(
  api: EditorApi,
  node: CanvasNode,
  running: boolean,
  nodes: readonly CanvasNode[],
  connections: readonly Connection[],
  renderSettings: ComposerExecution['renderSettings'],
): ComposerExecution {
  const id = node.id;
  const merge = api.mergeVideos;
  return {
    node,
    mode: generationModeOf(node),
    generationDefaults: api.mirror.current.generationDefaults,
    isRunning: running,
    onParamsChange: (patch) => edit(api, id, (n) => withParamsPatch(n, patch)),
    onResetParams: () => edit(api, id, withoutParams),
    onGenerate: (prompt) => {
      const now = api.mirror.current.snapshot.nodes.find((n) => n.id === id) ?? node;
      api.runNode(id, generationModeOf(now), prompt ?? generationPromptOf(now));
    },
    onStop: () => api.confirmStop(id),
    onVideoFunctionChange: (fn) => edit(api, id, (n) => ({ ...n, metadata: { ...n.metadata, videoFunction: fn } })),
    mergeInputs: mergeList(id, nodes, connections),
    onMergeReorder: (ids) => edit(api, id, (n) => ({ ...n, metadata: { ...n.metadata, mergeOrder: ids } })),
    onMerge: merge ? () => merge(id) : undefined,
    renderSettings,
  };
}

export interface NodePanelLayerProps {
  node: CanvasNode | undefined;
  nodes: readonly CanvasNode[];
  connections: readonly Connection[];
  running: boolean;
  palette: CanvasPalette;
  toPatch: NodePromptPanelProps['toPatch'];
  renderSettings?: NodePromptPanelProps['renderSettings'];
  // how panels are drawn at this zoom: narrower than asked only where the plane cannot hold them
  frame?: PanelFrame;
  // the card panel of shots, characters, scenes and props, when the editor has one
  renderCardPanel?: (node: CanvasNode) => ReactNode;
}

export const NodePanelLayer = memo(function NodePanelLayer({
  node,
  nodes,
  connections,
  running,
  palette,
  toPatch,
  renderSettings,
  renderCardPanel,
  frame = WHOLE,
}: NodePanelLayerProps) {
  const api = useEditor();
  const kind: PanelKind = node ? panelKind(node) : 'none';
  const references = useMemo(
    () => (node ? buildMentionReferences(node, nodes, connections) : []),
    [node, nodes, connections],
  );
  const inputs = useMemo(
    () =>
      node && (kind === 'configComposer' || kind === 'composer')
        ? buildNodeGenerationInputs(node.id, nodes, connections)
        : [],
    [node, kind, nodes, connections],
  );
  if (!node) return null;
  if (kind === 'model3d')
    return <Model3DPanelFrame node={node} nodes={nodes} connections={connections} palette={palette} frame={frame} />;
  const card = kind === 'card' ? renderCardPanel?.(node) : undefined;
  // a plugin's own panel is the view its plugin registered
  const PluginPanel = kind === 'plugin' ? nodeTypeDefinition(node.type)?.Panel : undefined;
  if (kind === 'plugin' && typeof PluginPanel !== 'function') return null;
  if (kind === 'none' || (kind === 'card' && card === undefined)) return null;
  const b = boxOf(node);
  const m = node.metadata ?? {};
  const composed = typeof m.composerContent === 'string' && m.composerContent ? m.composerContent : m.prompt;
  let body: ReactNode;
  if (typeof PluginPanel === 'function') {
    const Panel = PluginPanel as ComponentType<{ node: CanvasNode; theme: unknown; onClose(): void }>;
    body = <Panel node={node} theme={palette} onClose={() => api.setPanelNode(null)} />;
  } else if (kind === 'card') body = card;
  else if (kind === 'configComposer')
    body = (
      <PromptComposer
        key={node.id}
        nodeId={node.id}
        value={typeof composed === 'string' ? composed : ''}
        inputs={inputs}
        onChange={(text) => api.patchNode(node.id, { composerContent: text })}
        onClose={() => api.setPanelNode(null)}
      />
    );
  else if (kind === 'composer')
    body = (
      <PromptComposer
        key={node.id}
        nodeId={node.id}
        value={generationPromptOf(node)}
        inputs={inputs}
        onChange={(text) => edit(api, node.id, (n) => withGenerationPrompt(n, text))}
        onClose={() => api.setPanelNode(null)}
        execution={executionFor(api, node, running, nodes, connections, renderSettings)}
      />
    );
  else
    body = (
      <NodePromptPanel
        key={node.id}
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
    );
  return (
    <NodePanelBox
      nodeId={node.id}
      box={b}
      width={Math.min(PANEL_WIDTH, frame.maxWidth)}
      scale={frame.scale}
      color={palette.node.text}
      style={Number.isFinite(frame.maxHeight) ? { maxHeight: frame.maxHeight, overflowY: 'auto' } : undefined}
    >
      {body}
    </NodePanelBox>
  );
});

const MODEL3D_PANEL_WIDTH = 420;

// The model node's own panel under the node.
function Model3DPanelFrame(p: {
  node: CanvasNode;
  nodes: readonly CanvasNode[];
  connections: readonly Connection[];
  palette: CanvasPalette;
  frame: PanelFrame;
}) {
  const api = useEditor();
  const { node } = p;
  const upstream = useMemo(() => upstreamOf(node.id, p.nodes, p.connections), [node.id, p.nodes, p.connections]);
  const b = boxOf(node);
  const edit = (change: (n: CanvasNode) => CanvasNode) =>
    api.setNodes((list) => list.map((n) => (n.id === node.id ? change(n) : n)));
  return (
    <NodePanelBox
      nodeId={node.id}
      box={b}
      width={Math.min(MODEL3D_PANEL_WIDTH, p.frame.maxWidth)}
      scale={p.frame.scale}
      color={p.palette.node.text}
    >
      <Model3DPanel
        node={node}
        upstream={upstream}
        patchMetadata={(patch) => edit((n) => ({ ...n, metadata: mergeMetadata(n.metadata, patch) }))}
        updateNode={(patch) => edit((n) => ({ ...n, ...patch }))}
        close={() => api.setPanelNode(null)}
        projectId={currentProjectId}
      />
    </NodePanelBox>
  );
}
