// The canvas opened into the editor's controller and kept in step with the store: late results
// reach it, every change is saved (the view apart, once it rests), edits settle into undo steps,
// and config nodes follow a model configuration that drops their model.
import { App as AntApp } from 'antd';
import { useEffect, useRef } from 'react';
import { useNavigate } from 'react-router';
import { isDrawableNode, nodeBox, openDocument } from '../canvas/document';
import { sameValue } from '../canvas/equal';
import { hydrateAssistantImages, hydrateCanvasImages, resetInterruptedGeneration } from '../canvas/generation_helpers';
import { planePictureUrl } from '../canvas/nodes/picture_zoom';
import { mediaUrl, meta } from '../canvas/nodes/read';
import { NodeType, type CanvasDocument, type CanvasNode, type Viewport } from '../canvas/types';
import { useAiConfigStore } from '../generation/ai_config_store';
import { replacementModel } from '../generation/model_config';
import { fetchAhead, zoomBand } from '../storage/drawn_size';
import { fileIdForStorageKey } from '../storage/media';
import { projectIdOfCanvas, useCanvasStore } from '../stores/canvas_store';
import { dropPendingCanvasUpdates, isNodeRunning, registerLiveCanvas } from '../stores/live_canvas';
import { currentProjectId, projectOfCanvas, useProjectsStore } from '../stores/projects_store';
import { useEditorState, useRestedView, type EditorController, type Snapshot } from './editor_controller';
import { drawnRect, overlaps, type Size } from './geometry';

export const CANVAS_NOT_FOUND = '找不到该画布,可能已被删除或所在项目文件夹不可用';
const BACKGROUNDS = new Set<unknown>(['dots', 'lines', 'blank']);

// Keys written before file references existed become "file:" + the library id where one is known.
async function normaliseStorageKeys(nodes: CanvasNode[]): Promise<{ nodes: CanvasNode[]; changed: boolean }> {
  const legacy = (k: unknown): k is string => typeof k === 'string' && !k.startsWith('file:') && k.includes(':');
  const lookup = async (k: string) => {
    try {
      const id = await fileIdForStorageKey(k);
      return id ? `file:${id}` : k;
    } catch {
      return k;
    }
  };
  let changed = false;
  const out: CanvasNode[] = [];
  for (const n of nodes) {
    const m = isDrawableNode(n) && n.metadata && typeof n.metadata === 'object' ? n.metadata : null;
    const refs = m && Array.isArray(m.refImageKeys) ? (m.refImageKeys as unknown[]) : null;
    if (!m || (!legacy(m.storageKey) && !refs?.some(legacy))) {
      out.push(n);
      continue;
    }
    const metadata = { ...m };
    if (legacy(m.storageKey)) metadata.storageKey = await lookup(m.storageKey);
    if (refs) metadata.refImageKeys = await Promise.all(refs.map((k) => (legacy(k) ? lookup(k) : k)));
    const same =
      metadata.storageKey === m.storageKey &&
      (!refs || refs.every((k, i) => k === (metadata.refImageKeys as unknown[])[i]));
    if (same) out.push(n);
    else {
      changed = true;
      out.push({ ...n, metadata });
    }
  }
  return { nodes: out, changed };
}

// The addresses the picture nodes drawn first show, at the copies they ask for: fetched while the
// editor is being built, loomhall makes those copies meanwhile. The window bounds the surface.
export function firstDrawnPictures(nodes: readonly CanvasNode[], viewport: Viewport, window: Size): string[] {
  const view = drawnRect(viewport, window);
  const zoom = zoomBand(viewport.k);
  const out: string[] = [];
  for (const n of nodes) {
    if (!isDrawableNode(n) || n.type !== NodeType.Image) continue;
    const url = mediaUrl(meta(n).content);
    const box = nodeBox(n);
    if (url && overlaps(box, view)) out.push(planePictureUrl(url, box.width, zoom));
  }
  return out;
}

