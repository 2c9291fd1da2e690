// What the canvas tools reach the page through, and what every tool group is handed.
import type { CanvasOp } from '../canvas/operations';
import type { CanvasContext, CanvasOpsResult } from '../stores/agent_panel_store';
import type { MediaKind } from './file_paths';
import type { HandlerResult, ToolDefinition } from './tool_result';
import type { ProjectLike } from './tool_rules';

export interface ImportedFile {
  storageKey: string;
  url: string;
  width?: number;
  height?: number;
}

export interface StoryboardResult {
  shots: number;
  characters: { name: string; nodeId: string }[];
  scenes: { name: string; nodeId: string }[];
}

export type StoryboardApply = (shots: unknown[], options: { aspect?: string; resolution?: string }) => StoryboardResult;

export interface AgentToolHost {
  projects: () => Promise<ProjectLike[]>;
  createProject: (spec: { type: string; title: string; episodes?: number }) => Promise<ProjectLike>;
  navigate: (path: string) => void;
  canvas: () => CanvasContext | null;
  storyboard: () => StoryboardApply | null;
  defaultImageCount: () => number;
  inboxRoots: () => Promise<string[]>;
  importFile: (file: { path: string; name: string; mime: string }, canvasId: string) => Promise<ImportedFile>;
  worksRoots: () => Promise<string[]>;
  exportFile: (
    item: { ref: string; kind: MediaKind; mime: string },
    dir: string,
    index: number,
  ) => Promise<{ path: string; bytes: number }>;
  look: (prompt: string, images: LookImage[]) => Promise<string>;
  newId: () => string;
  wait: (ms: number) => Promise<void>;
}

export interface LookImage {
  id: string;
  title: string;
  content: string;
  storageKey: string;
  mimeType: string;
}

export type JournalKind = 'edit' | 'generate' | 'storyboard';

// What undo needs to know about the canvas right after an edit.
export interface JournalRecord {
  canvasId: string;
  kind: JournalKind;
  after?: Map<string, string>;
  shape?: string;
}

export interface AgentTools {
  always: ToolDefinition[];
  canvas: ToolDefinition[];
  all: ToolDefinition[];
  journal: { current: JournalRecord | null };
}

export type ToolHandlers = Record<string, (args: Record<string, unknown>) => Promise<HandlerResult> | HandlerResult>;

// The host with the helpers every tool shares, built once per set of tools.
export interface ToolKit {
  host: AgentToolHost;
  journal: { current: JournalRecord | null };
  // the open canvas, or the error the agent is shown when there is none
  open: () => CanvasContext;
  fallbackCount: () => number;
  summaryOf: (c: CanvasContext) => Record<string, unknown>;
  // applies an edit and remembers what undo needs to check
  applyEdit: (context: CanvasContext, ops: CanvasOp[]) => CanvasOpsResult;
}
