// Text that a node shows before its document holds it: an answer still streaming in. The view of
// that one node follows it; the document, and with it the rest of the canvas, takes the text only
// once it rests.
import { useCallback, useSyncExternalStore } from 'react';

const texts = new Map<string, string>();
const listeners = new Map<string, Set<() => void>>();

function tell(nodeId: string): void {
  for (const l of listeners.get(nodeId) ?? []) l();
}

export function showLiveText(nodeId: string, text: string): void {
  if (texts.get(nodeId) === text) return;
  texts.set(nodeId, text);
  tell(nodeId);
}

export function clearLiveText(nodeId: string): void {
  if (!texts.delete(nodeId)) return;
  tell(nodeId);
}

export function liveText(nodeId: string): string | undefined {
  return texts.get(nodeId);
}

function subscribe(nodeId: string, listener: () => void): () => void {
  let set = listeners.get(nodeId);
  if (!set) listeners.set(nodeId, (set = new Set()));
  set.add(listener);
  return () => {
    set.delete(listener);
    if (!set.size) listeners.delete(nodeId);
  };
}

// The node's live text, undefined when it has none; only this node's view renders when it moves.
export function useLiveText(nodeId: string): string | undefined {
  const sub = useCallback((l: () => void) => subscribe(nodeId, l), [nodeId]);
  const read = useCallback(() => texts.get(nodeId), [nodeId]);
  return useSyncExternalStore(sub, read, read);
}