function listedTitle(canvasId: string): string | undefined {
  const project = projectOfCanvas(useProjectsStore.getState().projects, canvasId);
  const title = project?.canvases?.find((c) => c.id === canvasId)?.title;
  return typeof title === 'string' && title ? title : undefined;
}

export function useCanvasDocument(ctl: EditorController, directorMode: boolean): void {
  const id = ctl.canvasId;
  const navigate = useNavigate();
  const { message } = AntApp.useApp();
  const hydrated = useCanvasStore((s) => s.hydrated);
  const loaded = useEditorState(ctl, (s) => s.loaded);
  const dragging = useEditorState(ctl, (s) => s.dragging);
  const nodes = useEditorState(ctl, (s) => s.nodes);
  const connections = useEditorState(ctl, (s) => s.connections);
  const chatSessions = useEditorState(ctl, (s) => s.chatSessions);
  const activeChatId = useEditorState(ctl, (s) => s.activeChatId);
  const backgroundMode = useEditorState(ctl, (s) => s.backgroundMode);
  const showImageInfo = useEditorState(ctl, (s) => s.showImageInfo);
  const viewport = useRestedView(ctl);
  const skipFirstAutosave = useRef(false);
  const savedViewport = useRef<Viewport | null>(null);

  // Opening: after the store is hydrated, take the document (or fetch it) and apply it.
  const navigateRef = useRef(navigate);
  navigateRef.current = navigate;
  useEffect(() => {
    if (!hydrated) return;
    let live = true;
    const open = async () => {
      ctl.set('loaded', false);
      dropPendingCanvasUpdates(id);
      const store = useCanvasStore.getState();
      let doc: CanvasDocument | null = store.openProject(id);
      if (!doc) {
        doc = await store.ensureCanvas(id, listedTitle(id));
        if (!live) return;
        if (!doc) {
          void message.error(CANVAS_NOT_FOUND);
          void navigateRef.current('/', { replace: true });
          return;
        }
      }
      const opened = openDocument(doc).doc;
      const keep = (n: CanvasNode) => isNodeRunning(id, n.id) || !!n.metadata?.model3dTaskId;
      let list = opened.nodes.map((n) => (isDrawableNode(n) ? resetInterruptedGeneration([n], keep)[0] : n));
      list = (await normaliseStorageKeys(list)).nodes;
      const sessions = Array.isArray(opened.chatSessions) ? opened.chatSessions : [];
      const drawable = list.filter(isDrawableNode);
      const [hydratedNodes, hydratedSessions] = await Promise.all([
        hydrateCanvasImages(drawable, currentProjectId).catch(() => drawable),
        hydrateAssistantImages(sessions, currentProjectId).catch(() => sessions),
      ]);
      if (!live) return;
      const byOld = new Map(drawable.map((n, i) => [n, hydratedNodes[i] ?? n]));
      list = list.map((n) => byOld.get(n) ?? n);
      fetchAhead(firstDrawnPictures(list, opened.viewport, { width: window.innerWidth, height: window.innerHeight }));
      const applied: Snapshot = {
        nodes: list,
        connections: opened.connections,
        chatSessions: hydratedSessions,
        activeChatId: typeof opened.activeChatId === 'string' ? opened.activeChatId : null,
        backgroundMode: BACKGROUNDS.has(opened.backgroundMode) ? opened.backgroundMode : 'dots',
        showImageInfo: opened.showImageInfo === true,
      };
      ctl.open(applied, opened.viewport);
      savedViewport.current = opened.viewport;
      skipFirstAutosave.current = true;
      ctl.set('loaded', true);
      // Only what opening itself changed is written (renamed repeats, reset runs, file keys,
      // uploaded inline images), so merely opening a canvas stores no new version.
      const patch: Partial<CanvasDocument> = {};
      if (!sameValue(applied.nodes, Array.isArray(doc.nodes) ? doc.nodes : [])) patch.nodes = applied.nodes;
      if (!sameValue(applied.chatSessions, sessions)) patch.chatSessions = applied.chatSessions;
      if (Object.keys(patch).length) useCanvasStore.getState().updateProject(id, patch);
    };
    open().catch((err) => {
      console.error(err);
      if (!live) return;
      void message.error(CANVAS_NOT_FOUND);
      void navigateRef.current('/', { replace: true });
    });
    return () => {
      live = false;
    };
  }, [hydrated, id, ctl, message]);

  // While loaded, late results for this canvas reach the working copy.
  useEffect(() => {
    if (!loaded) return;
    return registerLiveCanvas(id, { nodes: ctl.setNodes, connections: ctl.setConnections });
  }, [loaded, id, ctl]);

  // Project context: which project the open canvas belongs to.
  useEffect(() => {
    const ps = useProjectsStore.getState();
    const listed = projectOfCanvas(ps.projects, id);
    if (listed) ps.setCurrent({ projectId: listed.id, canvasId: id });
    let live = true;
    ps.resolveProjectForCanvas(id, projectIdOfCanvas(id))
      .then((p) => {
        if (!live || !p) return;
        useProjectsStore.getState().setCurrent({ projectId: p.id, canvasId: id });
        void useProjectsStore.getState().touchProject(p.id);
      })
      .catch(() => undefined);
    return () => {
      live = false;
      const s = useProjectsStore.getState();
      if (s.current?.canvasId === id) s.setCurrent(null);
    };
  }, [id]);

  // Autosave: every change goes to the store at once; the store debounces the save.
  useEffect(() => {
    if (!loaded || dragging) return;
    if (skipFirstAutosave.current) {
      skipFirstAutosave.current = false;
      return;
    }
    useCanvasStore.getState().updateProject(id, {
      nodes,
      connections,
      chatSessions,
      activeChatId,
      backgroundMode,
      showImageInfo,
      directorMode,
    });
  }, [
    loaded,
    dragging,
    id,
    nodes,
    connections,
    chatSessions,
    activeChatId,
    backgroundMode,
    showImageInfo,
    directorMode,
  ]);

  // A page hiding saves at once (the canvas library sends its last save then): what a field still
  // holds goes into the document first. Capture runs before the library's own listener.
  useEffect(() => {
    if (!loaded) return;
    const hide = () => {
      ctl.flushEdits();
      useCanvasStore.getState().updateProject(id, { ...ctl.snapshot() });
    };
    window.addEventListener('pagehide', hide, { capture: true });
    return () => window.removeEventListener('pagehide', hide, { capture: true });
  }, [loaded, id, ctl]);

  // The view is saved apart, once it has rested for 500 ms.
  useEffect(() => {
    // a view the editor has moved on from (the one before opening) is not saved
    if (!loaded || viewport !== ctl.get().viewport) return;
    const last = savedViewport.current;
    const v = viewport;
    if (last && last.x === v.x && last.y === v.y && last.k === v.k) return;
    savedViewport.current = v;
    useCanvasStore.getState().updateProject(id, { viewport: v });
  }, [loaded, id, ctl, viewport]);

  // History: a burst of changes settles into one step.
  useEffect(() => {
    if (!loaded || dragging) return;
    ctl.history.changed(() => ctl.mirror.current.snapshot);
  }, [loaded, dragging, ctl, nodes, connections, chatSessions, activeChatId, backgroundMode, showImageInfo]);

  // Config nodes follow a model configuration that no longer offers their model for their mode.
  const aiConfig = useAiConfigStore((s) => s.config);
  const seenConfig = useRef(aiConfig);
  useEffect(() => {
    if (seenConfig.current === aiConfig) return;
    seenConfig.current = aiConfig;
    if (!loaded) return;
    ctl.setNodes((list) => {
      let changed = false;
      const out = list.map((n) => {
        const m = n?.metadata;
        if (n?.type !== 'config' || !m?.generationMode) return n;
        const next = replacementModel(aiConfig, typeof m.model === 'string' ? m.model : '', m.generationMode);
        if (!next || next === m.model) return n;
        changed = true;
        return { ...n, metadata: { ...m, model: next } };
      });
      return changed ? out : list;
    });
  }, [aiConfig, loaded, ctl]);
}
