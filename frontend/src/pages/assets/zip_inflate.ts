// Where zip entries are inflated: stored entries are slices of the file and cost nothing;
// deflated ones go to a worker when the page has workers, else are inflated here.
import { BadZip, inflateEntry, type Entry, type InflateAnswer, type InflateRequest } from '../../storage/zip';

export interface Inflater {
  inflate(file: Blob, entry: Entry, budget: { left: number }): Promise<Blob>;
  close(): void;
}

export const inPage: Inflater = { inflate: inflateEntry, close: () => undefined };

class WorkerBroken extends Error {}

export function offThread(): Inflater {
  if (typeof Worker !== 'function') return inPage;
  let worker: Worker | null = null;
  let broken = false;
  let next = 0;
  const waiting = new Map<number, { resolve(b: Blob): void; reject(e: Error): void }>();
  const fail = (err: Error) => {
    for (const w of waiting.values()) w.reject(err);
    waiting.clear();
  };
  const start = () => {
    const w = new Worker(new URL('./zip_worker.ts', import.meta.url), { type: 'module' });
    w.onmessage = (e: MessageEvent<InflateAnswer>) => {
      const a = e.data;
      const p = waiting.get(a.id);
      if (!p) return;
      waiting.delete(a.id);
      if ('bytes' in a) p.resolve(a.bytes);
      else p.reject(a.bad ? new BadZip(a.error) : new Error(a.error));
    };
    // A worker that cannot start or dies leaves the work to the page.
    w.onerror = (e) => {
      e.preventDefault();
      broken = true;
      fail(new WorkerBroken(e.message));
    };
    return w;
  };
  return {
    async inflate(file, entry, budget) {
      if (entry.method !== 8 || broken) return inflateEntry(file, entry, budget);
      if (entry.size > budget.left) throw new BadZip('over budget');
      worker ??= start();
      const id = ++next;
      try {
        const bytes = await new Promise<Blob>((resolve, reject) => {
          waiting.set(id, { resolve, reject });
          const request: InflateRequest = { id, file, entry, left: budget.left };
          worker!.postMessage(request);
        });
        budget.left -= entry.size;
        return bytes;
      } catch (err) {
        if (err instanceof WorkerBroken) return inflateEntry(file, entry, budget);
        throw err;
      }
    },
    close() {
      worker?.terminate();
      worker = null;
      fail(new Error('closed'));
    },
  };
}
