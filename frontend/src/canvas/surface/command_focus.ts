// After a pointer click on a command bar (a tool bar, the zoom control, a menu) the editor's keys
// act on the canvas again: the clicked control gives up the focus, which would otherwise keep the
// keys inside the bar. Keyboard use keeps its place, and a text field keeps its keys.
export function returnKeysToCanvas(e: { detail: number; currentTarget: EventTarget | null }): void {
  if (e.detail === 0) return;
  const bar = e.currentTarget;
  const el = document.activeElement;
  if (!(bar instanceof Element) || !(el instanceof HTMLElement) || !bar.contains(el)) return;
  if (el.matches('input, textarea, select, [contenteditable="true"]')) return;
  el.blur();
}
