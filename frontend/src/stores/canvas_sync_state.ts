// What the canvas library keeps beside its store: the JSON loomhall last accepted for each
// canvas, the wipe guard's answers and the save loop's flags. Shared by loading and saving.
import type { CanvasDocument } from '../canvas/types';
import { encodedOf, type EncodedDoc } from './canvas_encoding';

export const snapshots = new Map<string, EncodedDoc>(); // canvas id -> JSON as loomhall last accepted it
export const savedRef = new Map<string, CanvasDocument>(); // canvas id -> the object whose JSON that is
export const projectOf = new Map<string, string>(); // canvas id -> project id from the last list
export const forced = new Set<string>(); // canvases whose next save passes the wipe guard
export const asking = new Set<string>(); // canvases whose wipe question is open
export const declined = new Map<string, EncodedDoc>(); // canvas id -> JSON the user chose not to save
export const questions = new Map<string, Promise<void>>(); // canvas id -> its open wipe question
export const saveErrors = new Map<string, string>(); // canvas id -> why its last save failed

// Each start and stop opens a new session; work of an older one (a load or a save pass still
// under way) leaves no trace in the new one.
export const sync = {
  session: 0,
  active: false,
  savingEnabled: false,
  retryTimer: undefined as ReturnType<typeof setTimeout> | undefined,
  timer: undefined as ReturnType<typeof setTimeout> | undefined,
  running: null as Promise<void> | null,
  queued: false,
  failing: false,
  keepaliveNext: false,
  templatesWritten: null as CanvasDocument[] | null,
};

export function remember(doc: CanvasDocument): void {
  snapshots.set(doc.id, encodedOf(doc));
  savedRef.set(doc.id, doc);
}
