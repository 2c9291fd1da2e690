// The fixed controls over the plane: the bottom tool bar, the minimap, the selected node's tool
// bar, the zoom control and the canvas header. Their handlers stay the same across frames, so a
// gesture does not draw them again; the pieces that follow the view read it themselves, so a frame
// that only moves the view renders them alone.
import { useCallback, type ComponentProps } from 'react';
import { nodeTypeDefinition } from '../canvas/node_types';
import { CanvasKitTheme } from '../canvas/canvas_theme';
import { Minimap } from '../canvas/surface/Minimap';
import type { CanvasTool } from '../canvas/surface/Surface';
import { Toolbar } from '../canvas/surface/Toolbar';
import { ZoomControl, type ZoomControlProps } from '../canvas/surface/ZoomControl';
import type { BackgroundMode, CanvasNode, Viewport } from '../canvas/types';
import type { MediaActions } from './actions/media_actions';
import { useEditorState, type EditorController } from './editor_controller';
import type { Box } from './geometry';
import { EditorHeader } from './header/EditorHeader';
import { NodeTools, type NodeToolsProps } from './toolbar/NodeTools';

const colorOf = (type: string) => nodeTypeDefinition(type)?.minimapColor;

export function EditorControls(p: {
  ctl: EditorController;
  drawable: CanvasNode[];
  plane: Box;
  toolHidden: boolean;
  directorMode: boolean;
  media: MediaActions;
  nodeToolHandlers: NodeToolHandlers;
  workflowRunning: boolean;
  onRun: () => void;
  onStop: () => void;
  onStoryboard: () => void;
  onAddNode: (type: string) => void;
  onDelete: () => void;
  onUpload: () => void;
  onResource: () => void;
}) {
  const { ctl, drawable } = p;
  const selection = useEditorState(ctl, (s) => s.selection);
  const tool = useEditorState(ctl, (s) => s.tool);
  const canUndo = useEditorState(ctl, (s) => s.canUndo);
  const canRedo = useEditorState(ctl, (s) => s.canRedo);
  const backgroundMode = useEditorState(ctl, (s) => s.backgroundMode);
  const showImageInfo = useEditorState(ctl, (s) => s.showImageInfo);
  const minimapOn = useEditorState(ctl, (s) => s.minimapOn);
  const dragging = useEditorState(ctl, (s) => s.dragging);
  const toolbarKeep = useEditorState(ctl, (s) => s.toolbarKeep);
  const toolbarId = toolbarKeep ?? (selection.size === 1 ? [...selection][0] : null);
  const toolbarNode = toolbarId ? drawable.find((n) => n.id === toolbarId) : undefined;
  const keepToolbar = useCallback(
    (nodeId: string | null) =>
      ctl.set('toolbarKeep', nodeId && ctl.mirror.current.selection.has(nodeId) ? nodeId : null),
    [ctl],
  );
  const onTool = useCallback(
    (t: CanvasTool) => {
      ctl.set('tool', t);
      if (t === 'select') ctl.deselect();
    },
    [ctl],
  );
  const onBackgroundMode = useCallback((m: BackgroundMode) => ctl.set('backgroundMode', m), [ctl]);
  const onShowImageInfo = useCallback((on: boolean) => ctl.set('showImageInfo', on), [ctl]);
  const onClear = useCallback(() => ctl.set('clearOpen', true), [ctl]);
  const toggleMinimap = useCallback(() => ctl.set('minimapOn', (m) => !m), [ctl]);
  const onMinimapView = useCallback((v: Viewport) => ctl.set('viewport', v), [ctl]);
  return (
    <CanvasKitTheme>
      <Toolbar
        selectionCount={selection.size}
        tool={tool}
        canUndo={canUndo}
        canRedo={canRedo}
        backgroundMode={backgroundMode}
        showImageInfo={showImageInfo}
        directorMode={p.directorMode}
        onStoryboard={p.onStoryboard}
        onAddCard={p.onAddNode}
        onTool={onTool}
        onUndo={ctl.undo}
        onRedo={ctl.redo}
        onBackgroundMode={onBackgroundMode}
        onShowImageInfo={onShowImageInfo}
        onClear={onClear}
        onAddNode={p.onAddNode}
        onDelete={p.onDelete}
        onUpload={p.onUpload}
        onResource={p.onResource}
      />
      {minimapOn ? <MinimapInView ctl={ctl} nodes={drawable} onViewportChange={onMinimapView} /> : null}
      <NodeToolsInView
        ctl={ctl}
        node={toolbarNode}
        nodes={drawable}
        plane={p.plane}
        hidden={dragging || p.toolHidden}
        media={p.media}
        onKeep={keepToolbar}
        {...p.nodeToolHandlers}
      />
      <ZoomInView
        ctl={ctl}
        minimapOn={minimapOn}
        onToggleMinimap={toggleMinimap}
        onResetView={ctl.fit}
        onZoomTo={ctl.setZoom}
      />
      {/* within the surface, so a node's tool bar near the top rises over it */}
      <EditorHeader
        canvasId={ctl.canvasId}
        directorMode={p.directorMode}
        running={p.workflowRunning}
        onRun={p.onRun}
        onStop={p.onStop}
        canUndo={canUndo}
        canRedo={canRedo}
        onUndo={ctl.undo}
        onRedo={ctl.redo}
        onImport={p.onUpload}
      />
    </CanvasKitTheme>
  );
}

type NodeToolHandlers = Omit<NodeToolsProps, 'node' | 'nodes' | 'viewport' | 'plane' | 'hidden' | 'media' | 'onKeep'>;

function MinimapInView({
  ctl,
  ...p
}: { ctl: EditorController } & Pick<ComponentProps<typeof Minimap>, 'nodes' | 'onViewportChange'>) {
  const viewport = useEditorState(ctl, (s) => s.viewport);
  const surfaceSize = useEditorState(ctl, (s) => s.surfaceSize);
  return <Minimap {...p} viewport={viewport} surfaceSize={surfaceSize} colorOf={colorOf} />;
}

// The tool bar stands over its node's place on the screen: it follows the view while a node may
// have it.
function NodeToolsInView({ ctl, ...p }: { ctl: EditorController } & Omit<NodeToolsProps, 'viewport'>) {
  const viewport = useEditorState(ctl, (s) => (s.toolbarKeep || s.selection.size === 1 ? s.viewport : null));
  return <NodeTools {...p} viewport={viewport ?? ctl.get().viewport} />;
}

function ZoomInView({ ctl, ...p }: { ctl: EditorController } & Omit<ZoomControlProps, 'k'>) {
  const k = useEditorState(ctl, (s) => s.viewport.k);
  return <ZoomControl {...p} k={k} />;
}
