// The editor of one canvas: its controller holds the document, history, selection and view; the
// behaviours beside it (document sync, runs, commands, director mode, surface input, menus) are
// hooks over it; this composes them with the surface and its controls.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ComponentProps } from 'react';
import { usePalette } from '../canvas/canvas_theme';
import { ConnectionLayer, MovingConnections } from '../canvas/surface/Connections';
import { useSpaceHeld } from '../canvas/surface/space_key';
import { LiveGestureContext } from '../canvas/surface/live_gesture';
import { Surface } from '../canvas/surface/Surface';
import type { CanvasNode } from '../canvas/types';
import { Model3DPoller } from '../canvas/nodes/model3d/Model3DPoller';
import { NodeLayer } from '../canvas/nodes';
import { drawnFar } from '../canvas/nodes/far';
import { PictureZoom } from '../canvas/nodes/picture_zoom';
import { AssistantPanel } from '../assistant/AssistantPanel';
import { PluginHostMount } from '../plugins/PluginHostMount';
import { CodingDockPanel } from '../shell/CodingDockPanel';
import { dockInset, useCodingDockStore } from '../shell/coding_dock_store';
import { setInserter } from '../side_panel/insert';
import { SidePanel } from '../side_panel/SidePanel';
import { useSidePanelStore } from '../side_panel/side_panel_store';
import { useCanvasStore } from '../stores/canvas_store';
import { zoomBand } from '../storage/drawn_size';
import { EditorContext } from './editor_context';
import { EditorController, useEditorState } from './editor_controller';
import { EditorControls } from './EditorControls';
import { EditorMenus, ToolLayer } from './editor_dialogs';
import { drawnRect } from './geometry';
import { LoadingShell } from './LoadingShell';
import type { NodePanelLayerProps } from './panel/NodePanelLayer';
import { useNodeViewHandlers } from './node_view_wiring';
import { usePanelNodes } from './panel_nodes';
import { renderSettings, RunningPanelLayer, settingsPatch, useRunningCards } from './run_wiring';
import { useSentImageSizes } from './sent_sizes';
import { panelFrame } from './tools/placement';
import { useCanvasDocument } from './use_canvas_document';
import { useCommands } from './use_commands';
import { useDirectorMode, useDirectorPanels } from './use_director_mode';
import { useDrawn } from './use_drawn';
import { useEditorApi } from './use_editor_api';
import { useRuns } from './use_runs';
import { useSurfaceInput } from './use_surface_input';
import { chromeInsets, planeBox, type Insets } from './visible_plane';
import { renderRunDialog } from './workflow_run';
import './editor.css';

