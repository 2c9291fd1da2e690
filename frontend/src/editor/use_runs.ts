// The editor's generation runs: the registry of runs in flight, the node runs (the storyboard's
// shot among them), the workflow run, a config card's run and the agents' operation batches.
// Runs write through the controller's setters, so results land after the page is left.
import { App as AntApp } from 'antd';
import { useMemo, useRef } from 'react';
import { useCanvasOps } from './use_canvas_ops';
import { useAiConfigStore } from '../generation/ai_config_store';
import { isAiConfigReady } from '../generation/model_config';
import { uploadImage } from '../storage/media';
import { useCanvasStore } from '../stores/canvas_store';
import { currentProjectId } from '../stores/projects_store';
import { markNodeRunning, unmarkNodeRunning } from '../stores/live_canvas';
import { createShotRun } from '../storyboard/shot_run';
import { createConfigRun } from './actions/config_run';
import { useEditorState, useRestedView, type EditorController } from './editor_controller';
import { createNodeRun } from './node_run';
import { RunningRegistry } from './running_registry';
import { runProviders } from './run_wiring';
import { useWorkflowRun } from './workflow_run';

const localConfig = () => ({ ...useAiConfigStore.getState().config, channelMode: 'local' as const });

export function useRuns(ctl: EditorController) {
  const id = ctl.canvasId;
  const { message } = AntApp.useApp();
  const messageRef = useRef(message);
  messageRef.current = message;
  const loaded = useEditorState(ctl, (s) => s.loaded);
  const nodes = useEditorState(ctl, (s) => s.nodes);
  const connections = useEditorState(ctl, (s) => s.connections);
  const selection = useEditorState(ctl, (s) => s.selection);
  // the agents' context names the view once it rests
  const viewport = useRestedView(ctl);
  const generationDefaults = useCanvasStore((s) => s.projects.find((d) => d.id === id)?.generationDefaults);
  const title = useCanvasStore((s) => s.projects.find((d) => d.id === id)?.title ?? '');
  const selectedIds = useMemo(() => [...selection], [selection]);

  // Generations in flight on this page.
  const registry = useMemo(
    () =>
      new RunningRegistry(
        { mark: (n) => markNodeRunning(id, n), unmark: (n) => unmarkNodeRunning(id, n) },
        (update) => ctl.setNodes(update),
        (nodeId) => ctl.clearRunning(nodeId),
        (ids) => ctl.set('runningNodes', ids),
      ),
    [id, ctl],
  );

  const releaseWaitsRef = useRef<(ids: string[]) => void>(() => undefined);
  const run = useMemo(() => {
    const deps: Parameters<typeof createNodeRun>[0] = {
      nodes: () => ctl.opsMirrors.nodes.current,
      connections: () => ctl.opsMirrors.connections.current,
      setNodes: (update) => ctl.setNodes(update),
      setConnections: (update) => ctl.setConnections(update),
      select: ctl.select,
      clearSelectedConnection: () => ctl.set('selectedConnection', null),
      openPanel: (nodeId) => ctl.set('panelNode', nodeId),
      setRunningNode: (nodeId) => ctl.set('runningNode', nodeId),
      clearRunningNode: (nodeId) => ctl.clearRunning(nodeId),
      registry,
      releaseWaits: (ids) => releaseWaitsRef.current(ids),
      messages: {
        info: (t) => void messageRef.current.info(t),
        warning: (t) => void messageRef.current.warning(t),
        error: (t) => void messageRef.current.error(t),
        success: (t) => void messageRef.current.success(t),
      },
      config: localConfig,
      isReady: isAiConfigReady,
      openConfigDialog: (promptContinue) => useAiConfigStore.getState().openConfigDialog(promptContinue),
      generationDefaults: () => ctl.mirror.current.generationDefaults,
      providers: runProviders(currentProjectId),
      uploadImage: (dataUrl) => uploadImage(dataUrl, { projectId: currentProjectId() }),
    };
    return createNodeRun({ ...deps, runShotVideo: createShotRun(deps) });
  }, [registry, ctl]);

  // the media actions' merge, made once the commands are
  const mergeRef = useRef<(nodeId: string) => Promise<void>>(async () => undefined);
  const workflow = useWorkflowRun({
    canvasId: id,
    loaded,
    nodes: ctl.opsMirrors.nodes,
    connections: ctl.opsMirrors.connections,
    setNodes: ctl.setNodes,
    setConnections: ctl.setConnections,
    messages: {
      info: (t) => void messageRef.current.info(t),
      success: (t) => void messageRef.current.success(t),
      error: (t) => void messageRef.current.error(t),
    },
    releaseWaits: (ids) => releaseWaitsRef.current(ids),
    runNode: run.runNodeGeneration,
    mergeVideos: (nodeId) => mergeRef.current(nodeId),
  });
  const workflowRef = useRef(workflow);
  workflowRef.current = workflow;

  // Batches from the agent tools, the assistant and plugins.
  const { releaseWaits } = useCanvasOps({
    // The agents' context names the open canvas, which is what open_canvas and undo compare.
    projectId: id,
    title,
    loaded,
    generationDefaults,
    workflowActive: workflow.running,
    state: { nodes, connections, selectedNodeIds: selectedIds, viewport },
    mirrors: ctl.opsMirrors,
    startGeneration: run.runNodeGeneration,
    setters: {
      setNodes: ctl.setNodes,
      setConnections: ctl.setConnections,
      setSelectedNodeIds: (ids) => ctl.set('selection', new Set(ids)),
      setViewport: (v) => ctl.set('viewport', v),
      clearSelectedConnection: () => ctl.set('selectedConnection', null),
      closeContextMenu: () => undefined,
    },
    onAdded: ctl.showAdded,
  });
  releaseWaitsRef.current = releaseWaits;

  const configRun = useMemo(
    () =>
      createConfigRun({
        nodes: () => ctl.opsMirrors.nodes.current,
        connections: () => ctl.opsMirrors.connections.current,
        setNodes: (update) => ctl.setNodes(update),
        setConnections: (update) => ctl.setConnections(update),
        runNode: (nodeId, mode, prompt) => run.runNodeGeneration(nodeId, mode, prompt),
        settled: () => new Promise((resolve) => ctl.setNodes((list) => (resolve(list), list))),
        env: () => ({ config: localConfig(), generationDefaults: ctl.mirror.current.generationDefaults }),
      }),
    [run, ctl],
  );

  return {
    registry,
    run,
    workflow,
    workflowRef,
    configRun,
    mergeRef,
    releaseWaitsRef,
    messageRef,
    title,
  };
}

export type Runs = ReturnType<typeof useRuns>;
