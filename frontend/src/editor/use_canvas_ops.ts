// Applies operation batches to the open editor, keeps the one-step undo of the last batch, starts
// generations (at once or when their upstream nodes have produced new content), and publishes
// the canvas context for the agent tools and the assistant.
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import { useAgentPanelStore, type CanvasContext, type CanvasOpsResult } from '../stores/agent_panel_store';
import type { Update } from '../stores/live_canvas';
import {
  afterIds,
  applyCanvasOps,
  generationRequest,
  isRunGeneration,
  resolveWaits,
  trimmedContent,
  type CanvasOp,
  type CanvasOpsState,
  type RunGenerationOp,
} from '../canvas/operations';
import {
  DEFAULT_CANVAS_TITLE,
  type CanvasDocument,
  type CanvasNode,
  type Connection,
  type GenerationMode,
  type Viewport,
} from '../canvas/types';

export type StartGeneration = (nodeId: string, mode: GenerationMode, prompt: string) => unknown;

export interface CanvasOpsSetters {
  setNodes(update: Update<CanvasNode[]>): void;
  setConnections(update: Update<Connection[]>): void;
  setSelectedNodeIds(ids: string[]): void;
  setViewport(viewport: Viewport): void;
  clearSelectedConnection(): void;
  closeContextMenu(): void;
}

export interface CanvasOpsMirrors {
  nodes: RefObject<CanvasNode[]>;
  connections: RefObject<Connection[]>;
  selectedNodeIds: RefObject<string[]>;
  viewport: RefObject<Viewport>;
}

export interface UseCanvasOpsOptions {
  projectId: string;
  title: string;
  loaded: boolean;
  generationDefaults: CanvasDocument['generationDefaults'];
  workflowActive: boolean;
  state: CanvasOpsState;
  mirrors: CanvasOpsMirrors;
  // The node generation run; without it run_generation does nothing.
  startGeneration?: StartGeneration;
  setters: CanvasOpsSetters;
  // nodes a batch added, once it is applied: the view shows them
  onAdded?: (nodes: CanvasNode[]) => void;
}

interface Wait {
  op: RunGenerationOp;
  baseline: Record<string, string>;
}

