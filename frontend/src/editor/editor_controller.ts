// The open editor as one object made per canvas: the working copy of the document, its undo
// history, the selection, the view, the running node and the open menus, with named operations.
// Components read the slices they draw through useEditorState.
import { useEffect, useRef, useState, type RefObject, type SetStateAction } from 'react';
import { createStore, type StoreApi } from 'zustand/vanilla';
import { isDrawableNode } from '../canvas/document';
import type { CanvasTool } from '../canvas/surface/Surface';
import type { BackgroundMode, CanvasDocument, CanvasNode, Connection, Point, Viewport } from '../canvas/types';
import type { CanvasOpsMirrors } from './use_canvas_ops';
import { markCleared } from '../stores/canvas_store';
import { canvasFieldUpdater } from '../stores/live_canvas';
import type { ConnectionDrag } from './actions/commands';
import type { ContextMenuState } from './actions/NodeContextMenu';
import { EditHistory } from './edit_history';
import type { EditorMirror } from './editor_context';
import { hiddenBatchChildren, type Size } from './geometry';
import { FOCUS_MS, focusViewport, interpolateViewport, zoomAtCentre } from './view_helpers';
import { fitInPlane, NO_INSETS, planeCentre, viewShowing, type Insets } from './visible_plane';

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

export interface EditorState extends Snapshot {
  loaded: boolean;
  viewport: Viewport;
  surfaceSize: Size;
  selection: ReadonlySet<string>;
  selectedConnection: string | null;
  panelNode: string | null;
  runningNode: string | null;
  // every node whose run is in flight (several may run at once)
  runningNodes: ReadonlySet<string>;
  tool: CanvasTool;
  minimapOn: boolean;
  canUndo: boolean;
  canRedo: boolean;
  // a drag or resize in progress: history and saving wait for its end
  dragging: boolean;
  clearOpen: boolean;
  contextMenu: ContextMenuState | null;
  createMenu: { drag: ConnectionDrag; at: Point } | null;
  chooserAt: Point | null;
  // the node whose tool bar stays while its own popup is open
  toolbarKeep: string | null;
}

// What handlers outside rendering read: the state as last drawn, refreshed before each paint.
export interface ViewMirror extends EditorMirror {
  snapshot: Snapshot;
  generationDefaults: CanvasDocument['generationDefaults'];
  clearOpen: boolean;
  minimapOn: boolean;
  insets: Insets;
}

const DEFAULT_SIZE: Size = { width: 1200, height: 720 };

const initialState = (): EditorState => ({
  nodes: [],
  connections: [],
  chatSessions: [],
  activeChatId: null,
  backgroundMode: 'lines',
  showImageInfo: false,
  loaded: false,
  viewport: { x: 0, y: 0, k: 1 },
  surfaceSize: DEFAULT_SIZE,
  selection: new Set(),
  selectedConnection: null,
  panelNode: null,
  runningNode: null,
  runningNodes: new Set(),
  tool: 'select',
  minimapOn: false,
  canUndo: false,
  canRedo: false,
  dragging: false,
  clearOpen: false,
  contextMenu: null,
  createMenu: null,
  chooserAt: null,
  toolbarKeep: null,
});

const resolve = <T>(v: SetStateAction<T>, prev: T): T => (typeof v === 'function' ? (v as (p: T) => T)(prev) : v);

export class EditorController {
  readonly store: StoreApi<EditorState> = createStore<EditorState>(initialState);
  readonly history = new EditHistory<Snapshot>(
    (canUndo, canRedo) => this.store.setState({ canUndo, canRedo }),
    sameSnapshot,
  );
  readonly mirror: RefObject<ViewMirror>;
  readonly opsMirrors: CanvasOpsMirrors;
  readonly surfaceEl: RefObject<HTMLDivElement | null> = { current: null };
  private mounted = true;
  // fields whose typed text has not reached the document yet
  private readonly heldEdits = new Set<() => void>();
  private focusAnim = 0;
  // pointers pressed on the surface and not yet let go: a pan, a drag, a marquee, a connection
  private pressed = new Set<number>();
  private readonly onPress = (e: PointerEvent) => {
    if (e.target instanceof Node && this.surfaceEl.current?.contains(e.target)) this.pressed.add(e.pointerId);
  };
  private readonly onRelease = (e: PointerEvent) => void this.pressed.delete(e.pointerId);
  private readonly onBlur = () => this.pressed.clear();
  private drawableCache: { nodes: CanvasNode[]; drawable: CanvasNode[]; hidden: Set<string> | null } = {
    nodes: [],
    drawable: [],
    hidden: null,
  };

