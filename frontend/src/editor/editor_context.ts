// What the open editor offers the pieces mounted inside it (node views, menus, runs).
import { createContext, useContext, type Dispatch, type RefObject, type SetStateAction } from 'react';
import type { CanvasNode, Connection, GenerationMode, NodeMetadata, Point, Viewport } from '../canvas/types';
import type { RunningRegistry } from './running_registry';

export interface EditorMirror {
  snapshot: { nodes: CanvasNode[]; connections: Connection[] };
  selection: ReadonlySet<string>;
  viewport: Viewport;
  surfaceSize: { width: number; height: number };
  generationDefaults: unknown;
}

export interface EditorApi {
  canvasId: string;
  setNodes: Dispatch<SetStateAction<CanvasNode[]>>;
  setConnections: Dispatch<SetStateAction<Connection[]>>;
  registry: RunningRegistry;
  screenToWorld(clientX: number, clientY: number): Point;
  viewCentre(): Point;
  focusNode(nodeId: string): void;
  setZoom(k: number): void;
  fitView(): void;
  mirror: RefObject<EditorMirror>;
  setRunningNode: Dispatch<SetStateAction<string | null>>;
  setPanelNode: Dispatch<SetStateAction<string | null>>;
  // selects the node alone and opens its panel
  openPanel: (nodeId: string) => void;
  setPrompt: (nodeId: string, prompt: string) => void;
  patchNode: (nodeId: string, patch: NodeMetadata) => void;
  runNode: (nodeId: string, mode: GenerationMode, prompt: string) => void;
  // the same run, settled when it has ended
  runNodeThen: (nodeId: string, mode: GenerationMode, prompt: string) => Promise<void>;
  retry: (nodeId: string) => void;
  confirmStop: (nodeId: string) => void;
  imageSettingsOpenChange: (open: boolean) => void;
  // a text node edited in place, with its panel open
  editText: (nodeId: string) => void;
  // the node's context menu at a client point
  openNodeMenu: (nodeId: string, clientX: number, clientY: number) => void;
  // joins a node's merge list into one video; absent until the editor can merge
  mergeVideos?: (nodeId: string) => void;
  // lets go of the agents waiting on these nodes
  releaseWaits?: (nodeIds: string[]) => void;
  // prepares a workflow run from the node when the canvas's plan holds it; false otherwise
  runFromPlan?: (nodeId: string) => boolean;
  // a config card's run, its new pictures moved into its placeholders
  runConfig?: (nodeId: string) => void;
  // a field's typed text not yet in the document: the editor writes it before an undo, a run or
  // the page hiding; gives the release
  holdEdit?: (flush: () => void) => () => void;
}

export const EditorContext = createContext<EditorApi | null>(null);

export function useEditor(): EditorApi {
  const api = useContext(EditorContext);
  if (!api) throw new Error('useEditor outside the canvas editor');
  return api;
}
