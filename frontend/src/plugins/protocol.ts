// The messages between the page and a plugin's frames. Both sides check every message: the
// frame's code is outside code, and the page is the only peer a frame listens to.
import { isRecord } from '../util/read';

export type FrameRole = 'meta' | 'node' | 'panel';

export interface NodeSnapshot {
  id: string;
  type: string;
  title?: string;
  position: { x: number; y: number };
  width: number;
  height: number;
  metadata: Record<string, unknown>;
}

export interface FrameView {
  theme: unknown;
  scale: number;
  isSelected: boolean;
}

// What the hidden frame learns of a node type: plain data only, the functions stay in the frame.
export interface NodeTypeSummary {
  type: string;
  title?: string;
  icon?: string;
  minimapColor?: string;
  defaultSize?: { width: number; height: number };
  defaultMetadata?: Record<string, unknown>;
  showInCreateMenu?: boolean;
  hasSourceHandle?: boolean;
  autoOpenPanel?: boolean;
  hidePanel?: boolean;
  useBuiltinPanel?: { mode?: string; writeBackToSelf?: boolean; promptPrefix?: string };
  interactionToggle?: boolean;
  transparentBackground?: boolean;
  hasContent: boolean;
  hasPanel: boolean;
  hasDoubleClick: boolean;
}

export interface PluginSummary {
  id: string;
  name?: string;
  version?: string;
  description?: string;
  nodes: NodeTypeSummary[];
}

export interface ToolbarItemSummary {
  id: string;
  title?: string;
  label?: string;
  icon?: string;
  active?: boolean;
}

export interface NodeEvaluation {
  nodeId: string;
  resource?: { kind: string; url?: string; text?: string };
  keepAspectRatio?: boolean;
  forceInteractive?: boolean;
  toolbar: ToolbarItemSummary[];
}

// Page -> frame.
export type ToFrame =
  | { t: 'init'; role: FrameRole; pluginId: string; source: string; node?: NodeSnapshot; view?: FrameView }
  | { t: 'node'; node: NodeSnapshot; view: FrameView }
  | { t: 'eval'; node: NodeSnapshot }
  | { t: 'toolbar'; node: NodeSnapshot; itemId: string }
  | { t: 'dblclick'; id: number; node: NodeSnapshot }
  | { t: 'reply'; id: number; ok: boolean; value: unknown }
  // the text so far of a streaming call
  | { t: 'delta'; id: number; text: string }
  | { t: 'event'; event: string; payload: unknown };

// The calls a frame may make; the page decides which node and which store they touch.
export const FRAME_CALLS = [
  'updateMetadata',
  'updateNode',
  'getNode',
  'getNodes',
  'getConnections',
  'getUpstream',
  'getDownstream',
  'applyOps',
  'openPanel',
  'closePanel',
  'storageGet',
  'storageSet',
  'storageRemove',
  'aiGenerateImage',
  'aiGenerateVideo',
  'aiGenerateText',
  'aiListModels',
  'aiDefaultModel',
] as const;
export type FrameCall = (typeof FRAME_CALLS)[number];

// Frame -> page.
export type FromFrame =
  | { t: 'ready' }
  | { t: 'loaded'; plugin: PluginSummary }
  | { t: 'failed'; message: string }
  | { t: 'evaluated'; result: NodeEvaluation }
  | { t: 'call'; id: number; op: FrameCall; nodeId?: string; args: unknown[] }
  // the frame's signal fired: the page cancels that call
  | { t: 'abort'; id: number }
  | { t: 'dblclicked'; id: number; handled: boolean }
  | { t: 'emit'; event: string; payload: unknown };

const str = (v: unknown): v is string => typeof v === 'string';

// The page's check of what a frame sent; anything else is dropped.
export function readFromFrame(data: unknown): FromFrame | null {
  if (!isRecord(data) || !str(data.t)) return null;
  switch (data.t) {
    case 'ready':
      return { t: 'ready' };
    case 'loaded':
      return isRecord(data.plugin) ? { t: 'loaded', plugin: data.plugin as unknown as PluginSummary } : null;
    case 'failed':
      return str(data.message) ? { t: 'failed', message: data.message } : null;
    case 'evaluated':
      return isRecord(data.result) && str(data.result.nodeId)
        ? { t: 'evaluated', result: data.result as unknown as NodeEvaluation }
        : null;
    case 'call': {
      const op = data.op;
      if (!Number.isInteger(data.id) || !str(op) || !(FRAME_CALLS as readonly string[]).includes(op)) return null;
      if (!Array.isArray(data.args) || (data.nodeId !== undefined && !str(data.nodeId))) return null;
      return { t: 'call', id: data.id as number, op: op as FrameCall, nodeId: data.nodeId, args: data.args };
    }
    case 'abort':
      return Number.isInteger(data.id) ? { t: 'abort', id: data.id as number } : null;
    case 'dblclicked':
      return Number.isInteger(data.id)
        ? { t: 'dblclicked', id: data.id as number, handled: data.handled === true }
        : null;
    case 'emit':
      return str(data.event) ? { t: 'emit', event: data.event, payload: data.payload } : null;
    default:
      return null;
  }
}
