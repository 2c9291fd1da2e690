// The canvas document: typed nodes on an unbounded plane, directed connections, the view and a few
// canvas-wide settings. loomhall stores it as given; everything that gives it meaning lives here.

// The built-in node types; a node's `type` is an open string, as plugins add types of their own.
export const NodeType = {
  Image: 'image',
  Text: 'text',
  Config: 'config',
  Video: 'video',
  Audio: 'audio',
  Group: 'group',
  Merge: 'merge',
  Shot: 'shot',
  Character: 'character',
  Scene: 'scene',
  Prop: 'prop',
  Model3D: 'model3d',
} as const;
export type NodeType = (typeof NodeType)[keyof typeof NodeType];

export type NodeStatus = 'idle' | 'loading' | 'success' | 'error';
export type GenerationMode = 'image' | 'video' | 'audio' | 'text';
export type BackgroundMode = 'dots' | 'lines' | 'blank';

export interface Point {
  x: number;
  y: number;
}

export interface Viewport {
  x: number;
  y: number;
  k: number;
}

// Every field is optional and documents come from outside, so values are read defensively.
export interface NodeMetadata {
  status?: NodeStatus;
  errorDetails?: string;
  runState?: 'queued' | 'running' | 'error' | 'skipped';
  content?: string;
  storageKey?: string;
  mimeType?: string;
  bytes?: number;
  naturalWidth?: number;
  naturalHeight?: number;
  durationMs?: number;
  freeResize?: boolean;
  fontSize?: number;
  prompt?: string;
  generation?: { prompt?: string; paramsOverride?: Record<string, unknown> };
  composerContent?: string;
  generationMode?: GenerationMode;
  groupId?: string;
  [key: string]: unknown;
}

export interface CanvasNode {
  id: string;
  type: string;
  title: string;
  position: Point;
  width: number;
  height: number;
  metadata: NodeMetadata;
}

export interface Connection {
  id: string;
  fromNodeId: string;
  toNodeId: string;
}

export interface CanvasDocument {
  id: string;
  title: string;
  createdAt: string;
  updatedAt: string;
  nodes: CanvasNode[];
  connections: Connection[];
  viewport: Viewport;
  backgroundMode: BackgroundMode;
  showImageInfo: boolean;
  chatSessions: unknown[];
  activeChatId: string | null;
  directorMode?: boolean;
  generationDefaults?: Partial<Record<GenerationMode, Record<string, unknown>>>;
  [key: string]: unknown;
}

export type NodeResource = { kind: 'image' | 'video' | 'audio'; url: string } | { kind: 'text'; text: string };

export interface NodeTypeDefinition {
  type: string;
  title: string;
  icon?: unknown;
  // one line on what the type is for, shown where new nodes are chosen
  description?: string;
  defaultSize: { width: number; height: number };
  defaultMetadata: NodeMetadata;
  minimapColor?: string;
  keepAspectRatio?(node: CanvasNode): boolean;
  hasSourceHandle?: boolean;
  showInCreateMenu?: boolean;
  resource?(node: CanvasNode): NodeResource | undefined;
  autoOpenPanel?: boolean;
  Panel?: unknown;
  hidePanel?: boolean;
  useBuiltinPanel?: boolean;
  Content?: unknown;
  toolbar?: unknown;
  interactionToggle?: boolean;
  forceInteractive?(node: CanvasNode): boolean;
  transparentBackground?: boolean;
  onDoubleClick?: unknown;
}

export const DEFAULT_CANVAS_TITLE = '未命名画布';
export const MIN_ZOOM = 0.05;
export const MAX_ZOOM = 5;
