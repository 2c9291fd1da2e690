// What the agent tools and the canvas assistant see of the page: the open canvas's context,
// published by its editor, and the assistant panel's open state.
import { create } from 'zustand';
import type { CanvasOp, CanvasOpsState } from '../canvas/operations';
import type { CanvasNode, Connection, CanvasDocument, Viewport } from '../canvas/types';

export interface CanvasSnapshot {
  // The open canvas's id (documents are "projects" in canvas_store's words).
  projectId: string;
  title: string;
  nodes: CanvasNode[];
  connections: Connection[];
  selectedNodeIds: string[];
  viewport: Viewport;
}

export type CanvasOpsResult = CanvasOpsState & { projectId: string; title: string };

export interface CanvasContext {
  snapshot: CanvasSnapshot;
  applyOps(ops: CanvasOp[]): CanvasOpsResult;
  undoOps(): CanvasOpsResult | null;
  canUndo: boolean;
  loaded: boolean;
  generationDefaults: CanvasDocument['generationDefaults'];
  waiting: Record<string, string[]>;
  generating: string[];
  workflowActive: boolean;
}

export interface AgentPanelState {
  canvasContext: CanvasContext | null;
  applyStoryboard: ((...args: never[]) => unknown) | null;
  panelOpen: boolean;
  panelMounted: boolean;
  panelClosing: boolean;
  connected: boolean;
  enabled: boolean;
  activity: string;
  openPanel(): void;
  closePanel(): void;
  togglePanel(): void;
}

const CLOSING_MS = 500;
let closingTimer: ReturnType<typeof setTimeout> | undefined;

export const useAgentPanelStore = create<AgentPanelState>((set, get) => ({
  canvasContext: null,
  applyStoryboard: null,
  panelOpen: false,
  panelMounted: true,
  panelClosing: false,
  connected: false,
  enabled: false,
  activity: '就绪',
  openPanel() {
    set({ panelOpen: true });
  },
  closePanel() {
    clearTimeout(closingTimer);
    set({ panelOpen: false, panelClosing: true });
    closingTimer = setTimeout(() => set({ panelClosing: false }), CLOSING_MS);
  },
  togglePanel() {
    if (get().panelOpen) get().closePanel();
    else get().openPanel();
  },
}));
