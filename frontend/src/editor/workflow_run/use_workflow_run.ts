// The editor's workflow runs: one controller per open canvas, wired to its nodes and stores.
import { useEffect, useMemo, useReducer, useRef, type RefObject, type SetStateAction } from 'react';
import { api, lastFrameUrl, rawFileUrl } from '../../api/client';
import type { CanvasNode, Connection, GenerationMode } from '../../canvas/types';
import { imageResultMetadata, videoResultMetadata } from '../../canvas/generation_helpers';
import { useAiConfigStore } from '../../generation/ai_config_store';
import { storeVideoResult } from '../../generation/providers';
import { fetchImageBlob, fileIdForStorageKey, uploadImage } from '../../storage/media';
import { useCanvasStore } from '../../stores/canvas_store';
import { currentProjectId } from '../../stores/projects_store';
import { meta } from '../../canvas/nodes/read';
import { contextPromptOf, nodeFileRef, readerOf } from '../../workflow';
import { WorkflowRunController } from './controller';
import { backgroundRunOf, type BackgroundRunRecord } from './take_up';
import type { RunRecord, StoredOutput } from './write_back';

export interface WorkflowRunWiring {
  canvasId: string;
  loaded: boolean;
  nodes: RefObject<CanvasNode[]>;
  connections: RefObject<Connection[]>;
  setNodes(v: SetStateAction<CanvasNode[]>): void;
  setConnections(v: SetStateAction<Connection[]>): void;
  messages: { info(t: string): void; success(t: string): void; error(t: string): void };
  releaseWaits(ids: string[]): void;
  runNode(nodeId: string, mode: GenerationMode, prompt: string): Promise<void>;
  mergeVideos(nodeId: string): Promise<void>;
}

const fileId = (ref: string) => (ref.startsWith('file:') ? ref.slice(5) : '');

function storedImage(up: Awaited<ReturnType<typeof uploadImage>>): StoredOutput {
  return {
    url: up.url,
    storageKey: up.storageKey,
    width: up.width,
    height: up.height,
    metadata: imageResultMetadata(up),
  };
}

async function storeOutput(kind: string, ref: string): Promise<StoredOutput> {
  const id = fileId(ref);
  const url = id ? rawFileUrl(id) : ref;
  if (kind === 'image' || kind === 'tailframe') {
    return storedImage(await uploadImage(ref, { projectId: currentProjectId() }));
  }
  const up = await storeVideoResult({ url, mimeType: 'video/mp4' }, { projectId: currentProjectId() });
  const m = videoResultMetadata(up);
  const w = typeof m.naturalWidth === 'number' ? m.naturalWidth : 0;
  const h = typeof m.naturalHeight === 'number' ? m.naturalHeight : 0;
  return { url: up.url, storageKey: up.storageKey, width: w, height: h, metadata: { ...m, mimeType: 'video/mp4' } };
}

// The last frame of a node's source video, stored as an image.
async function tailframeOf(node: CanvasNode, nodes: readonly CanvasNode[]): Promise<StoredOutput> {
  const source = nodes.find((n) => n.id === meta(node).tailframeSourceNodeId);
  const key = source ? meta(source).storageKey : undefined;
  const id = typeof key === 'string' ? fileId(key) || (await fileIdForStorageKey(key)) : null;
  if (!id) throw new Error('no source video');
  return storedImage(await uploadImage(await fetchImageBlob(lastFrameUrl(id)), { projectId: currentProjectId() }));
}

export function useWorkflowRun(w: WorkflowRunWiring) {
  const [, rerender] = useReducer((x: number) => x + 1, 0);
  const latest = useRef(w);
  latest.current = w;
  const controller = useMemo(() => {
    const id = w.canvasId;
    const env = () => ({
      config: { ...useAiConfigStore.getState().config, channelMode: 'local' as const },
      generationDefaults: useCanvasStore.getState().openProject(id)?.generationDefaults,
    });
    return new WorkflowRunController(id, {
      nodes: () => latest.current.nodes.current ?? [],
      connections: () => latest.current.connections.current ?? [],
      setNodes: (u) => latest.current.setNodes(u),
      setConnections: (u) => latest.current.setConnections(u),
      settled: () => new Promise((resolve) => latest.current.setNodes((list) => (resolve(list), list))),
      env,
      messages: {
        info: (t) => latest.current.messages.info(t),
        success: (t) => latest.current.messages.success(t),
        error: (t) => latest.current.messages.error(t),
      },
      releaseWaits: (ids) => latest.current.releaseWaits(ids),
      runNode: (nodeId, mode, prompt) => latest.current.runNode(nodeId, mode, prompt),
      mergeVideos: (nodeId) => latest.current.mergeVideos(nodeId),
      tailframe: (node) => tailframeOf(node, latest.current.nodes.current ?? []),
      api: {
        create: (body) => api.createWorkflowRun(body),
        get: async (runId) => (await api.getWorkflowRun(runId)) as unknown as RunRecord,
        list: async (projectId) => (await api.listWorkflowRuns(projectId)) as RunRecord[],
        stop: (runId) => api.stopWorkflowRun(runId),
      },
      store: storeOutput,
      fileRef: nodeFileRef,
      promptFor: (n, nodes, connections) => contextPromptOf(n, nodes, connections, readerOf({})),
      record: () => backgroundRunOf(useCanvasStore.getState().openProject(id)?.backgroundRun),
      saveRecord: (r: BackgroundRunRecord | undefined) =>
        useCanvasStore.getState().updateProject(id, { backgroundRun: r }),
      onChange: rerender,
      setTimer: (fn, ms) => setTimeout(fn, ms),
      clearTimer: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
    });
  }, [w.canvasId]);
  useEffect(() => () => controller.dispose(), [controller]);
  useEffect(() => {
    if (w.loaded) void controller.resume();
  }, [w.loaded, controller]);
  return controller;
}
