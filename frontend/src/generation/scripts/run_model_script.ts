// Runs a model call script in its own sandboxed worker. The page carries out the script's
// requests, only to the channel's own origin, and ends the run on stop or after 30 minutes.
import { backendBase } from '../../host/backend_base';
import type { Capability } from '../model_config';
import type { PageToWorker, RunMessage, WorkerToPage } from './messages';
import {
  channelOnlyText,
  channelOrigin,
  decodeBody,
  headerRecord,
  allowedScriptUrl,
  readResponseData,
  requestHeaders,
  type WireReply,
  type WireRequest,
} from './script_http';
import { canceledError, createScriptTrust, kvTrustStore } from './script_trust';

export const SCRIPT_FAILED_PREFIX = '模型调用脚本执行失败：';
export const RUN_TIMEOUT_TEXT = '运行超时';
export const RUN_TIME_LIMIT_MS = 30 * 60 * 1000;
// Shown for a worker that could not start (the sandbox file missing or refused).
export const SANDBOX_FAILED_TEXT = '隔离环境无法启动';

export interface ScriptCallConfig {
  model: string;
  baseUrl: string;
  apiKey: string;
  systemPrompt?: string;
  reasoningEffort?: string;
}

export interface ScriptRunRequest {
  capability: Capability;
  script: string;
  config: ScriptCallConfig;
  prompt?: string;
  images?: string[];
  messages?: unknown[];
  params?: Record<string, unknown>;
  signal?: AbortSignal;
  onDelta?: (text: string) => void;
  // The model as the confirmation names it; the bare model name when not given.
  label?: string;
}

export interface WorkerLike {
  postMessage(msg: PageToWorker): void;
  terminate(): void;
  onmessage: ((e: MessageEvent<WorkerToPage>) => void) | null;
  onerror: ((e: ErrorEvent) => void) | null;
}

export interface ScriptRunnerDeps {
  createWorker(): WorkerLike;
  ensureConfirmed(script: string, info: { label: string; origin: string }, signal?: AbortSignal): Promise<void>;
  fetch(input: string, init: RequestInit): Promise<Response>;
  // Origins no script may reach even when a channel names them.
  forbiddenOrigins(): string[];
  timeLimitMs: number;
}

// The key never leaves a run inside a text: "***" stands in for it.
export function maskKey(text: string, apiKey: string): string {
  const key = apiKey.trim();
  return key ? text.split(key).join('***') : text;
}

function maskResult(value: unknown, apiKey: string): unknown {
  return typeof value === 'string' ? maskKey(value, apiKey) : value;
}

function scriptError(message: string, apiKey: string): Error {
  return new Error(SCRIPT_FAILED_PREFIX + maskKey(message, apiKey));
}

function originOf(url: string): string | null {
  try {
    return new URL(url).origin;
  } catch {
    return null;
  }
}

function isWorkerToPage(v: unknown): v is WorkerToPage {
  return !!v && typeof v === 'object' && typeof (v as { type?: unknown }).type === 'string';
}