  constructor(readonly canvasId: string) {
    const s = this.store.getState();
    this.mirror = {
      current: {
        snapshot: this.snapshot(),
        selection: s.selection,
        viewport: s.viewport,
        surfaceSize: s.surfaceSize,
        generationDefaults: undefined,
        clearOpen: false,
        minimapOn: false,
        insets: NO_INSETS,
      },
    };
    this.opsMirrors = {
      nodes: { current: [] },
      connections: { current: [] },
      selectedNodeIds: { current: [] },
      viewport: { current: s.viewport },
    };
    // the view moves without the editor drawing: handlers outside rendering read it from here
    this.store.subscribe((now, was) => {
      if (now.viewport === was.viewport) return;
      this.mirror.current.viewport = now.viewport;
      this.opsMirrors.viewport.current = now.viewport;
    });
  }

  get(): EditorState {
    return this.store.getState();
  }

  set<K extends keyof EditorState>(key: K, v: SetStateAction<EditorState[K]>): void {
    const prev = this.store.getState()[key];
    const next = resolve(v, prev);
    if (!Object.is(next, prev)) this.store.setState({ [key]: next } as Pick<EditorState, K>);
  }

  // While mounted the page; once left, writes go through the open-editor registry.
  mount(): () => void {
    this.mounted = true;
    window.addEventListener('pointerdown', this.onPress, true);
    window.addEventListener('pointerup', this.onRelease, true);
    window.addEventListener('pointercancel', this.onRelease, true);
    window.addEventListener('blur', this.onBlur);
    return () => {
      this.mounted = false;
      window.removeEventListener('pointerdown', this.onPress, true);
      window.removeEventListener('pointerup', this.onRelease, true);
      window.removeEventListener('pointercancel', this.onRelease, true);
      window.removeEventListener('blur', this.onBlur);
      this.pressed.clear();
    };
  }

  // The user is in the middle of a gesture on the plane: the view is theirs until it ends.
  inGesture(): boolean {
    return this.pressed.size > 0 || this.get().dragging;
  }

  dispose(): void {
    this.history.dispose();
    cancelAnimationFrame(this.focusAnim);
  }

  setNodes = (v: SetStateAction<CanvasNode[]>): void =>
    this.mounted ? this.set('nodes', v) : canvasFieldUpdater(this.canvasId, 'nodes')(v);

  setConnections = (v: SetStateAction<Connection[]>): void =>
    this.mounted ? this.set('connections', v) : canvasFieldUpdater(this.canvasId, 'connections')(v);

  // The select tool and the commands work on the drawable nodes; other records ride along.
  editDrawable = (u: (list: CanvasNode[]) => CanvasNode[]): void =>
    this.setNodes((full) => {
      const rest = full.filter((n) => !isDrawableNode(n));
      if (!rest.length) return u(full);
      return [...u(full.filter(isDrawableNode)), ...rest];
    });

  // The drawable nodes of a list and the batch children they hide, kept while the list holds.
  drawableOf(nodes: CanvasNode[]): CanvasNode[] {
    const c = this.drawableCache;
    if (c.nodes !== nodes) this.drawableCache = { nodes, drawable: nodes.filter(isDrawableNode), hidden: null };
    return this.drawableCache.drawable;
  }
  hiddenOf(nodes: CanvasNode[]): Set<string> {
    const drawable = this.drawableOf(nodes);
    this.drawableCache.hidden ??= hiddenBatchChildren(drawable);
    return this.drawableCache.hidden;
  }

  snapshot(): Snapshot {
    const s = this.store.getState();
    return {
      nodes: s.nodes,
      connections: s.connections,
      chatSessions: s.chatSessions,
      activeChatId: s.activeChatId,
      backgroundMode: s.backgroundMode,
      showImageInfo: s.showImageInfo,
    };
  }

