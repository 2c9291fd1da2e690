// The node views: one folder per built-in type, the frame around them and the layer of them.
export { NodeLayer, type NodeLayerProps } from './NodeLayer';
export { useFarDrawing } from './far';
export { NodeView, committedTitle, type NodeViewProps } from './NodeView';
export { NodeViewContext, type NodeViewHandlers, type TextEditorProps } from './view_context';
export { SafeMarkdown } from './SafeMarkdown';
export * from './texts';
export { clearLiveText, liveText, showLiveText } from './text/live_text';