export function CanvasEditor({ id }: { id: string }) {
  const [ctl] = useState(() => new EditorController(id));
  useEffect(() => ctl.mount(), [ctl]);
  useEffect(() => () => ctl.dispose(), [ctl]);
  const palette = usePalette();
  const generationDefaults = useCanvasStore((s) => s.projects.find((d) => d.id === id)?.generationDefaults);
  const nodes = useEditorState(ctl, (s) => s.nodes);
  const connections = useEditorState(ctl, (s) => s.connections);
  const surfaceSize = useEditorState(ctl, (s) => s.surfaceSize);
  const selection = useEditorState(ctl, (s) => s.selection);
  const panelNode = useEditorState(ctl, (s) => s.panelNode);
  const loaded = useEditorState(ctl, (s) => s.loaded);
  const dragging = useEditorState(ctl, (s) => s.dragging);
  const tool = useEditorState(ctl, (s) => s.tool);
  const backgroundMode = useEditorState(ctl, (s) => s.backgroundMode);
  const showImageInfo = useEditorState(ctl, (s) => s.showImageInfo);
  const minimapOn = useEditorState(ctl, (s) => s.minimapOn);
  const clearOpen = useEditorState(ctl, (s) => s.clearOpen);
  const sidePanelWidth = useSidePanelStore((s) => (s.panelOpen ? s.width : 0));
  // the panels at the right edge stand beside the coding dock's column while it is in the flow
  const dockRight = useCodingDockStore((s) => dockInset(s.status));
  const insets = useMemo(() => chromeInsets({ sidePanelWidth, minimap: minimapOn }), [sidePanelWidth, minimapOn]);
  const plane = useMemo(() => planeBox(surfaceSize, insets), [surfaceSize, insets]);
  const spaceHeld = useSpaceHeld();
  const directorMode = useDirectorMode(ctl);

  // Latest values for handlers that run outside rendering; refreshed before each paint.
  const selectedIds = useMemo(() => [...selection], [selection]);
  useLayoutEffect(() => {
    ctl.mirror.current = {
      snapshot: ctl.snapshot(),
      selection,
      viewport: ctl.get().viewport,
      surfaceSize,
      generationDefaults,
      clearOpen,
      minimapOn,
      insets,
    };
    ctl.opsMirrors.nodes.current = nodes;
    ctl.opsMirrors.connections.current = connections;
    ctl.opsMirrors.selectedNodeIds.current = selectedIds;
  });

  useCanvasDocument(ctl, directorMode);
  const drawable = ctl.drawableOf(nodes);
  const panelOf = panelNode ? drawable.find((n) => n.id === panelNode) : undefined;
  const hidden = ctl.hiddenOf(nodes);
  const runs = useRuns(ctl);
  const { workflow, workflowRef } = runs;
  const { api, editTextRef } = useEditorApi(ctl, runs);
  const nodeViews = useNodeViewHandlers(api, palette, dragging, drawable);
  const sentSizes = useSentImageSizes(drawable, generationDefaults);
  editTextRef.current = nodeViews.editText;
  const { related, drawn, shownConnections, activeConnections } = useDrawn(ctl, {
    drawable,
    hidden,
    surfaceSize,
    hovered: nodeViews.hovered,
    collapsing: nodeViews.collapsing,
  });
  useLayoutEffect(
    () => nodeViews.cards.publish({ ...nodeViews.cards.get(), nodes: drawable, connections }),
    [nodeViews.cards, drawable, connections],
  );
  useRunningCards(ctl, nodeViews.cards);
  const commands = useCommands(ctl, runs, api);
  const { actionCtx, runAction, mediaImport, media } = commands;
  // the side panel's inserts take the importer's road: measured, fitted, placed, selected
  useEffect(() => setInserter((p) => void mediaImport.insert(p)), [mediaImport]);
  const director = useDirectorPanels(ctl, { drawable, api, palette, insets, title: runs.title, runAction });
  const insertTarget = useMemo(
    () => ({ centre: ctl.viewCentre, add: (n: CanvasNode) => ctl.setNodes((list) => [...list, n]) }),
    [ctl],
  );
  const far = useFarBand(ctl);
  // the pictures hear of a new zoom band themselves: neither the editor nor the node layer renders
  // for it
  const [pictureZoom] = useState(() => new PictureZoom(zoomBand(ctl.get().viewport.k)));
  useLayoutEffect(() => {
    pictureZoom.set(zoomBand(ctl.get().viewport.k));
    return ctl.store.subscribe((now, was) => {
      if (now.viewport.k !== was.viewport.k) pictureZoom.set(zoomBand(now.viewport.k));
    });
  }, [ctl, pictureZoom]);
  const input = useSurfaceInput(ctl, {
    api,
    commands,
    generate: nodeViews.handlers.generate,
    spaceHeld,
    directorMode,
  });
  const { toolView, live } = input;
  const warn = useCallback((t: string) => void runs.messageRef.current.warning(t), [runs.messageRef]);
  const openUpload = useCallback(() => mediaImport.openFilePicker(), [mediaImport]);
  const openResource = useCallback(() => mediaImport.openResourcePicker(), [mediaImport]);
  const runWorkflow = useCallback(() => void workflowRef.current.prepare(), [workflowRef]);
  const stopWorkflow = useCallback(() => workflowRef.current.stop(), [workflowRef]);
  const closePluginPanel = useCallback(() => ctl.set('panelNode', null), [ctl]);
  const prepared = workflow.prepared;
  const runDialog = useMemo(
    () =>
      renderRunDialog({
        run: prepared,
        onCancel: () => workflowRef.current.cancel(),
        onInPage: () => void workflowRef.current.runInPage(),
        onBackground: () => void workflowRef.current.runInBackground(),
      }),
    [prepared, workflowRef],
  );

  // what a running drag carries: drawn apart from the rest meanwhile
  const resizedId = toolView.state.kind === 'resizing' ? toolView.state.nodeId : undefined;
  const resizing = useMemo(() => (resizedId ? new Set([resizedId]) : undefined), [resizedId]);
  const carried = toolView.state.kind === 'dragging' ? toolView.state.moving : resizing;

  if (!loaded) return <LoadingShell />;

  return (
    <EditorContext.Provider value={api}>
      <PluginHostMount setNodes={ctl.setNodes} openPanel={api.openPanel} closePanel={closePluginPanel} />
      <div
        onPointerDownCapture={input.onPointerDownCapture}
        className="canvas-editor"
        style={{
          ['--canvas-right-inset' as string]: `${insets.right}px`,
          ['--coding-dock-inset' as string]: `${dockRight}px`,
        }}
        data-canvas-editor={id}
        data-panel-node={panelNode ?? undefined}
        data-selection-count={selection.size}
      >
        <Surface
          view={ctl.store}
          backgroundMode={backgroundMode}
          tool={tool}
          surfaceRef={ctl.surfaceEl}
          sweeping={toolView.state.kind === 'marquee'}
          onViewportChange={ctl.moveView}
          onEmptyPress={input.onEmptyPress}
          onDeselect={ctl.deselect}
          onEmptyDoubleClick={input.onEmptyDoubleClick}
          onContextMenu={input.onContextMenu}
          onDrop={mediaImport.onDrop}
          overlay={
            <EditorControls
              ctl={ctl}
              drawable={drawable}
              plane={plane}
              toolHidden={toolView.state.kind === 'resizing'}
              directorMode={directorMode}
              media={media}
              nodeToolHandlers={input.nodeToolHandlers}
              workflowRunning={workflow.running}
              onRun={runWorkflow}
              onStop={stopWorkflow}
              onStoryboard={director.importOpen}
              onAddNode={input.onAddNode}
              onDelete={input.onDeleteSelection}
              onUpload={openUpload}
              onResource={openResource}
            />
          }
        >
          <LiveGestureContext.Provider value={live}>
            <ConnectionLayer
              nodes={drawable}
              connections={shownConnections}
              active={activeConnections}
              moving={carried}
              onSelect={ctl.selectConnection}
              onContextMenu={input.onConnectionMenu}
            />
            {carried ? (
              <MovingConnectionsInView
                ctl={ctl}
                nodes={drawable}
                connections={shownConnections}
                moving={carried}
                resized={resizedId}
                active={activeConnections}
              />
            ) : null}
            <NodeLayer
              nodes={drawn}
              all={drawable}
              selection={selection}
              carriedFrom={toolView.state.kind === 'dragging' ? toolView.state.starts : undefined}
              handlers={nodeViews.handlers}
              showImageInfo={showImageInfo}
              editRequests={nodeViews.editRequests}
              sentSizes={sentSizes}
              focus={related.focus}
              related={related.nodes}
              collapsing={nodeViews.collapsing}
              expanding={nodeViews.expanding}
              far={far}
              pictureZoom={pictureZoom}
            />
            <PanelLayerInView
              ctl={ctl}
              insets={insets}
              node={panelOf}
              nodes={drawable}
              connections={connections}
              palette={palette}
              toPatch={settingsPatch}
              renderSettings={renderSettings}
            />
            {director.panel}
            <ToolLayer view={toolView} nodes={drawable} />
          </LiveGestureContext.Provider>
        </Surface>
        {director.dialog}
        {director.library}
        <EditorMenus
          ctl={ctl}
          drawable={drawable}
          plane={plane}
          actionCtx={actionCtx}
          runAction={runAction}
          warn={warn}
        />
        {nodeViews.dialogs}
        {mediaImport.element}
        <Model3DPoller nodes={drawable} patch={commands.patchModelNode} />
        <SidePanel nodes={drawable} selected={selection} focusNode={ctl.focusNode} target={insertTarget} />
        {runDialog}
        <CodingDockPanel />
        <AssistantPanel />
      </div>
    </EditorContext.Provider>
  );
}

