// The open-editor registry, through which late results reach a canvas whether or not its editor
// is open, and the running set: per canvas, the nodes whose generation runs in this page.
import { sameValue } from '../canvas/equal';
import type { CanvasNode, Connection } from '../canvas/types';
import { useCanvasStore } from './canvas_store';

export type LiveField = 'nodes' | 'connections';
export type Update<T> = T | ((old: T) => T);
type FieldValue<F extends LiveField> = F extends 'nodes' ? CanvasNode[] : Connection[];

export interface LiveCanvasSetters {
  nodes(update: Update<CanvasNode[]>): void;
  connections(update: Update<Connection[]>): void;
}

interface Pending {
  field: LiveField;
  update: Update<unknown[]>;
}

const editors = new Map<string, LiveCanvasSetters>();
const pending = new Map<string, Pending[]>();

function applyUpdate<T>(update: Update<T>, old: T): T {
  return typeof update === 'function' ? (update as (o: T) => T)(old) : update;
}

export function canvasFieldUpdater<F extends LiveField>(
  canvasId: string,
  field: F,
): (update: Update<FieldValue<F>>) => void {
  return (update) => {
    const editor = editors.get(canvasId);
    if (editor) {
      (editor[field] as (u: Update<FieldValue<F>>) => void)(update);
      return;
    }
    const store = useCanvasStore.getState();
    const doc = store.openProject(canvasId);
    if (!doc) return;
    const old = (Array.isArray(doc[field]) ? doc[field] : []) as FieldValue<F>;
    const next = applyUpdate(update, old);
    if (sameValue(next, old)) return;
    store.updateProject(canvasId, { [field]: next });
    const list = pending.get(canvasId) ?? [];
    list.push({ field, update: update as Update<unknown[]> });
    pending.set(canvasId, list);
  };
}

export function registerLiveCanvas(canvasId: string, setters: LiveCanvasSetters): () => void {
  editors.set(canvasId, setters);
  const replay = pending.get(canvasId) ?? [];
  pending.delete(canvasId);
  for (const p of replay) (setters[p.field] as (u: Update<unknown[]>) => void)(p.update);
  return () => {
    if (editors.get(canvasId) === setters) editors.delete(canvasId);
  };
}

// The editor calls this before it reads the document, which already holds these updates.
export function dropPendingCanvasUpdates(canvasId: string): void {
  pending.delete(canvasId);
}

const running = new Map<string, Set<string>>();

export function markNodeRunning(canvasId: string, nodeId: string): void {
  const set = running.get(canvasId) ?? new Set<string>();
  set.add(nodeId);
  running.set(canvasId, set);
}

export function unmarkNodeRunning(canvasId: string, nodeId: string): void {
  const set = running.get(canvasId);
  if (!set) return;
  set.delete(nodeId);
  if (!set.size) running.delete(canvasId);
}

export function isNodeRunning(canvasId: string, nodeId: string): boolean {
  return running.get(canvasId)?.has(nodeId) ?? false;
}

export function runningNodeIds(canvasId: string): ReadonlySet<string> {
  return running.get(canvasId) ?? new Set<string>();
}
