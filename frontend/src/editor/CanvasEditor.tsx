// The editor of one canvas: opens the document, holds its working copy, autosaves it, keeps the
// undo history and the view, and mounts the surface with its controls.
import { App as AntApp, Modal } from 'antd';
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type MouseEvent as ReactMouseEvent,
  type SetStateAction,
} from 'react';
import { useNavigate } from 'react-router';
import { isDrawableNode, openDocument } from '../canvas/document';
import { useCanvasOps } from './use_canvas_ops';
import { sameValue } from '../canvas/equal';
import { nodeTypeDefinition } from '../canvas/node_types';
import type { BackgroundMode, CanvasDocument, CanvasNode, Connection, Point, Viewport } from '../canvas/types';
import { CanvasKitTheme, usePalette } from '../canvas/canvas_theme';
import { ConnectionLayer, ConnectionPreview, MovingConnections } from '../canvas/surface/Connections';
import { useSpaceHeld } from '../canvas/surface/space_key';
import { boxOf } from '../canvas/surface/surface_math';
import { promptDialog } from '../shell/dialog_service';
import { NodeType } from '../canvas/types';
import { connectByHand, createConnected, type Clipboard, type ConnectionDrag } from './actions/commands';
import { NodeContextMenu, type ContextMenuState } from './actions/NodeContextMenu';
import { contextMenuActions } from './actions/node_menu';
import type { ActionContext } from './actions/registry';
import { useEditorActions } from './actions/use_editor_actions';
import { createMediaActions } from './actions/media_actions';
import { createConfigRun } from './actions/config_run';
import { planWorkflow } from '../workflow';
import { NodeTools } from './toolbar/NodeTools';
import { PluginHostMount } from '../plugins/PluginHostMount';
import { requestEdit } from '../generation/providers/images';
import { storeVideoResult } from '../generation/providers';
import { mediaBlobFor } from '../storage/media';
import { saveBlobAs } from '../storage/save_blob';
import { useAssetStore } from '../stores/asset_store';
import { currentProjectId as projectIdNow } from '../storage/current_project';
import { marqueeBox } from './tools/marquee';
import { panelAutoPan, panelDrawnWidth, panelMaxHeight } from './tools/placement';
import { CreateMenu, MarqueeBox, NodeChooser, WorldBox } from './tools/ToolOverlays';
import { useSelectTool, type ToolView } from './tools/use_select_tool';
import { Minimap } from '../canvas/surface/Minimap';
import { Surface, type CanvasTool } from '../canvas/surface/Surface';
import { Toolbar } from '../canvas/surface/Toolbar';
import { AssistantPanel } from '../assistant/AssistantPanel';
import { ZoomControl } from '../canvas/surface/ZoomControl';
import { hydrateAssistantImages, hydrateCanvasImages, resetInterruptedGeneration } from '../canvas/generation_helpers';
import { isAiConfigReady, replacementModel } from '../generation/model_config';
import { useAiConfigStore } from '../generation/ai_config_store';
import { fileIdForStorageKey, probeImage, uploadImage, uploadMedia } from '../storage/media';
import { uploadModelFile } from '../canvas/nodes/model3d/upload';
import { mergeMetadata } from '../canvas/nodes/model3d/generation';
import { Model3DPoller } from '../canvas/nodes/model3d/Model3DPoller';
import type { ImportContext } from '../media/importer';
import { useMediaImport } from '../media/use_media_import';
import { markCleared, projectIdOfCanvas, useCanvasStore } from '../stores/canvas_store';
import {
  canvasFieldUpdater,
  dropPendingCanvasUpdates,
  isNodeRunning,
  markNodeRunning,
  registerLiveCanvas,
  unmarkNodeRunning,
} from '../stores/live_canvas';
import { projectOfCanvas, useProjectsStore } from '../stores/projects_store';
import { CodingDockPanel } from '../shell/CodingDockPanel';
import { EditHistory } from './edit_history';
import { drawnConnections, drawnNodes, drawnRect, hiddenBatchChildren, sameOrNext, type Size } from './geometry';
import { EditorContext, type EditorApi } from './editor_context';
import { LoadingShell } from './LoadingShell';
import { NodeLayer, useFarDrawing } from '../canvas/nodes';
import { createNodeRun } from './node_run';
import { configNodeDefaults, relatedTo, useNodeViewHandlers } from './node_view_wiring';
import { useSentImageSizes } from './sent_sizes';
import { NodePanelLayer, PANEL_WIDTH } from './panel/NodePanelLayer';
import { patchedNode } from './patch_node';
import { applyPlaceholderConnections, applyPlaceholderNodes, placeholdersForPatch } from '../canvas/nodes/config';
import { runProviders, settingsPatch, renderSettings } from './run_wiring';
import { RunningRegistry } from './running_registry';
import { FOCUS_MS, focusViewport, interpolateViewport, zoomAtCentre } from './view_helpers';
import { createShotRun } from '../storyboard/shot_run';
import { followLinks, renumberShots } from '../storyboard/layout';
import { useDirector } from '../storyboard/use_director';
import '../storyboard/storyboard.css';
import { EditorHeader } from './header/EditorHeader';
import { SidePanel } from '../side_panel/SidePanel';
import { useSidePanelStore } from '../side_panel/side_panel_store';
import { chromeInsets, fitInPlane, planeBox, planeCentre } from './visible_plane';
import { renderRunDialog, useWorkflowRun } from './workflow_run';
import './editor.css';

export const CANVAS_NOT_FOUND = '找不到该画布,可能已被删除或所在项目文件夹不可用';
export const CLEAR_TITLE = '清空画布？';
export const CLEAR_TEXT = '这会删除当前画布上的所有节点和连线。';
const VIEWPORT_SAVE_MS = 500;

// The unit of undo; the viewport is not part of it.
export interface Snapshot {
  nodes: CanvasNode[];
  connections: Connection[];
  chatSessions: unknown[];
  activeChatId: string | null;
  backgroundMode: BackgroundMode;
  showImageInfo: boolean;
}

