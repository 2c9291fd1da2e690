// What the editor gives every node view: handlers for what a view reports and the editor's
// renderers. The value is made once per editor, so a view renders only when its own inputs change.
import { createContext, useContext, type ComponentType, type ReactNode } from 'react';
import type { CanvasPalette } from '../canvas_theme';
import type { CanvasNode } from '../types';

export interface TextEditorProps {
  node: CanvasNode;
  value: string;
  onChange: (text: string) => void;
  onDone: () => void;
  style: React.CSSProperties;
}

export interface NodeViewHandlers {
  palette: () => CanvasPalette;
  hover: (nodeId: string, on: boolean) => void;
  contentChange: (nodeId: string, text: string) => void;
  openPanel: (nodeId: string) => void;
  titleChange: (nodeId: string, title: string) => void;
  toggleBatch: (nodeId: string) => void;
  setBatchPrimary: (nodeId: string) => void;
  retry: (nodeId: string) => void;
  generate: (nodeId: string) => void;
  viewImage: (nodeId: string) => void;
  contextMenu: (nodeId: string, e: React.MouseEvent) => void;
  // the editor's mention text area for in-place text editing
  TextEditor?: ComponentType<TextEditorProps>;
  // content of config and merge nodes, drawn by the editor when it has a renderer
  renderContent?: (node: CanvasNode) => ReactNode | undefined;
}

export const NodeViewContext = createContext<NodeViewHandlers | null>(null);

export function useNodeView(): NodeViewHandlers {
  const h = useContext(NodeViewContext);
  if (!h) throw new Error('node view outside its layer');
  return h;
}
