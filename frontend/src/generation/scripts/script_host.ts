// What runs inside the sandboxed worker: builds the script's function from its text, hands it
// its parameters and helpers, and reports requests, partial text and the outcome to the page.
import { errorText } from '../../util/read';
import {
  encodeBody,
  headerRecord,
  resolveScriptUrl,
  withParams,
  type RequestStyle,
  type WireReply,
} from './script_http';
import type { PageToWorker, RunMessage, WorkerToPage } from './messages';

export const POLL_TIMEOUT_TEXT = '插件轮询超时，请检查调用脚本或稍后重试';
export const POLL_DEFAULTS = { intervalMs: 2500, timeoutMs: 300000 };

// Parameter names in the order the script receives them.
export const SCRIPT_PARAMS = [
  'prompt',
  'images',
  'messages',
  'params',
  'model',
  'baseUrl',
  'apiKey',
  'systemPrompt',
  'reasoningEffort',
  'http',
  'request',
  'poll',
  'sleep',
  'signal',
  'onDelta',
] as const;

type AsyncFn = (...args: unknown[]) => Promise<unknown>;
const AsyncFunction = (
  Object.getPrototypeOf(async function () {}) as { constructor: new (...args: string[]) => AsyncFn }
).constructor;

interface RequestOptions {
  headers?: unknown;
  params?: unknown;
  responseType?: unknown;
}

function abortError(): Error {
  return new DOMException('请求已取消', 'AbortError');
}

// Whatever else a script throws is written out as it stands.
const thrownText = (err: unknown): string => (err instanceof Error ? err.message : errorText(err) || String(err));

function isAbort(err: unknown): boolean {
  return !!err && typeof err === 'object' && (err as { name?: unknown }).name === 'AbortError';
}

// One script run per host; the host answers the page's messages through `onMessage`.
export function createScriptHost(post: (msg: WorkerToPage) => void) {
  const pending = new Map<number, (reply: WireReply) => void>();
  const controller = new AbortController();
  const signal = controller.signal;
  let nextId = 1;
  let started = false;

  function send(style: RequestStyle, method: string, url: string, options: RequestOptions, data: unknown) {
    const { body } = encodeBody(data);
    const headers = headerRecord(options.headers);
    const id = nextId++;
    const responseType = typeof options.responseType === 'string' ? options.responseType : 'json';
    return new Promise<unknown>((resolve, reject) => {
      pending.set(id, (reply) => {
        if (reply.ok) return resolve(reply.response.data);
        const err = Object.assign(new Error(reply.message), reply.response ? { response: reply.response } : {});
        if (reply.response) {
          err.name = 'HttpError';
          Object.assign(err, { status: reply.response.status });
        }
        reject(err);
      });
      post({
        type: 'request',
        id,
        request: { style, method, url: withParams(url, options.params), headers, body, responseType },
      });
    });
  }

  function sleep(ms: unknown): Promise<void> {
    return new Promise((resolve, reject) => {
      if (signal.aborted) return reject(abortError());
      const t = setTimeout(
        () => {
          signal.removeEventListener('abort', onAbort);
          resolve();
        },
        Math.max(0, Number(ms) || 0),
      );
      const onAbort = () => {
        clearTimeout(t);
        reject(abortError());
      };
      signal.addEventListener('abort', onAbort, { once: true });
    });
  }

  async function poll(
    fetchState: () => unknown,
    extract: (state: unknown) => unknown,
    options: { intervalMs?: number; timeoutMs?: number } = {},
  ): Promise<unknown> {
    const intervalMs = options.intervalMs ?? POLL_DEFAULTS.intervalMs;
    const timeoutMs = options.timeoutMs ?? POLL_DEFAULTS.timeoutMs;
    const start = Date.now();
    for (;;) {
      if (signal.aborted) throw abortError();
      const value = await extract(await fetchState());
      if (value !== undefined && value !== null && value !== false) return value;
      if (Date.now() - start >= timeoutMs) throw new Error(POLL_TIMEOUT_TEXT);
      await sleep(intervalMs);
    }
  }

  async function run(msg: RunMessage): Promise<void> {
    const resolve = (path: unknown) => resolveScriptUrl(msg.baseUrl, path);
    const http = {
      url: resolve,
      post: (path: unknown, body?: unknown, options: RequestOptions = {}) =>
        send('http', 'POST', resolve(path), options ?? {}, body),
      get: (path: unknown, options: RequestOptions = {}) =>
        send('http', 'GET', resolve(path), options ?? {}, undefined),
    };
    const request = (cfg: RequestOptions & { method?: unknown; url?: unknown; data?: unknown } = {}) =>
      send(
        'request',
        String(typeof cfg?.method === 'string' ? cfg.method : 'GET').toUpperCase(),
        resolve(cfg?.url ?? ''),
        cfg ?? {},
        cfg?.data,
      );
    const onDelta = msg.streams
      ? (text: unknown) => post({ type: 'delta', text: typeof text === 'string' ? text : String(text) })
      : undefined;
    try {
      const fn = new AsyncFunction(...SCRIPT_PARAMS, `'use strict';\n${msg.script}`);
      const result = await fn(
        msg.prompt ?? '',
        msg.images ?? [],
        msg.messages ?? [],
        msg.params ?? {},
        msg.model,
        msg.baseUrl,
        msg.apiKey,
        msg.systemPrompt ?? '',
        msg.reasoningEffort,
        http,
        request,
        poll,
        sleep,
        signal,
        onDelta,
      );
      post({ type: 'done', result });
    } catch (err) {
      post({ type: 'fail', message: thrownText(err), abort: isAbort(err) });
    }
  }

  return {
    onMessage(msg: PageToWorker): void {
      if (msg.type === 'run') {
        if (started) return;
        started = true;
        void run(msg.run);
      } else if (msg.type === 'reply') {
        const settle = pending.get(msg.id);
        pending.delete(msg.id);
        settle?.(msg.reply);
      } else if (msg.type === 'abort') {
        controller.abort();
      }
    },
  };
}
