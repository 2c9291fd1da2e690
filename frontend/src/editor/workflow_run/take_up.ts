// Which background run an opened canvas follows again.
import type { RunRecord } from './write_back';

// Kept in the canvas document: the run it belongs to and the steps already written into it.
export interface BackgroundRunRecord {
  id: string;
  written: string[];
  done: boolean;
}

export function backgroundRunOf(v: unknown): BackgroundRunRecord | undefined {
  if (!v || typeof v !== 'object') return undefined;
  const r = v as Record<string, unknown>;
  if (typeof r.id !== 'string' || !r.id) return undefined;
  const written = Array.isArray(r.written) ? r.written.filter((s): s is string => typeof s === 'string') : [];
  return { id: r.id, written, done: r.done === true };
}

export interface TakeUpApi {
  get(id: string): Promise<RunRecord | null>;
  list(): Promise<RunRecord[]>;
}

export type TakeUp =
  { kind: 'none'; dropRecord: boolean } | { kind: 'follow'; run: RunRecord; written: string[]; dropRecord: boolean };

// The recorded run when it is not done (running or ended: what is missing is written), else
// the first running one. A recorded run loomhall no longer knows is dropped.
export async function chooseRun(record: BackgroundRunRecord | undefined, api: TakeUpApi): Promise<TakeUp> {
  let dropRecord = false;
  if (record && !record.done) {
    const run = await api.get(record.id);
    if (run) return { kind: 'follow', run, written: record.written, dropRecord };
    dropRecord = true;
  }
  const list = await api.list().catch(() => []);
  const running = list.find((r) => r && r.status === 'running');
  if (!running) return { kind: 'none', dropRecord };
  const written = record && record.id === running.id && !dropRecord ? record.written : [];
  return { kind: 'follow', run: running, written, dropRecord };
}