// Whether nodes are drawn far out: the editor renders when the zoom crosses the edge, not for each
// step of it.
function useFarBand(ctl: EditorController): boolean {
  const was = useRef<boolean | null>(null);
  return useEditorState(ctl, (s) => (was.current = drawnFar(s.viewport.k, was.current ?? false)));
}

// The curves of what a drag carries, cut to the view as it is now.
function MovingConnectionsInView({
  ctl,
  ...p
}: { ctl: EditorController } & Omit<ComponentProps<typeof MovingConnections>, 'view'>) {
  const viewport = useEditorState(ctl, (s) => s.viewport);
  const surfaceSize = useEditorState(ctl, (s) => s.surfaceSize);
  return <MovingConnections {...p} view={drawnRect(viewport, surfaceSize)} />;
}

// The open panel's frame follows the zoom; with no panel open a zoom renders nothing here.
function PanelLayerInView({
  ctl,
  insets,
  ...p
}: { ctl: EditorController; insets: Insets } & Omit<NodePanelLayerProps, 'frame' | 'running'>) {
  const k = useEditorState(ctl, (s) => (s.panelNode ? s.viewport.k : 1));
  const nodes = usePanelNodes(p.node?.id, p.nodes, p.connections);
  const surfaceSize = useEditorState(ctl, (s) => s.surfaceSize);
  // no taller than the room below its node, so both are seen and the panel scrolls
  const frame = useMemo(
    () => panelFrame(surfaceSize, insets, k, p.node?.height),
    [surfaceSize, insets, k, p.node?.height],
  );
  return <RunningPanelLayer ctl={ctl} {...p} nodes={nodes} frame={frame} />;
}