const SNAPSHOT_KEYS = [
  'nodes',
  'connections',
  'chatSessions',
  'activeChatId',
  'backgroundMode',
  'showImageInfo',
] as const;
export const sameSnapshot = (a: Snapshot, b: Snapshot) => SNAPSHOT_KEYS.every((k) => a[k] === b[k]);

const BACKGROUNDS = new Set<unknown>(['dots', 'lines', 'blank']);
const DEFAULT_SIZE: Size = { width: 1200, height: 720 };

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

function listedTitle(canvasId: string): string | undefined {
  const project = projectOfCanvas(useProjectsStore.getState().projects, canvasId);
  const title = project?.canvases?.find((c) => c.id === canvasId)?.title;
  return typeof title === 'string' && title ? title : undefined;
}

export function CanvasEditor({ id }: { id: string }) {
  const navigate = useNavigate();
  const { message } = AntApp.useApp();
  const palette = usePalette();
  const hydrated = useCanvasStore((s) => s.hydrated);
  const generationDefaults = useCanvasStore((s) => s.projects.find((d) => d.id === id)?.generationDefaults);
  const projectType = useProjectsStore((s) => projectOfCanvas(s.projects, id)?.type);

  const [nodes, setNodesState] = useState<CanvasNode[]>([]);
  const [connections, setConnectionsState] = useState<Connection[]>([]);
  const [chatSessions, setChatSessions] = useState<unknown[]>([]);
  const [activeChatId, setActiveChatId] = useState<string | null>(null);
  const [backgroundMode, setBackgroundMode] = useState<BackgroundMode>('lines');
  const [showImageInfo, setShowImageInfo] = useState(false);
  const [viewport, setViewport] = useState<Viewport>({ x: 0, y: 0, k: 1 });
  const [surfaceSize, setSurfaceSize] = useState<Size>(DEFAULT_SIZE);
  const [selection, setSelection] = useState<ReadonlySet<string>>(() => new Set());
  const [selectedConnection, setSelectedConnection] = useState<string | null>(null);
  const [panelNode, setPanelNode] = useState<string | null>(null);
  const [runningNode, setRunningNode] = useState<string | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [, setLoadedId] = useState<string | null>(null);
  const [tool, setTool] = useState<CanvasTool>('select');
  const [minimapOn, setMinimapOn] = useState(false);
  const sidePanelWidth = useSidePanelStore((s) => (s.panelOpen ? s.width : 0));
  const insets = useMemo(() => chromeInsets({ sidePanelWidth, minimap: minimapOn }), [sidePanelWidth, minimapOn]);
  const plane = useMemo(() => planeBox(surfaceSize, insets), [surfaceSize, insets]);
  const [flags, setFlags] = useState({ canUndo: false, canRedo: false });
  const [clearOpen, setClearOpen] = useState(false);
  const [dragging, setDragging] = useState(false);
  const [contextMenu, setContextMenu] = useState<ContextMenuState | null>(null);
  const [createMenu, setCreateMenu] = useState<{ drag: ConnectionDrag; at: Point } | null>(null);
  const [chooserAt, setChooserAt] = useState<Point | null>(null);
  const clipboard = useRef<Clipboard | null>(null);
  const spaceHeld = useSpaceHeld();
  const hasShot = useMemo(() => nodes.some((n) => n?.type === 'shot'), [nodes]);
  const directorMode = projectType === 'drama' || hasShot;

  // Setters that outlive the page: once unmounted, writes go through the open-editor registry.
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const setNodes = useCallback(
    (v: SetStateAction<CanvasNode[]>) => (mounted.current ? setNodesState(v) : canvasFieldUpdater(id, 'nodes')(v)),
    [id],
  );
  const setConnections = useCallback(
    (v: SetStateAction<Connection[]>) =>
      mounted.current ? setConnectionsState(v) : canvasFieldUpdater(id, 'connections')(v),
    [id],
  );

  // Latest values for handlers that run outside rendering; refreshed before each paint.
  const snapshot: Snapshot = { nodes, connections, chatSessions, activeChatId, backgroundMode, showImageInfo };
  const mirror = useRef({
    snapshot,
    selection,
    viewport,
    surfaceSize,
    generationDefaults,
    clearOpen,
    minimapOn,
    insets,
  });
  const selectedIds = useMemo(() => [...selection], [selection]);
  const nodesMirror = useRef(nodes);
  const connectionsMirror = useRef(connections);
  const selectedMirror = useRef(selectedIds);
  const viewportMirror = useRef(viewport);
  const opsMirrors = useMemo(
    () => ({
      nodes: nodesMirror,
      connections: connectionsMirror,
      selectedNodeIds: selectedMirror,
      viewport: viewportMirror,
    }),
    [],
  );
  useLayoutEffect(() => {
    mirror.current = { snapshot, selection, viewport, surfaceSize, generationDefaults, clearOpen, minimapOn, insets };
    opsMirrors.nodes.current = nodes;
    opsMirrors.connections.current = connections;
    opsMirrors.selectedNodeIds.current = selectedIds;
    opsMirrors.viewport.current = viewport;
  });

  const history = useMemo(
    () => new EditHistory<Snapshot>((canUndo, canRedo) => setFlags({ canUndo, canRedo }), sameSnapshot),
    [],
  );
  useEffect(() => () => history.dispose(), [history]);

  const deselect = useCallback(() => {
    setSelection(new Set());
    setSelectedConnection(null);
    setPanelNode(null);
    setContextMenu(null);
    setCreateMenu(null);
    setChooserAt(null);
  }, []);

  const applySnapshot = useCallback(
    (s: Snapshot) => {
      setNodesState(s.nodes);
      setConnectionsState(s.connections);
      setChatSessions(s.chatSessions);
      setActiveChatId(s.activeChatId);
      setBackgroundMode(s.backgroundMode);
      setShowImageInfo(s.showImageInfo);
      deselect();
      setTimeout(() => history.applied(s), 0);
    },
    [history, deselect],
  );

  // Opening: after the store is hydrated, take the document (or fetch it) and apply it.
  const navigateRef = useRef(navigate);
  navigateRef.current = navigate;
  useEffect(() => {
    if (!hydrated) return;
    let live = true;
    const open = async () => {
      setLoaded(false);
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
        hydrateCanvasImages(drawable).catch(() => drawable),
        hydrateAssistantImages(sessions).catch(() => sessions),
      ]);
      if (!live) return;
      const byOld = new Map(drawable.map((n, i) => [n, hydratedNodes[i] ?? n]));
      list = list.map((n) => byOld.get(n) ?? n);
      const applied: Snapshot = {
        nodes: list,
        connections: opened.connections,
        chatSessions: hydratedSessions,
        activeChatId: typeof opened.activeChatId === 'string' ? opened.activeChatId : null,
        backgroundMode: BACKGROUNDS.has(opened.backgroundMode) ? opened.backgroundMode : 'dots',
        showImageInfo: opened.showImageInfo === true,
      };
      setNodesState(applied.nodes);
      setConnectionsState(applied.connections);
      setChatSessions(applied.chatSessions);
      setActiveChatId(applied.activeChatId);
      setBackgroundMode(applied.backgroundMode);
      setShowImageInfo(applied.showImageInfo);
      setViewport(opened.viewport);
      savedViewport.current = opened.viewport;
      history.reset(applied);
      skipFirstAutosave.current = true;
      setLoaded(true);
      setLoadedId(id);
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
  }, [hydrated, id, history, message]);

  // While loaded, late results for this canvas reach the working copy.
  useEffect(() => {
    if (!loaded) return;
    return registerLiveCanvas(id, { nodes: setNodes, connections: setConnections });
  }, [loaded, id, setNodes, setConnections]);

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
  const skipFirstAutosave = useRef(false);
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

  // The view is saved apart, once it has rested for 500 ms.
  const savedViewport = useRef<Viewport | null>(null);
  useEffect(() => {
    if (!loaded) return;
    const t = setTimeout(() => {
      const v = mirror.current.viewport;
      const last = savedViewport.current;
      if (last && last.x === v.x && last.y === v.y && last.k === v.k) return;
      savedViewport.current = v;
      useCanvasStore.getState().updateProject(id, { viewport: v });
    }, VIEWPORT_SAVE_MS);
    return () => clearTimeout(t);
  }, [loaded, id, viewport]);

  // History: a burst of changes settles into one step.
  useEffect(() => {
    if (!loaded || dragging) return;
    history.changed(() => mirror.current.snapshot);
  }, [loaded, dragging, history, nodes, connections, chatSessions, activeChatId, backgroundMode, showImageInfo]);

  const undo = useCallback(() => {
    const s = history.undo();
    if (s) applySnapshot(s);
  }, [history, applySnapshot]);
  const redo = useCallback(() => {
    const s = history.redo();
    if (s) applySnapshot(s);
  }, [history, applySnapshot]);

  // Config nodes follow a model configuration that no longer offers their model for their mode.
  const aiConfig = useAiConfigStore((s) => s.config);
  const seenConfig = useRef(aiConfig);
  useEffect(() => {
    if (seenConfig.current === aiConfig) return;
    seenConfig.current = aiConfig;
    if (!loaded) return;
    setNodes((list) => {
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
  }, [aiConfig, loaded, setNodes]);

  // Surface size from its element; empty measurements are ignored.
  const surfaceEl = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    const el = surfaceEl.current;
    if (!loaded || !el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => {
      const width = el.clientWidth;
      const height = el.clientHeight;
      if (width <= 0 || height <= 0) return;
      setSurfaceSize((s) => (s.width === width && s.height === height ? s : { width, height }));
    });
    ro.observe(el);
    return () => ro.disconnect();
  }, [loaded]);

  // View helpers.
  const focusAnim = useRef(0);
  useEffect(() => () => cancelAnimationFrame(focusAnim.current), []);
  const setZoom = useCallback((k: number) => {
    cancelAnimationFrame(focusAnim.current);
    setViewport(zoomAtCentre(mirror.current.viewport, k, mirror.current.surfaceSize));
  }, []);
  const drawable = useMemo(() => nodes.filter(isDrawableNode), [nodes]);
  const hidden = useMemo(() => hiddenBatchChildren(drawable), [drawable]);
  const drawableRef = useRef({ drawable, hidden });
  drawableRef.current = { drawable, hidden };
  const fit = useCallback(() => {
    cancelAnimationFrame(focusAnim.current);
    const { drawable: list, hidden: h } = drawableRef.current;
    setViewport(fitInPlane(list, mirror.current.surfaceSize, mirror.current.insets, h));
  }, []);
  const focusNode = useCallback((nodeId: string) => {
    const node = drawableRef.current.drawable.find((n) => n.id === nodeId);
    if (!node) return;
    setSelection(new Set([nodeId]));
    setSelectedConnection(null);
    cancelAnimationFrame(focusAnim.current);
    const from = mirror.current.viewport;
    const to = focusViewport(node, mirror.current.surfaceSize);
    const start = performance.now();
    const step = (now: number) => {
      const t = (now - start) / FOCUS_MS;
      setViewport(interpolateViewport(from, to, t));
      if (t < 1) focusAnim.current = requestAnimationFrame(step);
    };
    focusAnim.current = requestAnimationFrame(step);
  }, []);
  // An opened panel partly out of sight, or under a fixed control, pans the view just enough to
  // show it whole; measured two frames on, once the panel has its size.
  useEffect(() => {
    if (!panelNode) return;
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => {
        const surface = surfaceEl.current;
        const sel = CSS.escape(panelNode);
        const panel = surface?.querySelector(`[data-canvas-node-panel="${sel}"]`);
        const own = surface?.querySelector(`[data-node-id="${sel}"]`);
        if (!surface || !panel || !own) return;
        const box = (el: Element) => el.getBoundingClientRect();
        const shift = panelAutoPan(box(surface), box(own), box(panel), mirror.current.insets);
        if (shift) setViewport((v) => ({ ...v, x: v.x + shift.x, y: v.y + shift.y }));
      });
    });
    return () => cancelAnimationFrame(frame);
  }, [panelNode]);
  const screenToWorld = useCallback((clientX: number, clientY: number) => {
    const box = surfaceEl.current?.getBoundingClientRect();
    const v = mirror.current.viewport;
    return { x: (clientX - (box?.left ?? 0) - v.x) / v.k, y: (clientY - (box?.top ?? 0) - v.y) / v.k };
  }, []);
  const viewCentre = useCallback(() => {
    const el = surfaceEl.current;
    const size =
      el && el.clientWidth > 0 ? { width: el.clientWidth, height: el.clientHeight } : mirror.current.surfaceSize;
    // new content lands in the middle of what no fixed control covers
    return planeCentre(mirror.current.viewport, size, mirror.current.insets);
  }, []);

  // Generations in flight on this page.
  const registry = useMemo(
    () =>
      new RunningRegistry(
        { mark: (n) => markNodeRunning(id, n), unmark: (n) => unmarkNodeRunning(id, n) },
        (update) => setNodes(update),
        (nodeId) => setRunningNode((r) => (r === nodeId ? null : r)),
      ),
    [id, setNodes],
  );

  // Node generation runs; they write through the setters, so results land after the page is left.
  const releaseWaitsRef = useRef<(ids: string[]) => void>(() => undefined);
  const messageRef = useRef(message);
  messageRef.current = message;
  const run = useMemo(() => {
    const deps: Parameters<typeof createNodeRun>[0] = {
      nodes: () => nodesMirror.current,
      connections: () => connectionsMirror.current,
      setNodes: (update) => setNodes(update),
      setConnections: (update) => setConnections(update),
      select: (ids) => setSelection(new Set(ids)),
      clearSelectedConnection: () => setSelectedConnection(null),
      openPanel: (nodeId) => setPanelNode(nodeId),
      setRunningNode: (nodeId) => setRunningNode(nodeId),
      clearRunningNode: (nodeId) => setRunningNode((r) => (r === nodeId ? null : r)),
      registry,
      releaseWaits: (ids) => releaseWaitsRef.current(ids),
      messages: {
        info: (t) => void messageRef.current.info(t),
        warning: (t) => void messageRef.current.warning(t),
        error: (t) => void messageRef.current.error(t),
        success: (t) => void messageRef.current.success(t),
      },
      config: () => ({ ...useAiConfigStore.getState().config, channelMode: 'local' }),
      isReady: isAiConfigReady,
      openConfigDialog: (promptContinue) => useAiConfigStore.getState().openConfigDialog(promptContinue),
      generationDefaults: () => mirror.current.generationDefaults,
      providers: runProviders,
      uploadImage: (dataUrl) => uploadImage(dataUrl),
    };
    return createNodeRun({ ...deps, runShotVideo: createShotRun(deps) });
  }, [registry, setNodes, setConnections]);

  // the media actions' merge, made further down
  const mergeRef = useRef<(nodeId: string) => Promise<void>>(async () => undefined);
  const workflow = useWorkflowRun({
    canvasId: id,
    loaded,
    nodes: nodesMirror,
    connections: connectionsMirror,
    setNodes,
    setConnections,
    messages: {
      info: (t) => void messageRef.current.info(t),
      success: (t) => void messageRef.current.success(t),
      error: (t) => void messageRef.current.error(t),
    },
    releaseWaits: (ids) => releaseWaitsRef.current(ids),
    runNode: run.runNodeGeneration,
    mergeVideos: (nodeId) => mergeRef.current(nodeId),
  });

  // Batches from the agent tools, the assistant and plugins.
  const currentProjectId = useProjectsStore((s) => (s.current?.canvasId === id ? s.current.projectId : ''));
  const title = useCanvasStore((s) => s.projects.find((d) => d.id === id)?.title ?? '');
  const { releaseWaits } = useCanvasOps({
    // The agents' context names the open canvas, which is what open_canvas and undo compare.
    projectId: id,
    title,
    loaded,
    generationDefaults,
    workflowActive: workflow.running,
    state: { nodes, connections, selectedNodeIds: selectedIds, viewport },
    mirrors: opsMirrors,
    startGeneration: run.runNodeGeneration,
    setters: {
      setNodes,
      setConnections,
      setSelectedNodeIds: (ids) => setSelection(new Set(ids)),
      setViewport,
      clearSelectedConnection: () => setSelectedConnection(null),
      closeContextMenu: () => undefined,
    },
  });
  releaseWaitsRef.current = releaseWaits;

  const clearCanvas = useCallback(() => {
    setNodesState([]);
    setConnectionsState([]);
    setRunningNode(null);
    deselect();
    markCleared(id);
    setClearOpen(false);
  }, [id, deselect]);

  const configRun = useMemo(
    () =>
      createConfigRun({
        nodes: () => nodesMirror.current,
        connections: () => connectionsMirror.current,
        setNodes: (update) => setNodes(update),
        setConnections: (update) => setConnections(update),
        runNode: (nodeId, mode, prompt) => run.runNodeGeneration(nodeId, mode, prompt),
        settled: () => new Promise((resolve) => setNodes((list) => (resolve(list), list))),
        env: () => ({
          config: { ...useAiConfigStore.getState().config, channelMode: 'local' },
          generationDefaults: mirror.current.generationDefaults,
        }),
      }),
    [run, setNodes, setConnections],
  );
  const editTextRef = useRef<(nodeId: string) => void>(() => undefined);
  const closePluginPanel = useCallback(() => setPanelNode(null), []);
  const api: EditorApi = useMemo(
    () => ({
      canvasId: id,
      setNodes,
      setConnections,
      registry,
      screenToWorld,
      viewCentre,
      focusNode,
      setZoom,
      fitView: fit,
      mirror,
      setRunningNode,
      setPanelNode,
      openPanel: (nodeId) => {
        setSelection(new Set([nodeId]));
        setSelectedConnection(null);
        setPanelNode(nodeId);
      },
      setPrompt: (nodeId, prompt) =>
        setNodes((list) => list.map((n) => (n.id === nodeId ? { ...n, metadata: { ...n.metadata, prompt } } : n))),
      patchNode: (nodeId, patch) => {
        const config = useAiConfigStore.getState().config;
        setNodes((list) => list.map((n) => (n.id === nodeId ? patchedNode(n, patch, config) : n)));
        const change = placeholdersForPatch(nodesMirror.current, connectionsMirror.current, nodeId, patch);
        if (change) {
          setNodes((list) => applyPlaceholderNodes(list, change));
          setConnections((list) => applyPlaceholderConnections(list, change));
        }
      },
      runNode: (nodeId, mode, prompt) => void run.runNodeGeneration(nodeId, mode, prompt),
      runNodeThen: (nodeId, mode, prompt) => run.runNodeGeneration(nodeId, mode, prompt),
      retry: (nodeId) => {
        const node = nodesMirror.current.find((n) => n.id === nodeId);
        if (node) void run.retryNodeGeneration(node);
      },
      confirmStop: (nodeId) => void registry.confirmStop(nodeId),
      imageSettingsOpenChange: () => undefined,
      openNodeMenu: (nodeId, x, y) => setContextMenu({ type: 'node', x, y, nodeId }),
      editText: (nodeId) => editTextRef.current(nodeId),
      mergeVideos: (nodeId) => void mergeRef.current(nodeId),
      releaseWaits: (ids) => releaseWaitsRef.current(ids),
      runFromPlan: (nodeId) => {
        const plan = planWorkflow(nodesMirror.current, connectionsMirror.current);
        if (!plan.units.some((u) => u.nodeId === nodeId)) return false;
        void workflow.prepare(nodeId);
        return true;
      },
      runConfig: (nodeId) => void configRun.run(nodeId),
    }),
    [
      id,
      setNodes,
      setConnections,
      registry,
      screenToWorld,
      viewCentre,
      focusNode,
      setZoom,
      fit,
      run,
      workflow,
      configRun,
    ],
  );

  const nodeViews = useNodeViewHandlers(api, palette, dragging, drawable);
  const sentSizes = useSentImageSizes(drawable, generationDefaults);
  editTextRef.current = nodeViews.editText;
  const related = useMemo(
    () => relatedTo(nodeViews.hovered, selection, connections),
    [nodeViews.hovered, selection, connections],
  );
  // a folding batch keeps its children drawn while they move back under the root
  const drawHidden = useMemo(
    () => (nodeViews.collapsing.size ? hiddenBatchChildren(drawable, nodeViews.collapsing) : hidden),
    [drawable, hidden, nodeViews.collapsing],
  );
  useLayoutEffect(
    () => nodeViews.cards.publish({ nodes: drawable, connections, runningNode }),
    [nodeViews.cards, drawable, connections, runningNode],
  );

  const director = useDirector({
    canvasId: id,
    nodes: drawable,
    connections,
    nodesNow: () => nodesMirror.current,
    title: () => title,
    projectId: () => currentProjectId,
    panelNode,
    panelMaxHeight: panelMaxHeight(surfaceSize.height, insets, viewport.k),
    runningNode,
    palette,
    message,
    // an imported or an agent's storyboard: the view shows what came in
    append: (added, links) => {
      setNodes((list) => [...list, ...added]);
      setConnections((list) => [...list, ...links]);
      setSelection(new Set());
      setSelectedConnection(null);
      cancelAnimationFrame(focusAnim.current);
      setViewport(fitInPlane(added, mirror.current.surfaceSize, mirror.current.insets));
    },
    patchNode: api.patchNode,
    closePanel: () => setPanelNode(null),
    runShot: (nodeId) => api.runNode(nodeId, 'video', ''),
    stop: api.confirmStop,
    addNode: (type) => runAction('addNode', { type }),
    focusNode,
    deleteNodes: (ids) => runAction('deleteNodes', ids),
  });
  // Shot numbers, card images and shot casts follow once a drag or resize has ended.
  useEffect(() => {
    if (!loaded || dragging) return;
    setNodes((list) => followLinks(renumberShots(list), connections));
  }, [loaded, dragging, nodes, connections, setNodes]);
  const insertTarget = useMemo(
    () => ({ centre: viewCentre, add: (n: CanvasNode) => setNodes((list) => [...list, n]) }),
    [viewCentre, setNodes],
  );

  // The drawn set changes far less often than the view: keep the same list while it holds the
  // same nodes, so the node layer is not rendered again for a pan or zoom.
  const lastDrawn = useRef<{ list: CanvasNode[]; ids: Set<string> }>({ list: [], ids: new Set() });
  const drawn = useMemo(() => {
    const last = lastDrawn.current;
    const list = sameOrNext(last.list, drawnNodes(drawable, viewport, surfaceSize, drawHidden, last.ids));
    if (list !== last.list) lastDrawn.current = { list, ids: new Set(list.map((n) => n.id)) };
    return list;
  }, [drawable, viewport, surfaceSize, drawHidden]);
  const far = useFarDrawing(viewport.k);
  const onViewportChange = useCallback((v: Viewport) => {
    cancelAnimationFrame(focusAnim.current);
    setViewport(v);
  }, []);
  const onTool = useCallback(
    (t: CanvasTool) => {
      setTool(t);
      if (t === 'select') deselect();
    },
    [deselect],
  );
  const openClear = useCallback(() => setClearOpen(true), []);
  const toggleMinimap = useCallback(() => setMinimapOn((m) => !m), []);
  const byId = useMemo(() => new Map(drawable.map((n) => [n.id, n])), [drawable]);
  const lastConnections = useRef<{ list: Connection[]; kept: Set<Connection> }>({ list: [], kept: new Set() });
  const shownConnections = useMemo(() => {
    const last = lastConnections.current;
    const list = sameOrNext(
      last.list,
      drawnConnections(connections, byId, viewport, surfaceSize, drawHidden, last.kept),
    );
    if (list !== last.list) lastConnections.current = { list, kept: new Set(list) };
    return list;
  }, [connections, byId, viewport, surfaceSize, drawHidden]);
  const activeConnections = useMemo(
    () => (selectedConnection ? new Set([...related.connections, selectedConnection]) : related.connections),
    [selectedConnection, related.connections],
  );
  const selectConnection = useCallback((cid: string) => {
    setSelection(new Set());
    setSelectedConnection(cid);
  }, []);
  const colorOf = useCallback((type: string) => nodeTypeDefinition(type)?.minimapColor, []);

  // The select tool and the commands work on the drawable nodes; other records ride along.
  const editDrawable = useCallback(
    (u: (list: CanvasNode[]) => CanvasNode[]) =>
      setNodes((full) => {
        const rest = full.filter((n) => !isDrawableNode(n));
        if (!rest.length) return u(full);
        return [...u(full.filter(isDrawableNode)), ...rest];
      }),
    [setNodes],
  );
  const selectedConnectionRef = useRef(selectedConnection);
  selectedConnectionRef.current = selectedConnection;
  const selectNodes = useCallback((ids: Iterable<string>) => {
    const next = new Set(ids);
    mirror.current.selection = next;
    setSelection(next);
    setSelectedConnection(null);
    setContextMenu(null);
  }, []);
  const workflowRef = useRef(workflow);
  workflowRef.current = workflow;
  const actionCtx: ActionContext = useMemo(() => {
    const drawableNow = () => nodesMirror.current.filter(isDrawableNode);
    return {
      prepareRun: (fromNodeId) => void workflowRef.current.prepare(fromNodeId),
      nodes: drawableNow,
      connections: () => connectionsMirror.current,
      selection: () => mirror.current.selection,
      selectedConnection: () => selectedConnectionRef.current,
      hidden: () => hiddenBatchChildren(drawableNow()),
      viewCentre,
      clipboard,
      setNodes: (list) => {
        const rest = nodesMirror.current.filter((n) => !isDrawableNode(n));
        nodesMirror.current = [...list, ...rest];
        editDrawable(() => list);
      },
      setConnections: (list) => {
        connectionsMirror.current = list;
        setConnections(list);
      },
      select: selectNodes,
      openPanel: (nodeId) => setPanelNode(nodeId),
      closePanel: () => setPanelNode(null),
      escape: () => {
        mirror.current.selection = new Set();
        deselect();
      },
      forget: (removed) => {
        const keep = (v: string | null) => (v && removed.has(v) ? null : v);
        setPanelNode(keep);
        setRunningNode(keep);
        setContextMenu(null);
      },
      deleteConnection: (cid) => {
        connectionsMirror.current = connectionsMirror.current.filter((c) => c.id !== cid);
        setConnections(connectionsMirror.current);
        setSelectedConnection(null);
        setContextMenu(null);
      },
      undo,
      redo,
      prompt: (title, value, placeholder) => promptDialog(title, value, { placeholder }),
      retry: (nodeId) => api.retry(nodeId),
      pasteFromSystem: () => void pasteFromSystem.current(),
      configDefaults: () => configNodeDefaults(useAiConfigStore.getState().config),
    };
  }, [viewCentre, editDrawable, setConnections, selectNodes, deselect, undo, redo, api]);
  const runAction = useEditorActions(actionCtx, loaded);
  const importCtx: ImportContext = useMemo(
    () => ({
      nodes: () => actionCtx.nodes(),
      hidden: () => actionCtx.hidden(),
      setNodes: (list) => actionCtx.setNodes(list),
      select: (ids) => actionCtx.select(ids),
      openPanel: (nodeId) => actionCtx.openPanel(nodeId),
      closeMenus: () => setContextMenu(null),
      viewCentre,
      toast: {
        success: (t) => void messageRef.current.success(t),
        error: (t) => void messageRef.current.error(t),
        loading: (t) => messageRef.current.loading(t, 0),
      },
      store: { uploadImage, uploadMedia, uploadModel: uploadModelFile, probeImage },
    }),
    [actionCtx, viewCentre],
  );
  const warn = useCallback((t: string) => void messageRef.current.warning(t), []);
  const mediaImport = useMediaImport(importCtx, screenToWorld, warn);
  const pasteFromSystem = useRef(mediaImport.pasteFromSystem);
  pasteFromSystem.current = mediaImport.pasteFromSystem;
  const openUpload = useCallback(() => mediaImport.openFilePicker(), [mediaImport]);
  const patchModelNode = useCallback(
    (nodeId: string, patch: CanvasNode['metadata']) =>
      setNodes((list) => list.map((n) => (n.id === nodeId ? { ...n, metadata: mergeMetadata(n.metadata, patch) } : n))),
    [setNodes],
  );
  const openResource = useCallback(() => mediaImport.openResourcePicker(), [mediaImport]);

  // Media work started from the node toolbar and the image tools.
  const media = useMemo(
    () =>
      createMediaActions({
        nodes: () => nodesMirror.current.filter(isDrawableNode),
        connections: () => connectionsMirror.current,
        setNodes: (update) => editDrawable(update),
        setConnections: (update) => setConnections(update),
        select: selectNodes,
        openPanel: (nodeId) => setPanelNode(nodeId),
        closePanel: () => {
          setPanelNode(null);
          setSelectedConnection(null);
        },
        closeContextMenu: () => setContextMenu(null),
        setRunningNode,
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
        projectId: () => projectIdNow() ?? undefined,
        uploadImage: (input) => uploadImage(input),
        requestEdit: (config, prompt, references, mask, opts) => requestEdit(config, prompt, references, mask, opts),
        storeVideoResult: (r) => storeVideoResult(r),
        fileIdForStorageKey,
        mediaBlobFor,
        saveBlobAs,
        addAsset: (a) => useAssetStore.getState().addAsset(a as never),
        copyText: (t) => navigator.clipboard.writeText(t),
      }),
    [editDrawable, setConnections, selectNodes, registry],
  );
  mergeRef.current = media.merge;
  const [toolbarKeep, setToolbarKeep] = useState<string | null>(null);
  const toolbarId = toolbarKeep ?? (selection.size === 1 ? [...selection][0] : null);
  const toolbarNode = toolbarId ? drawable.find((n) => n.id === toolbarId) : undefined;
  const keepToolbar = useCallback(
    (nodeId: string | null) => setToolbarKeep(nodeId && mirror.current.selection.has(nodeId) ? nodeId : null),
    [],
  );

  const {
    view: toolView,
    onPointerDownCapture,
    tool: selectTool,
  } = useSelectTool(
    {
      nodes: () => drawableRef.current.drawable,
      viewport: () => mirror.current.viewport,
      selection: () => mirror.current.selection,
      hidden: () => drawableRef.current.hidden,
      toWorld: screenToWorld,
      setNodes: editDrawable,
      setSelection: selectNodes,
      setDragging,
      click: (nodeId) => {
        const node = drawableRef.current.drawable.find((n) => n.id === nodeId);
        if (!node || node.type === NodeType.Group) return;
        if (nodeTypeDefinition(node.type)?.hidePanel) setPanelNode((p) => (p === nodeId ? p : null));
        else setPanelNode(nodeId);
      },
      connect: (drag, targetId) => {
        const r = connectByHand(drag, targetId, drawableRef.current.drawable, connectionsMirror.current);
        setContextMenu(null);
        if (!r) return;
        if ('refused' in r) void message.warning(r.refused);
        else setConnections((list) => [...list, r.connection]);
      },
      openCreateMenu: (drag, at) => setCreateMenu({ drag, at }),
    },
    spaceHeld,
  );
  const onEmptyPress = useCallback(
    (e: { clientX: number; clientY: number; shiftKey: boolean; ctrlKey: boolean; metaKey: boolean }) => {
      setContextMenu(null);
      setChooserAt(null);
      setPanelNode(null);
      setCreateMenu(null);
      setSelectedConnection(null);
      selectTool.pressEmpty(e.clientX, e.clientY, e);
    },
    [selectTool],
  );
  const closeCreateMenu = useCallback(() => setCreateMenu(null), []);
  const chooseCreated = useCallback(
    (type: string) => {
      const menu = createMenu;
      if (!menu) return;
      const metadata = type === NodeType.Config ? actionCtx.configDefaults() : {};
      const r = createConnected(menu.drag, type, menu.at, drawableRef.current.drawable, metadata);
      if ('refused' in r) {
        void message.warning(r.refused);
        return;
      }
      editDrawable((list) => [...list, r.node]);
      setConnections((list) => [...list, r.connection]);
      selectNodes([r.node.id]);
      if (type !== NodeType.Text && type !== NodeType.Audio && type !== NodeType.Merge) setPanelNode(r.node.id);
      setCreateMenu(null);
    },
    [createMenu, actionCtx, editDrawable, setConnections, selectNodes, message],
  );
  const chooseNode = useCallback(
    (type: string) => {
      const at = chooserAt;
      setChooserAt(null);
      if (at) runAction('addNode', { type, point: at });
    },
    [chooserAt, runAction],
  );
  const closeChooser = useCallback(() => setChooserAt(null), []);
  const onEmptyDoubleClick = useCallback(
    (e: { clientX: number; clientY: number }) => {
      setContextMenu(null);
      setChooserAt(screenToWorld(e.clientX, e.clientY));
    },
    [screenToWorld],
  );
  const onAddNode = useCallback((type: string) => runAction('addNode', { type }), [runAction]);
  const onDeleteSelection = useCallback(() => runAction('deleteNodes', mirror.current.selection), [runAction]);
  const onContextMenu = useCallback((e: ReactMouseEvent) => {
    e.preventDefault();
    const el = e.target instanceof Element ? e.target.closest('[data-node-id]') : null;
    const nodeId = el?.getAttribute('data-node-id');
    setContextMenu(nodeId ? { type: 'node', x: e.clientX, y: e.clientY, nodeId } : null);
  }, []);
  const onConnectionMenu = useCallback((cid: string, e: ReactMouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    setSelection(new Set());
    setSelectedConnection(cid);
    setContextMenu({ type: 'connection', x: e.clientX, y: e.clientY, connectionId: cid });
  }, []);
  const closeContextMenu = useCallback(() => setContextMenu(null), []);
  const menuActions = contextMenu
    ? contextMenuActions(contextMenu, drawable, runAction, !!actionCtx.prepareRun)
    : undefined;

  // Handlers of the controls over the plane, kept stable so that the controls are not drawn again
  // on every frame of a gesture.
  const latestControls = useRef({ runAction, api, generate: nodeViews.handlers.generate, mediaImport });
  latestControls.current = { runAction, api, generate: nodeViews.handlers.generate, mediaImport };
  const nodeToolHandlers = useMemo(
    () => ({
      onDelete: (nodeId: string) => latestControls.current.runAction('deleteNodes', [nodeId]),
      onRetry: (nodeId: string) => latestControls.current.api.retry(nodeId),
      onTogglePanel: (nodeId: string) => setPanelNode((p) => (p === nodeId ? null : nodeId)),
      onOpenPanel: (nodeId: string) => latestControls.current.api.openPanel(nodeId),
      onGenerate: (nodeId: string) => latestControls.current.generate(nodeId),
      onUpload: (nodeId: string) => latestControls.current.mediaImport.openFilePicker({ nodeId }),
      onResource: (nodeId: string) => latestControls.current.mediaImport.openResourcePicker(nodeId),
      onPatch: (nodeId: string, change: (n: CanvasNode) => CanvasNode) =>
        editDrawable((list) => list.map((n) => (n.id === nodeId ? change(n) : n))),
    }),
    [editDrawable],
  );
  const runWorkflow = useCallback(() => void workflowRef.current.prepare(), []);
  const stopWorkflow = useCallback(() => workflowRef.current.stop(), []);
  const closeClear = useCallback(() => setClearOpen(false), []);
  const prepared = workflow.prepared;
  const runDialog = useMemo(
    () =>
      renderRunDialog({
        run: prepared,
        onCancel: () => workflowRef.current.cancel(),
        onInPage: () => void workflowRef.current.runInPage(),
        onBackground: () => void workflowRef.current.runInBackground(),
      }),
    [prepared],
  );

  // what a running drag carries: drawn apart from the rest meanwhile
  const carried = toolView.state.kind === 'dragging' ? toolView.state.moving : undefined;

  if (!loaded) return <LoadingShell />;

  return (
    <EditorContext.Provider value={api}>
      <PluginHostMount setNodes={setNodes} openPanel={api.openPanel} closePanel={closePluginPanel} />
      <div
        onPointerDownCapture={onPointerDownCapture}
        className="canvas-editor"
        style={{ ['--canvas-right-inset' as string]: `${insets.right}px` }}
        data-canvas-editor={id}
        data-panel-node={panelNode ?? undefined}
        data-selection-count={selection.size}
        data-running-node={runningNode ?? undefined}
      >
        <Surface
          viewport={viewport}
          backgroundMode={backgroundMode}
          tool={tool}
          surfaceRef={surfaceEl}
          onViewportChange={onViewportChange}
          onEmptyPress={onEmptyPress}
          onDeselect={deselect}
          onEmptyDoubleClick={onEmptyDoubleClick}
          onContextMenu={onContextMenu}
          onDrop={mediaImport.onDrop}
          overlay={
            <CanvasKitTheme>
              <Toolbar
                selectionCount={selection.size}
                tool={tool}
                canUndo={flags.canUndo}
                canRedo={flags.canRedo}
                backgroundMode={backgroundMode}
                showImageInfo={showImageInfo}
                directorMode={directorMode}
                onStoryboard={director.importOpen}
                onAddCard={onAddNode}
                onTool={onTool}
                onUndo={undo}
                onRedo={redo}
                onBackgroundMode={setBackgroundMode}
                onShowImageInfo={setShowImageInfo}
                onClear={openClear}
                onAddNode={onAddNode}
                onDelete={onDeleteSelection}
                onUpload={openUpload}
                onResource={openResource}
              />
              {minimapOn ? (
                <Minimap
                  nodes={drawable}
                  viewport={viewport}
                  surfaceSize={surfaceSize}
                  colorOf={colorOf}
                  onViewportChange={setViewport}
                />
              ) : null}
              <NodeTools
                node={toolbarNode}
                nodes={drawable}
                viewport={viewport}
                plane={plane}
                hidden={dragging || toolView.state.kind === 'resizing'}
                media={media}
                onKeep={keepToolbar}
                {...nodeToolHandlers}
              />
              <ZoomControl
                k={viewport.k}
                minimapOn={minimapOn}
                onToggleMinimap={toggleMinimap}
                onResetView={fit}
                onZoomTo={setZoom}
              />
              {/* within the surface, so a node's tool bar near the top rises over it */}
              <EditorHeader
                canvasId={id}
                directorMode={directorMode}
                running={workflow.running}
                onRun={runWorkflow}
                onStop={stopWorkflow}
                canUndo={flags.canUndo}
                canRedo={flags.canRedo}
                onUndo={undo}
                onRedo={redo}
                onImport={openUpload}
              />
            </CanvasKitTheme>
          }
        >
          <ConnectionLayer
            nodes={drawable}
            connections={shownConnections}
            active={activeConnections}
            moving={carried}
            onSelect={selectConnection}
            onContextMenu={onConnectionMenu}
          />
          {carried ? (
            <MovingConnections
              nodes={drawable}
              connections={shownConnections}
              moving={carried}
              active={activeConnections}
              view={drawnRect(viewport, surfaceSize)}
            />
          ) : null}
          <NodeLayer
            nodes={drawn}
            all={drawable}
            selection={selection}
            sweepBase={toolView.state.kind === 'marquee' ? toolView.state.base : undefined}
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
          />
          <NodePanelLayer
            node={panelNode ? drawable.find((n) => n.id === panelNode) : undefined}
            nodes={drawable}
            connections={connections}
            running={!!panelNode && runningNode === panelNode}
            palette={palette}
            toPatch={settingsPatch}
            renderSettings={renderSettings}
            width={panelDrawnWidth(PANEL_WIDTH, surfaceSize.width, insets, viewport.k)}
          />
          {director.panel}
          <ToolLayer view={toolView} nodes={drawable} k={viewport.k} />
        </Surface>
        {director.dialog}
        {director.library}
        {createMenu ? (
          <CreateMenu
            at={createMenu.at}
            viewport={viewport}
            plane={plane}
            onChoose={chooseCreated}
            onClose={closeCreateMenu}
          />
        ) : null}
        {chooserAt ? (
          <NodeChooser at={chooserAt} viewport={viewport} plane={plane} onChoose={chooseNode} onClose={closeChooser} />
        ) : null}
        {contextMenu && menuActions ? (
          <NodeContextMenu menu={contextMenu} onClose={closeContextMenu} {...menuActions} />
        ) : null}
        <ClearCanvasDialog open={clearOpen} onOk={clearCanvas} onCancel={closeClear} />
        {nodeViews.dialogs}
        {mediaImport.element}
        <Model3DPoller nodes={drawable} patch={patchModelNode} />
        <SidePanel nodes={drawable} selected={selection} focusNode={focusNode} target={insertTarget} />
        {runDialog}
        <CodingDockPanel />
        <AssistantPanel />
      </div>
    </EditorContext.Provider>
  );
}

