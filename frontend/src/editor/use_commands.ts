// The editor's commands and media: the action context the registry's commands run against, the
// keyboard map, media import (picker, drop, paste) and the media work of the tool bar.
import { useCallback, useMemo, useRef } from 'react';
import { isDrawableNode } from '../canvas/document';
import { mergeMetadata } from '../canvas/nodes/model3d/generation';
import { uploadModelFile } from '../canvas/nodes/model3d/upload';
import type { CanvasNode } from '../canvas/types';
import { requestEdit } from '../generation/providers/images';
import { storeVideoResult } from '../generation/providers';
import { useAiConfigStore } from '../generation/ai_config_store';
import { isAiConfigReady } from '../generation/model_config';
import type { ImportContext } from '../media/importer';
import { useMediaImport } from '../media/use_media_import';
import { promptDialog } from '../shell/dialog_service';
import {
  decodesAsPicture,
  fileIdForStorageKey,
  mediaBlobFor,
  probeImage,
  uploadImage,
  uploadMedia,
} from '../storage/media';
import { saveBlobAs } from '../storage/save_blob';
import { useAssetStore } from '../stores/asset_store';
import { currentProjectId } from '../stores/projects_store';
import { pageClipboard } from './page_clipboard';
import { createMediaActions } from './actions/media_actions';
import type { ActionContext } from './actions/registry';
import { useEditorActions } from './actions/use_editor_actions';
import type { EditorApi } from './editor_context';
import { useEditorState, type EditorController } from './editor_controller';
import { hiddenBatchChildren } from './geometry';
import { configNodeDefaults } from './node_view_wiring';
import type { Runs } from './use_runs';

export function useCommands(ctl: EditorController, runs: Runs, api: EditorApi) {
  const loaded = useEditorState(ctl, (s) => s.loaded);
  const { messageRef, workflowRef, registry } = runs;
  const pasteFromSystem = useRef<() => Promise<void>>(async () => undefined);
  const { nodes: nodesMirror, connections: connectionsMirror } = ctl.opsMirrors;

  const actionCtx: ActionContext = useMemo(() => {
    const drawableNow = () => nodesMirror.current.filter(isDrawableNode);
    return {
      prepareRun: (fromNodeId) => void workflowRef.current.prepare(fromNodeId),
      nodes: drawableNow,
      connections: () => connectionsMirror.current,
      selection: () => ctl.mirror.current.selection,
      selectedConnection: () => ctl.get().selectedConnection,
      hidden: () => hiddenBatchChildren(drawableNow()),
      viewCentre: ctl.viewCentre,
      clipboard: pageClipboard,
      setNodes: (list) => {
        const rest = nodesMirror.current.filter((n) => !isDrawableNode(n));
        nodesMirror.current = [...list, ...rest];
        ctl.editDrawable(() => list);
      },
      setConnections: (list) => {
        connectionsMirror.current = list;
        ctl.setConnections(list);
      },
      select: ctl.select,
      openPanel: (nodeId) => ctl.set('panelNode', nodeId),
      closePanel: () => ctl.set('panelNode', null),
      escape: () => {
        ctl.mirror.current.selection = new Set();
        ctl.deselect();
      },
      forget: ctl.forget,
      deleteConnection: (cid) => {
        connectionsMirror.current = connectionsMirror.current.filter((c) => c.id !== cid);
        ctl.setConnections(connectionsMirror.current);
        ctl.set('selectedConnection', null);
        ctl.set('contextMenu', null);
      },
      undo: ctl.undo,
      redo: ctl.redo,
      prompt: (title, value, placeholder) => promptDialog(title, value, { placeholder }),
      retry: (nodeId) => api.retry(nodeId),
      pasteFromSystem: () => void pasteFromSystem.current(),
      configDefaults: () => configNodeDefaults(useAiConfigStore.getState().config),
    };
  }, [ctl, nodesMirror, connectionsMirror, workflowRef, api]);
  const runAction = useEditorActions(actionCtx, loaded);

  const importCtx: ImportContext = useMemo(
    () => ({
      nodes: () => actionCtx.nodes(),
      hidden: () => actionCtx.hidden(),
      setNodes: (list) => actionCtx.setNodes(list),
      select: (ids) => actionCtx.select(ids),
      openPanel: (nodeId) => actionCtx.openPanel(nodeId),
      closeMenus: () => ctl.set('contextMenu', null),
      viewCentre: ctl.viewCentre,
      toast: {
        success: (t) => void messageRef.current.success(t),
        error: (t) => void messageRef.current.error(t),
        loading: (t) => messageRef.current.loading(t, 0),
      },
      store: {
        uploadImage: (input) => uploadImage(input, { projectId: currentProjectId() }),
        uploadMedia: (input, kind) => uploadMedia(input, kind, { projectId: currentProjectId() }),
        uploadModel: (file) => uploadModelFile(file, currentProjectId()),
        probeImage,
        decodesAsPicture,
      },
    }),
    [actionCtx, ctl, messageRef],
  );
  const warn = useCallback((t: string) => void messageRef.current.warning(t), [messageRef]);
  const mediaImport = useMediaImport(importCtx, ctl.screenToWorld, warn);
  pasteFromSystem.current = mediaImport.pasteFromSystem;

  // Media work started from the node toolbar and the image tools.
  const media = useMemo(
    () =>
      createMediaActions({
        nodes: () => nodesMirror.current.filter(isDrawableNode),
        connections: () => connectionsMirror.current,
        setNodes: (update) => ctl.editDrawable(update),
        setConnections: (update) => ctl.setConnections(update),
        select: ctl.select,
        openPanel: (nodeId) => ctl.set('panelNode', nodeId),
        closePanel: () => {
          ctl.set('panelNode', null);
          ctl.set('selectedConnection', null);
        },
        closeContextMenu: () => ctl.set('contextMenu', null),
        setRunningNode: (v) => ctl.set('runningNode', v),
        register: (target, origin, running) => registry.register(target, origin, running),
        release: (target, controller) => registry.release(target, controller),
        messages: {
          success: (t) => void messageRef.current.success(t),
          warning: (t) => void messageRef.current.warning(t),
          error: (t) => void messageRef.current.error(t),
        },
        config: () => ({ ...useAiConfigStore.getState().config, channelMode: 'local' }),
        isReady: isAiConfigReady,
        openConfigDialog: () => useAiConfigStore.getState().openConfigDialog(true),
        projectId: () => currentProjectId() ?? undefined,
        uploadImage: (input) => uploadImage(input, { projectId: currentProjectId() }),
        requestEdit: (config, prompt, references, mask, opts) =>
          requestEdit(config, prompt, references, mask, { ...opts, projectId: currentProjectId() }),
        storeVideoResult: (r) => storeVideoResult(r, { projectId: currentProjectId() }),
        fileIdForStorageKey,
        mediaBlobFor,
        saveBlobAs,
        addAsset: (a) => useAssetStore.getState().addAsset(a as never),
        copyText: (t) => navigator.clipboard.writeText(t),
      }),
    [ctl, nodesMirror, connectionsMirror, registry, messageRef],
  );
  runs.mergeRef.current = media.merge;

  const patchModelNode = useCallback(
    (nodeId: string, patch: CanvasNode['metadata']) =>
      ctl.setNodes((list) =>
        list.map((n) => (n.id === nodeId ? { ...n, metadata: mergeMetadata(n.metadata, patch) } : n)),
      ),
    [ctl],
  );
  return { actionCtx, runAction, mediaImport, media, patchModelNode };
}

export type Commands = ReturnType<typeof useCommands>;
