// The background workflow runs as loomhall lists them (the 50 newest), for the run board. An
// answer to a question older than the answer shown is dropped.
import { create } from 'zustand';
import { api } from '../api/client';
import { isRecord, text } from '../util/read';

export interface RunStep {
  id: string;
  kind: string;
  nodeId: string;
}

export interface RunResult {
  id: string;
  nodeId: string;
  status: string;
  error: string;
}

export interface WorkflowRun {
  id: string;
  projectId: string;
  status: string;
  createdAt: string;
  steps: RunStep[];
  results: RunResult[];
}

export function runOf(raw: unknown): WorkflowRun | null {
  if (!isRecord(raw) || typeof raw.id !== 'string') return null;
  const list = (v: unknown) => (Array.isArray(v) ? v.filter(isRecord) : []);
  return {
    id: raw.id,
    projectId: text(raw.project_id),
    status: text(raw.status),
    createdAt: text(raw.created_at),
    steps: list(raw.steps).map((s) => ({ id: text(s.id), kind: text(s.kind), nodeId: text(s.node_id) })),
    results: list(raw.results).map((r) => ({
      id: text(r.id),
      nodeId: text(r.node_id),
      status: text(r.status),
      error: text(r.error),
    })),
  };
}

export interface RunBoardState {
  runs: WorkflowRun[] | null; // null until the first answer
  loaded: boolean; // the first request has ended, well or not
  refresh(): Promise<void>;
  stop(id: string): Promise<void>;
}

let asked = 0;
let shown = 0;

export const useRunBoardStore = create<RunBoardState>((set, get) => ({
  runs: null,
  loaded: false,

  async refresh() {
    const mine = ++asked;
    try {
      const list = await api.listWorkflowRuns();
      if (mine < shown) return;
      shown = mine;
      const runs = (Array.isArray(list) ? list : []).map(runOf).filter((r): r is WorkflowRun => r !== null);
      set({ runs, loaded: true });
    } catch {
      set({ loaded: true });
    }
  },

  // Resolves once loomhall accepted the stop; the list is read again after it.
  async stop(id) {
    await api.stopWorkflowRun(id);
    void get().refresh();
  },
}));