export function useCanvasOps(o: UseCanvasOpsOptions) {
  const latest = useRef(o);
  latest.current = o;
  const undoSnapshot = useRef<CanvasOpsState | null>(null);
  const waitsRef = useRef<Record<string, Wait>>({});
  const generatingRef = useRef<Set<string>>(new Set());
  const [waits, setWaits] = useState<Record<string, Wait>>({});
  const [generating, setGenerating] = useState<string[]>([]);
  const [canUndo, setCanUndo] = useState(false);

  const writeWaits = useCallback((next: Record<string, Wait>) => {
    waitsRef.current = next;
    setWaits(next);
  }, []);

  const writeGenerating = useCallback((next: Set<string>) => {
    generatingRef.current = next;
    setGenerating([...next]);
  }, []);

  const titled = useCallback((s: CanvasOpsState): CanvasOpsResult => {
    const { projectId, title } = latest.current;
    return { ...s, projectId, title: title || DEFAULT_CANVAS_TITLE };
  }, []);

  const current = useCallback((): CanvasOpsState => {
    const m = latest.current.mirrors;
    return {
      nodes: m.nodes.current ?? [],
      connections: m.connections.current ?? [],
      selectedNodeIds: m.selectedNodeIds.current ?? [],
      viewport: m.viewport.current ?? { x: 0, y: 0, k: 1 },
    };
  }, []);

  const write = useCallback((s: CanvasOpsState) => {
    const { mirrors, setters } = latest.current;
    mirrors.nodes.current = s.nodes;
    mirrors.connections.current = s.connections;
    mirrors.selectedNodeIds.current = s.selectedNodeIds;
    mirrors.viewport.current = s.viewport;
    setters.setNodes(s.nodes);
    setters.setConnections(s.connections);
    setters.setSelectedNodeIds(s.selectedNodeIds);
    setters.setViewport(s.viewport);
    setters.clearSelectedConnection();
    setters.closeContextMenu();
  }, []);

  const start = useCallback(
    (op: RunGenerationOp) => {
      const run = latest.current.startGeneration;
      if (!run) return;
      const node = latest.current.mirrors.nodes.current?.find((n) => n.id === op.nodeId);
      const { mode, prompt } = generationRequest(op, node);
      const settle = () => {
        const next = new Set(generatingRef.current);
        next.delete(op.nodeId);
        writeGenerating(next);
      };
      // The run writes its own status; its failure is not this hook's to report.
      Promise.resolve()
        .then(() => run(op.nodeId, mode, prompt))
        .then(settle, settle);
    },
    [writeGenerating],
  );

  const applyOps = useCallback(
    (ops: CanvasOp[]): CanvasOpsResult => {
      const typed = (Array.isArray(ops) ? ops : []).filter(
        (op) => op && typeof op === 'object' && typeof op.type === 'string',
      );
      const before = current();
      const canRun = !!latest.current.startGeneration;
      const picked: RunGenerationOp[] = [];
      const busy = new Set([...Object.keys(waitsRef.current), ...generatingRef.current]);
      for (const op of typed) {
        if (!canRun || !isRunGeneration(op) || busy.has(op.nodeId)) continue;
        picked.push(op);
        busy.add(op.nodeId);
      }
      const next = applyCanvasOps(before, typed);
      write(next);
      const had = new Set(before.nodes.map((n) => n.id));
      const added = next.nodes.filter((n) => !had.has(n.id));
      if (added.length) latest.current.onAdded?.(added);
      undoSnapshot.current = before;
      setCanUndo(true);

      const now: RunGenerationOp[] = [];
      const waitsNext = { ...waitsRef.current };
      for (const op of picked) {
        const after = afterIds(op);
        if (!after.length) {
          now.push(op);
          continue;
        }
        const baseline: Record<string, string> = {};
        for (const id of after) baseline[id] = trimmedContent(next.nodes.find((n) => n.id === id));
        waitsNext[op.nodeId] = { op, baseline };
      }
      if (now.length) {
        const gen = new Set(generatingRef.current);
        for (const op of now) gen.add(op.nodeId);
        writeGenerating(gen);
        queueMicrotask(() => now.forEach(start));
      }
      if (picked.length > now.length) writeWaits(waitsNext);
      return titled(next);
    },
    [current, start, titled, write, writeGenerating, writeWaits],
  );

  const undoOps = useCallback((): CanvasOpsResult | null => {
    const snap = undoSnapshot.current;
    if (!snap) return null;
    undoSnapshot.current = null;
    setCanUndo(false);
    write(snap);
    return titled(snap);
  }, [titled, write]);

  const releaseWaits = useCallback(
    (nodeIds: string[]) => {
      const drop = nodeIds.filter((id) => id in waitsRef.current);
      if (!drop.length) return;
      const next = { ...waitsRef.current };
      for (const id of drop) delete next[id];
      writeWaits(next);
    },
    [writeWaits],
  );

  // A canvas of another id starts with nothing waiting or running here.
  const lastProject = useRef(o.projectId);
  useEffect(() => {
    if (lastProject.current === o.projectId) return;
    lastProject.current = o.projectId;
    writeWaits({});
    writeGenerating(new Set());
  }, [o.projectId, writeWaits, writeGenerating]);

  const { nodes, connections } = o.state;
  useEffect(() => {
    const current = waitsRef.current;
    const ids = Object.keys(current);
    if (!ids.length) return;
    const waiting: Record<string, string[]> = {};
    const baseline: Record<string, Record<string, string>> = {};
    for (const id of ids) {
      waiting[id] = afterIds(current[id].op);
      baseline[id] = current[id].baseline;
    }
    const r = resolveWaits(waiting, baseline, nodes, connections, generatingRef.current, o.workflowActive);
    const next: Record<string, Wait> = {};
    for (const id of Object.keys(r.waiting)) next[id] = current[id];
    if (Object.keys(next).length !== ids.length) writeWaits(next);
    if (r.fail.length) {
      const reasons = new Map(r.fail.map((f) => [f.nodeId, f.reason]));
      latest.current.setters.setNodes((list) =>
        list.map((n) =>
          reasons.has(n.id)
            ? { ...n, metadata: { ...n.metadata, status: 'error', errorDetails: reasons.get(n.id) } }
            : n,
        ),
      );
    }
    if (r.start.length) {
      const gen = new Set(generatingRef.current);
      for (const id of r.start) gen.add(id);
      writeGenerating(gen);
      for (const id of r.start) start(current[id].op);
    }
  }, [waits, nodes, connections, generating, o.workflowActive, start, writeWaits, writeGenerating]);

  // The published context is read when a tool reads it: a batch applied a moment ago is there
  // before React has drawn it. It is published again as the editor changes, so the page's
  // readers follow.
  const liveContext = useCallback((): CanvasContext => {
    const waitingNow = () => {
      const out: Record<string, string[]> = {};
      for (const [id, w] of Object.entries(waitsRef.current)) out[id] = afterIds(w.op);
      return out;
    };
    return {
      get snapshot() {
        const { projectId, title } = latest.current;
        return { projectId, title: title || DEFAULT_CANVAS_TITLE, ...current() };
      },
      applyOps,
      undoOps,
      get canUndo() {
        return undoSnapshot.current !== null;
      },
      get loaded() {
        return latest.current.loaded;
      },
      get generationDefaults() {
        return latest.current.generationDefaults;
      },
      get waiting() {
        return waitingNow();
      },
      get generating() {
        return [...generatingRef.current];
      },
      get workflowActive() {
        return latest.current.workflowActive;
      },
    };
  }, [applyOps, undoOps, current]);
  const { projectId, title, loaded, generationDefaults, workflowActive } = o;
  const { selectedNodeIds, viewport } = o.state;
  useEffect(() => {
    // A fresh object each time, so selectors of the page see the change.
    useAgentPanelStore.setState({ canvasContext: liveContext() });
  }, [
    liveContext,
    projectId,
    title,
    nodes,
    connections,
    selectedNodeIds,
    viewport,
    canUndo,
    loaded,
    generationDefaults,
    waits,
    generating,
    workflowActive,
  ]);

  useEffect(() => () => useAgentPanelStore.setState({ canvasContext: null }), []);

  return { applyAgentOps: applyOps, undoAgentOps: undoOps, releaseWaits };
}