// The marquee, the connection being drawn and the group a drag would drop into.
function ToolLayer({ view, nodes, k }: { view: ToolView; nodes: readonly CanvasNode[]; k: number }) {
  const s = view.state;
  if (s.kind === 'marquee') return <MarqueeBox box={marqueeBox(s.start, s.current)} k={k} />;
  if (s.kind === 'connecting') {
    const start = nodes.find((n) => n.id === s.nodeId);
    if (!start) return null;
    const over = s.over ? nodes.find((n) => n.id === s.over) : undefined;
    return <ConnectionPreview start={start} handle={s.handle} pointer={s.pointer} over={over} />;
  }
  if (s.kind === 'dragging' && view.dropGroup) {
    const g = nodes.find((n) => n.id === view.dropGroup);
    return g ? <WorldBox box={boxOf(g)} kind="drop-group" /> : null;
  }
  return null;
}

const ClearCanvasDialog = memo(function ClearCanvasDialog(p: {
  open: boolean;
  onOk: () => void;
  onCancel: () => void;
}) {
  return (
    <Modal
      open={p.open}
      title={CLEAR_TITLE}
      okText="清空"
      cancelText="取消"
      okButtonProps={{ danger: true, autoInsertSpace: false }}
      cancelButtonProps={{ autoInsertSpace: false }}
      onOk={p.onOk}
      onCancel={p.onCancel}
      centered
      width={420}
    >
      {CLEAR_TEXT}
    </Modal>
  );
});
