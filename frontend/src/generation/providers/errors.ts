// How failures of provider calls become the one message users see.
import { ApiError } from '../../api/client';
import { isRecord } from '../../util/read';

export const CANCELLED = '请求已取消';
export const DEFAULT_FALLBACK = '请求失败';

// A message that is already final: size checks, configuration gaps, fixed answer texts.
export class UserError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'GenerationError';
  }
}

// A provider answered with a failing status; `body` is its parsed JSON, else its text.
export class HttpError extends Error {
  constructor(
    readonly status: number,
    readonly body: unknown,
  ) {
    super(`HTTP ${status}`);
    this.name = 'HttpError';
  }
}

// The error a stopped call ends with; callers tell it by its name or its message.
export function cancelledError(): Error {
  const err = new Error(CANCELLED);
  err.name = 'AbortError';
  return err;
}

export function isAbort(err: unknown): boolean {
  if (!(err instanceof Error) && !(typeof err === 'object' && err !== null)) return false;
  const e = err as { name?: unknown; message?: unknown };
  return e.name === 'AbortError' || e.message === CANCELLED;
}

export function throwIfAborted(signal?: AbortSignal): void {
  if (signal?.aborted) throw cancelledError();
}

// Gives up on `work` when the signal fires: the caller ends at once with the cancellation, while
// the work itself runs on to its own end, and its outcome is dropped.
export function unlessAborted<T>(work: Promise<T>, signal?: AbortSignal): Promise<T> {
  if (!signal) return work;
  return new Promise<T>((resolve, reject) => {
    const stop = () => reject(cancelledError());
    if (signal.aborted) stop();
    else signal.addEventListener('abort', stop, { once: true });
    work.then(resolve, reject).finally(() => signal.removeEventListener('abort', stop));
  });
}

const MARKUP = /<[A-Za-z][\s\S]*>/;

export function htmlPageText(text: string): string {
  return `服务返回了 HTML 错误页面（${Array.from(text.trim()).slice(0, 80).join('')}...）`;
}

// The error text of any value a provider answered: texts, JSON texts, markup and objects.
export function errorTextOf(value: unknown, depth = 0): string {
  if (depth > 8) return '';
  if (typeof value === 'string') {
    const text = value.trim();
    if (!text) return '';
    try {
      const parsed: unknown = JSON.parse(text);
      if (typeof parsed === 'object' && parsed !== null) return errorTextOf(parsed, depth + 1);
      if (typeof parsed === 'string') return errorTextOf(parsed, depth + 1);
    } catch {
      /* plain text */
    }
    if (MARKUP.test(text)) return htmlPageText(text);
    return text;
  }
  if (Array.isArray(value)) {
    for (const el of value) {
      const t = errorTextOf(el, depth + 1);
      if (t) return t;
    }
    return '';
  }
  if (!isRecord(value)) return '';
  for (const key of ['msg', 'message']) {
    const t = errorTextOf(value[key], depth + 1);
    if (t) return t;
  }
  const e = value.error;
  const fromError = isRecord(e) ? errorTextOf(e.message, depth + 1) : errorTextOf(e, depth + 1);
  if (fromError) return fromError;
  return errorTextOf(value.detail, depth + 1);
}

export function statusText(status: number): string {
  if (status === 401 || status === 403) return '鉴权失败，请检查 API Key、套餐权限或模型权限';
  if (status === 429) return '请求被限流或额度不足，请稍后重试';
  if (status === 404) return '接口地址不存在（404），请检查 Base URL 和模型选择';
  if (status === 502) return '网关错误（502），接口服务暂时不可用，请稍后重试';
  if (status === 503) return '服务繁忙（503），请稍后重试';
  return `请求失败（HTTP ${status}），请检查 Base URL 和 API Key 是否正确`;
}

function httpParts(err: unknown): { status: number; body: unknown } | null {
  if (err instanceof HttpError) return { status: err.status, body: err.body };
  if (err instanceof ApiError) return { status: err.status, body: err.body ?? err.serverMessage };
  return null;
}

function plainMessage(err: unknown): string {
  if (err instanceof Error) return errorTextOf(err.message) || err.message;
  if (typeof err === 'string') return errorTextOf(err) || err;
  return '';
}

// The image and text roads' rules; `fallback` stands where there is no status.
export function errorMessage(err: unknown, fallback = DEFAULT_FALLBACK): string {
  if (err instanceof UserError) return err.message;
  if (isAbort(err)) return CANCELLED;
  const http = httpParts(err);
  if (http) return errorTextOf(http.body) || (http.status ? statusText(http.status) : fallback);
  return plainMessage(err) || fallback;
}

// The video roads' rules: statuses other than the key and rate ones name the fallback.
export function videoErrorMessage(err: unknown, fallback: string): string {
  if (err instanceof UserError) return err.message;
  if (isAbort(err)) return CANCELLED;
  const http = httpParts(err);
  if (http) {
    const t = errorTextOf(http.body);
    if (t) return t;
    if (http.status === 401 || http.status === 403 || http.status === 429) return statusText(http.status);
    return http.status ? `${fallback}（${http.status}）` : fallback;
  }
  return plainMessage(err) || fallback;
}

// The error a video road ends with: a stop stays a stop, the rest become their message.
export function videoFailure(err: unknown, fallback: string): Error {
  return isAbort(err) ? cancelledError() : new UserError(videoErrorMessage(err, fallback));
}

// A failing status of a streamed call, read as text.
export function streamFailureText(status: number, text: string): string {
  const body = text.trim();
  if (!body) return statusText(status);
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    return Array.from(body).slice(0, 300).join('');
  }
  return streamEventError(parsed) || statusText(status);
}

// The error text an event of a stream carries: `msg`, `error.message`, `response.error.message`.
export function streamEventError(v: unknown): string {
  if (!isRecord(v)) return '';
  if (typeof v.msg === 'string' && v.msg.trim()) return v.msg.trim();
  if (isRecord(v.error) && typeof v.error.message === 'string' && v.error.message.trim()) return v.error.message.trim();
  const r = v.response;
  if (isRecord(r) && isRecord(r.error) && typeof r.error.message === 'string' && r.error.message.trim())
    return r.error.message.trim();
  return '';
}

// Keys never show in a message: a provider that echoes one gets "***" in its place.
export function maskKey(text: string, key: string | undefined): string {
  const k = (key ?? '').trim();
  if (k.length < 4) return text;
  return text.split(k).join('***');
}

// The message a call ends with, as the error callers receive: cancellations keep their name.
export function finalError(err: unknown, key: string | undefined, message: (err: unknown) => string): Error {
  if (isAbort(err)) return cancelledError();
  return new UserError(maskKey(message(err), key));
}