export function createScriptRunner(deps: ScriptRunnerDeps) {
  // Carries out one request of the script when its address is on the channel's origin.
  async function perform(
    req: WireRequest,
    allowed: string | null,
    shown: string,
    apiKey: string,
    signal: AbortSignal,
  ): Promise<WireReply> {
    const url = req && typeof req.url === 'string' ? allowedScriptUrl(req.url, allowed, deps.forbiddenOrigins()) : null;
    if (!url) return { ok: false, message: channelOnlyText(shown) };
    let res: Response;
    try {
      res = await deps.fetch(url, {
        method: typeof req.method === 'string' ? req.method : 'GET',
        headers: requestHeaders({ ...req, headers: headerRecord(req.headers) }, apiKey),
        body: decodeBody(req.body ?? { kind: 'none' }),
        signal,
        credentials: 'omit',
        // A redirect could lead elsewhere: it is not followed.
        redirect: 'manual',
      });
    } catch (err) {
      return { ok: false, message: err instanceof Error ? err.message : String(err) };
    }
    if (res.type === 'opaqueredirect') return { ok: false, message: channelOnlyText(shown) };
    const responseType = typeof req.responseType === 'string' ? req.responseType : 'json';
    let data: unknown;
    try {
      data = await readResponseData(res, responseType);
    } catch (err) {
      return { ok: false, message: err instanceof Error ? err.message : String(err) };
    }
    const response = {
      status: res.status,
      statusText: res.statusText,
      headers: Object.fromEntries(res.headers.entries()),
      data,
    };
    if (res.status >= 200 && res.status < 300) return { ok: true, response };
    return { ok: false, message: `Request failed with status code ${res.status}`, response };
  }

  return async function runModelScript(run: ScriptRunRequest): Promise<unknown> {
    const { config, signal } = run;
    const apiKey = config.apiKey ?? '';
    if (signal?.aborted) throw canceledError();
    const allowed = channelOrigin(config.baseUrl);
    const shown = allowed ?? (config.baseUrl ?? '').trim();
    const script = (run.script ?? '').trim();
    await deps.ensureConfirmed(script, { label: run.label || config.model, origin: shown }, signal);
    if (signal?.aborted) throw canceledError();

    const message: RunMessage = {
      script,
      prompt: run.prompt ?? '',
      images: run.images ?? [],
      messages: run.messages ?? [],
      params: run.params ?? {},
      model: config.model,
      baseUrl: config.baseUrl,
      apiKey,
      systemPrompt: config.systemPrompt ?? '',
      reasoningEffort: config.reasoningEffort,
      streams: !!run.onDelta,
    };

    return await new Promise<unknown>((resolve, reject) => {
      const requests = new AbortController();
      const worker = deps.createWorker();
      let done = false;
      const finish = (fn: () => void) => {
        if (done) return;
        done = true;
        worker.terminate();
        requests.abort();
        clearTimeout(timer);
        signal?.removeEventListener('abort', onAbort);
        fn();
      };
      const onAbort = () => finish(() => reject(canceledError()));
      const timer = setTimeout(() => finish(() => reject(scriptError(RUN_TIMEOUT_TEXT, apiKey))), deps.timeLimitMs);
      signal?.addEventListener('abort', onAbort, { once: true });

      worker.onerror = (e) => {
        e.preventDefault?.();
        finish(() => reject(scriptError(e.message || SANDBOX_FAILED_TEXT, apiKey)));
      };
      worker.onmessage = (e) => {
        const msg: unknown = e.data;
        if (done || !isWorkerToPage(msg)) return;
        switch (msg.type) {
          case 'request':
            void perform(msg.request, allowed, shown, apiKey, requests.signal).then((reply) => {
              if (!done) worker.postMessage({ type: 'reply', id: msg.id, reply });
            });
            break;
          case 'delta':
            if (typeof msg.text === 'string') run.onDelta?.(maskKey(msg.text, apiKey));
            break;
          case 'done':
            finish(() => resolve(maskResult(msg.result, apiKey)));
            break;
          case 'fail':
            finish(() =>
              reject(
                msg.abort ? canceledError() : scriptError(typeof msg.message === 'string' ? msg.message : '', apiKey),
              ),
            );
            break;
        }
      };
      worker.postMessage({ type: 'run', run: message });
    });
  };
}

function forbiddenOrigins(): string[] {
  const out: string[] = [];
  const backend = originOf(backendBase());
  if (backend) out.push(backend);
  if (typeof location !== 'undefined' && location.origin && location.origin !== 'null') out.push(location.origin);
  return out;
}

export const runModelScript = createScriptRunner({
  // A classic worker: its own file under sandbox/, served with the sandbox's policy.
  createWorker: () => new Worker(new URL('./sandbox_worker.ts', import.meta.url), { name: 'model-script' }),
  ensureConfirmed: createScriptTrust({ store: kvTrustStore }),
  fetch: (input, init) => fetch(input, init),
  forbiddenOrigins,
  timeLimitMs: RUN_TIME_LIMIT_MS,
});