  // A document opened: its state in place, the history starting from it.
  open(s: Snapshot, viewport: Viewport): void {
    this.store.setState({ ...s, viewport });
    this.history.reset(s);
  }

  // Undo and redo restore a step; the history counts edits again once it is in place.
  private restore(s: Snapshot): void {
    this.store.setState({ ...s });
    this.deselect();
    setTimeout(() => this.history.applied(s), 0);
  }
  holdEdit = (flush: () => void): (() => void) => {
    this.heldEdits.add(flush);
    return () => void this.heldEdits.delete(flush);
  };

  // What was typed and not yet written goes into the document now (before an undo, a run, or the
  // page hiding).
  flushEdits = (): void => {
    for (const flush of [...this.heldEdits]) flush();
  };

  // Written just now, before the view has drawn it: the history sees it as the latest step.
  private settleEdits(): void {
    if (!this.heldEdits.size) return;
    this.flushEdits();
    this.history.changed(() => this.snapshot());
  }

  undo = (): void => {
    this.settleEdits();
    const s = this.history.undo();
    if (s) this.restore(s);
  };
  redo = (): void => {
    this.settleEdits();
    const s = this.history.redo();
    if (s) this.restore(s);
  };

  deselect = (): void =>
    this.store.setState({
      selection: new Set(),
      selectedConnection: null,
      panelNode: null,
      contextMenu: null,
      createMenu: null,
      chooserAt: null,
    });

  // The nodes selected, nothing else: no connection, no menu.
  select = (ids: Iterable<string>): void => {
    const next = keptSelection(this.get().selection, ids);
    this.mirror.current.selection = next;
    this.store.setState({ selection: next, selectedConnection: null, contextMenu: null });
  };

  selectConnection = (cid: string): void => this.store.setState({ selection: new Set(), selectedConnection: cid });

  // Selects the node alone and opens its panel.
  openPanel = (nodeId: string): void =>
    this.store.setState({
      selection: keptSelection(this.get().selection, [nodeId]),
      selectedConnection: null,
      panelNode: nodeId,
    });

  // Leaves the running node unless another has taken its place.
  clearRunning = (nodeId: string): void => this.set('runningNode', (r) => (r === nodeId ? null : r));

  // Removed nodes no longer hold the panel, the running mark or a menu.
  forget = (removed: ReadonlySet<string>): void => {
    const keep = (v: string | null) => (v && removed.has(v) ? null : v);
    this.set('panelNode', keep);
    this.set('runningNode', keep);
    this.set('contextMenu', null);
  };

  clear = (): void => {
    this.store.setState({ nodes: [], connections: [], runningNode: null });
    this.deselect();
    markCleared(this.canvasId);
    this.set('clearOpen', false);
  };

  // The view moved by the user or a command: a running focus animation stops.
  moveView = (v: Viewport): void => {
    cancelAnimationFrame(this.focusAnim);
    this.set('viewport', v);
  };

  setZoom = (k: number): void => {
    const m = this.mirror.current;
    this.moveView(zoomAtCentre(m.viewport, k, m.surfaceSize));
  };

  fit = (): void => {
    const nodes = this.get().nodes;
    const m = this.mirror.current;
    this.moveView(fitInPlane(this.drawableOf(nodes), m.surfaceSize, m.insets, this.hiddenOf(nodes)));
  };

  // Shows nodes that came in from outside the user's hands (a script import, an agent's edit):
  // panned to, or fitted when they do not fit; not while the user is moving the view or nodes.
  showAdded = (nodes: readonly CanvasNode[]): void => {
    const shown = nodes.filter(isDrawableNode);
    if (!shown.length || this.inGesture()) return;
    const { viewport, surfaceSize } = this.get();
    const v = viewShowing(shown, viewport, surfaceSize, this.mirror.current.insets);
    if (v !== viewport) this.moveView(v);
  };

  focusNode = (nodeId: string): void => {
    const node = this.drawableOf(this.get().nodes).find((n) => n.id === nodeId);
    if (!node) return;
    this.store.setState({ selection: new Set([nodeId]), selectedConnection: null });
    cancelAnimationFrame(this.focusAnim);
    const from = this.mirror.current.viewport;
    const to = focusViewport(node, this.mirror.current.surfaceSize);
    const start = performance.now();
    const step = (now: number) => {
      const t = (now - start) / FOCUS_MS;
      this.set('viewport', interpolateViewport(from, to, t));
      if (t < 1) this.focusAnim = requestAnimationFrame(step);
    };
    this.focusAnim = requestAnimationFrame(step);
  };

