// The editor's code, read on first use. The home page reads it once it has rested, so opening a
// canvas from it does not wait for the editor's code to arrive and compile.
export const loadEditorPage = () => import('../editor/CanvasEditorPage');
export const EDITOR_AHEAD_MS = 300;
