// Entry of the worker a model call script runs in. It is served from sandbox/ under a policy
// that allows code built from text and refuses every connection, so the script's requests can
// only go through the page, which checks them.
import { createScriptHost } from './script_host';
import type { PageToWorker, WorkerToPage } from './messages';

const SANDBOX_BROKEN_TEXT = '隔离环境无法建立';

interface WorkerScope {
  postMessage(msg: unknown): void;
  addEventListener(type: 'message', fn: (e: MessageEvent<PageToWorker>) => void): void;
}

// Storage and channels to other contexts of the origin, which the policy does not cover.
const HIDDEN = ['indexedDB', 'caches', 'BroadcastChannel'];
for (const name of HIDDEN) {
  for (let o: object | null = globalThis; o; o = Object.getPrototypeOf(o) as object | null) {
    if (Object.prototype.hasOwnProperty.call(o, name)) {
      try {
        delete (o as Record<string, unknown>)[name];
      } catch {
        /* not configurable: left as it is */
      }
    }
  }
}

const scope = globalThis as unknown as WorkerScope;
const host = createScriptHost((msg: WorkerToPage) => scope.postMessage(msg));
const sealed = HIDDEN.every((name) => !(name in globalThis));
scope.addEventListener('message', (e) => {
  // A scope that kept any of them runs nothing.
  if (!sealed && e.data.type === 'run') scope.postMessage({ type: 'fail', message: SANDBOX_BROKEN_TEXT, abort: false });
  else host.onMessage(e.data);
});