  screenToWorld = (clientX: number, clientY: number): Point => {
    const box = this.surfaceEl.current?.getBoundingClientRect();
    const v = this.mirror.current.viewport;
    return { x: (clientX - (box?.left ?? 0) - v.x) / v.k, y: (clientY - (box?.top ?? 0) - v.y) / v.k };
  };

  // New content lands in the middle of what no fixed control covers.
  viewCentre = (): Point => {
    const el = this.surfaceEl.current;
    const m = this.mirror.current;
    const size = el && el.clientWidth > 0 ? { width: el.clientWidth, height: el.clientHeight } : m.surfaceSize;
    return planeCentre(m.viewport, size, m.insets);
  };
}

// The selection as it stands when the same nodes are chosen again: its readers render only for a
// change.
function keptSelection(current: ReadonlySet<string>, ids: Iterable<string>): Set<string> {
  const next = new Set(ids);
  if (next.size === current.size && [...next].every((id) => current.has(id))) return current as Set<string>;
  return next;
}

// The nodes shown as running: every node whose run is in flight, and the running node (a merge
// marks it without a run of the registry).
export function shownRunning(runningNode: string | null, runningNodes: ReadonlySet<string>): ReadonlySet<string> {
  if (!runningNode || runningNodes.has(runningNode)) return runningNodes;
  return new Set([...runningNodes, runningNode]);
}

const runningOf = (s: EditorState) => shownRunning(s.runningNode, s.runningNodes);

// The running marks reach only what shows them (the cards' feed, a panel's run button), never the
// editor: a run's start and end would otherwise render the whole canvas.
export function followRunning(ctl: EditorController, show: (running: ReadonlySet<string>) => void): () => void {
  show(runningOf(ctl.store.getState()));
  return ctl.store.subscribe((s, prev) => {
    if (s.runningNode !== prev.runningNode || s.runningNodes !== prev.runningNodes) show(runningOf(s));
  });
}

// Whether this node is shown as running.
export function useRunning(ctl: EditorController, nodeId: string | null | undefined): boolean {
  return useEditorState(ctl, (s) => !!nodeId && runningOf(s).has(nodeId));
}

// A slice of the editor's state for a component. Its changes reach React as ordinary state updates,
// so a viewport written from an animation frame is drawn in React's own task, batched with the
// rest of the frame's writes, as plain component state would be; a store hook's synchronous
// render would hold up each frame of a pan or a drag.
// A slice that stays the same asks React for nothing, so a component picking what a view change
// leaves alone is not rendered by it.
export function useEditorState<T>(ctl: EditorController, pick: (s: EditorState) => T): T {
  const [value, setValue] = useState(() => pick(ctl.store.getState()));
  const latest = useRef(pick);
  latest.current = pick;
  const shown = useRef(value);
  shown.current = value;
  useEffect(() => {
    const read = () => {
      const next = latest.current(ctl.store.getState());
      if (Object.is(next, shown.current)) return;
      shown.current = next;
      // slices are data, never functions, so the value can be set as it is
      setValue(next);
    };
    read();
    return ctl.store.subscribe(read);
  }, [ctl]);
  return value;
}

// how long the view stays still before what follows it at rest hears of it
export const RESTED_VIEW_MS = 500;

// The view once it has stayed still: what follows the view at rest (saving it, the agents'
// context) draws nothing on the frames that move it.
export function useRestedView(ctl: EditorController, ms = RESTED_VIEW_MS): Viewport {
  const [rested, setRested] = useState(() => ctl.get().viewport);
  useEffect(() => {
    let t = 0;
    const unsubscribe = ctl.store.subscribe((now, was) => {
      if (now.viewport === was.viewport) return;
      clearTimeout(t);
      t = window.setTimeout(() => setRested(ctl.get().viewport), ms);
    });
    setRested(ctl.get().viewport);
    return () => {
      unsubscribe();
      clearTimeout(t);
    };
  }, [ctl, ms]);
  return rested;
}
