// What the open editor offers the pieces mounted inside it (node views, panels, menus), made
// from the controller and the runs.
import { useMemo, useRef } from 'react';
import { applyPlaceholderConnections, applyPlaceholderNodes, placeholdersForPatch } from '../canvas/nodes/config';
import { useAiConfigStore } from '../generation/ai_config_store';
import { planWorkflow } from '../workflow';
import type { EditorApi } from './editor_context';
import type { EditorController } from './editor_controller';
import { patchedNode } from './patch_node';
import type { Runs } from './use_runs';

export function useEditorApi(ctl: EditorController, runs: Runs) {
  const { registry, run, workflow, configRun, mergeRef, releaseWaitsRef } = runs;
  const editTextRef = useRef<(nodeId: string) => void>(() => undefined);
  const api: EditorApi = useMemo(
    () => ({
      canvasId: ctl.canvasId,
      setNodes: ctl.setNodes,
      setConnections: ctl.setConnections,
      registry,
      screenToWorld: ctl.screenToWorld,
      viewCentre: ctl.viewCentre,
      focusNode: ctl.focusNode,
      setZoom: ctl.setZoom,
      fitView: ctl.fit,
      mirror: ctl.mirror,
      setRunningNode: (v) => ctl.set('runningNode', v),
      setPanelNode: (v) => ctl.set('panelNode', v),
      openPanel: ctl.openPanel,
      setPrompt: (nodeId, prompt) =>
        ctl.setNodes((list) => list.map((n) => (n.id === nodeId ? { ...n, metadata: { ...n.metadata, prompt } } : n))),
      patchNode: (nodeId, patch) => {
        const config = useAiConfigStore.getState().config;
        ctl.setNodes((list) => list.map((n) => (n.id === nodeId ? patchedNode(n, patch, config) : n)));
        const { nodes, connections } = ctl.opsMirrors;
        const change = placeholdersForPatch(nodes.current, connections.current, nodeId, patch);
        if (change) {
          ctl.setNodes((list) => applyPlaceholderNodes(list, change));
          ctl.setConnections((list) => applyPlaceholderConnections(list, change));
        }
      },
      runNode: (nodeId, mode, prompt) => {
        ctl.flushEdits();
        void run.runNodeGeneration(nodeId, mode, prompt);
      },
      runNodeThen: (nodeId, mode, prompt) => {
        ctl.flushEdits();
        return run.runNodeGeneration(nodeId, mode, prompt);
      },
      retry: (nodeId) => {
        ctl.flushEdits();
        const node = ctl.opsMirrors.nodes.current.find((n) => n.id === nodeId);
        if (node) void run.retryNodeGeneration(node);
      },
      confirmStop: (nodeId) => void registry.confirmStop(nodeId),
      imageSettingsOpenChange: () => undefined,
      openNodeMenu: (nodeId, x, y) => ctl.set('contextMenu', { type: 'node', x, y, nodeId }),
      editText: (nodeId) => editTextRef.current(nodeId),
      mergeVideos: (nodeId) => void mergeRef.current(nodeId),
      releaseWaits: (ids) => releaseWaitsRef.current(ids),
      runFromPlan: (nodeId) => {
        const plan = planWorkflow(ctl.opsMirrors.nodes.current, ctl.opsMirrors.connections.current);
        if (!plan.units.some((u) => u.nodeId === nodeId)) return false;
        void workflow.prepare(nodeId);
        return true;
      },
      runConfig: (nodeId) => {
        ctl.flushEdits();
        void configRun.run(nodeId);
      },
      holdEdit: ctl.holdEdit,
    }),
    [ctl, registry, run, workflow, configRun, mergeRef, releaseWaitsRef],
  );
  return { api, editTextRef };
}
