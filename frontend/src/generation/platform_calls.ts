// Calls of the platform channel: loomhall owns the account, the catalogue and the generation
// records, so these go to it (with the session's bearer) instead of to a provider.
import { api, ApiError, fileIdFromUrl, rawFileUrl, replyMessage, unauthorizedFor } from '../api/client';
import { limitedListing, PollTimeout } from '../api/poll_listing';
import { bearerHeader } from '../api/session';
import { backendBase, isBackendUrl } from '../host/backend_base';
import { cancelledError } from './providers/errors';
import { LineSplitter, readTextChunks } from './providers/sse';
import { isRecord, text } from '../util/read';

export const PLATFORM_IMAGE_TIMEOUT = '平台图片生成超时';
export const PLATFORM_IMAGE_FAILED = '平台图片生成失败';
export const PLATFORM_IMAGE_MISSING = '找不到这次图片生成(可能已被删除或不属于当前账号)，请重新生成';
export const PLATFORM_VIDEO_FAILED = '平台视频生成失败';

// The image wait's rules; tests shorten them.
export const PLATFORM_IMAGE_WAIT = {
  intervalMs: 1500,
  limitMs: 360_000,
  // failed listings in a row that are still tolerated
  maxFailures: 40,
  // polls in a row that find neither the generation nor a card of it
  maxMisses: 14,
};

export const CHAT_MAX_TOKENS = 8192;

export interface Clock {
  now: () => number;
  // Resolves after `ms`; rejects with the cancellation when `signal` fires first.
  sleep: (ms: number, signal?: AbortSignal) => Promise<void>;
}

export const realClock: Clock = {
  now: () => Date.now(),
  sleep: (ms, signal) =>
    new Promise<void>((resolve, reject) => {
      if (signal?.aborted) return reject(cancelledError());
      const done = () => {
        signal?.removeEventListener('abort', stop);
        resolve();
      };
      const timer = setTimeout(done, ms);
      const stop = () => {
        clearTimeout(timer);
        reject(cancelledError());
      };
      signal?.addEventListener('abort', stop, { once: true });
    }),
};

type Json = Record<string, unknown>;

// The displayable URL of a media reference: file references show as their raw-file URL.
export function displayUrl(ref: string): string {
  return ref.startsWith('file:') ? rawFileUrl(ref.slice(5)) : ref;
}

function decodeDataUrl(ref: string): Blob {
  const comma = ref.indexOf(',');
  const head = comma < 0 ? ref.slice(5) : ref.slice(5, comma);
  const payload = comma < 0 ? '' : ref.slice(comma + 1);
  const base64 = /;base64$/i.test(head);
  const type = (base64 ? head.slice(0, -7) : head).split(';')[0] || 'image/png';
  if (base64) {
    const bin = atob(payload.replace(/\s+/g, ''));
    return new Blob([Uint8Array.from(bin, (c) => c.charCodeAt(0))], { type });
  }
  return new Blob([decodeURIComponent(payload)], { type });
}

export async function mediaRefToBlob(ref: string): Promise<Blob> {
  if (ref.startsWith('data:')) return decodeDataUrl(ref);
  const url = displayUrl(ref);
  const res = await fetch(url, { headers: isBackendUrl(url) ? bearerHeader() : {} });
  if (!res.ok) throw new Error(`读取资源失败: ${res.status}`);
  return res.blob();
}

export async function toFileRef(ref: string, projectId: string | null | undefined): Promise<string> {
  if (ref.startsWith('file:')) return ref;
  const id = isBackendUrl(ref) ? fileIdFromUrl(ref) : null;
  if (id) return `file:${id}`;
  const blob = await mediaRefToBlob(ref);
  const file = new File([blob], 'ref.png', { type: blob.type || 'image/png' });
  const record = await api.uploadFile(file, undefined, undefined, undefined, projectId || undefined);
  return `file:${record.id}`;
}

// The message of an error that no further poll can mend; nothing for transient ones.
export function terminalPollError(err: unknown): string | undefined {
  if (!(err instanceof ApiError)) return undefined;
  if (err.status < 400 || err.status > 499 || err.status === 408 || err.status === 429) return undefined;
  return err.serverMessage || err.message || '查询生成任务失败';
}

export interface GenerationCard {
  generation_id?: string;
  status?: string;
  error_msg?: string;
  file_id?: string;
  url?: string;
}

interface GenerationRecord {
  id?: string;
  status?: string;
  error_msg?: string;
  result?: unknown;
}

export interface WaitOptions {
  clock?: Clock;
}

// Waits for the image cards of a generation. It has no stop: it ends only by its own rules, and
// a caller that was stopped meanwhile drops what it gives.
export async function waitForPlatformImages(
  id: string,
  limit = PLATFORM_IMAGE_WAIT.limitMs,
  { clock = realClock }: WaitOptions = {},
): Promise<GenerationCard[]> {
  const start = clock.now();
  let failures = 0;
  let misses = 0;
  const overdue = () => clock.now() - start > limit;
  for (;;) {
    let generations: GenerationRecord[];
    let cards: GenerationCard[];
    try {
      const [g, c] = await limitedListing((signal) =>
        Promise.all([api.listGenerations('image', undefined, signal), api.listGenerationCards(undefined, signal)]),
      );
      generations = (Array.isArray(g) ? g : []) as GenerationRecord[];
      cards = (Array.isArray(c) ? c : []) as GenerationCard[];
    } catch (err) {
      const terminal = terminalPollError(err);
      if (terminal !== undefined) throw new Error(terminal);
      if (++failures > PLATFORM_IMAGE_WAIT.maxFailures)
        throw err instanceof PollTimeout ? new Error(PLATFORM_IMAGE_TIMEOUT) : err;
      if (overdue()) throw new Error(PLATFORM_IMAGE_TIMEOUT);
      await clock.sleep(PLATFORM_IMAGE_WAIT.intervalMs);
      continue;
    }
    failures = 0;
    const generation = generations.find((g) => isRecord(g) && g.id === id);
    if (generation?.status === 'failed') throw new Error(text(generation.error_msg) || PLATFORM_IMAGE_FAILED);
    const own = cards.filter((c) => isRecord(c) && c.generation_id === id);
    if (!generation && !own.length) {
      if (++misses >= PLATFORM_IMAGE_WAIT.maxMisses) throw new Error(PLATFORM_IMAGE_MISSING);
    } else {
      misses = 0;
    }
    if (own.length && !own.some((c) => c.status === 'pending')) {
      const done = own.filter((c) => c.status === 'success');
      if (done.length) return done;
      throw new Error(own.map((c) => text(c.error_msg)).find((m) => m) || PLATFORM_IMAGE_FAILED);
    }
    if (overdue()) throw new Error(PLATFORM_IMAGE_TIMEOUT);
    await clock.sleep(PLATFORM_IMAGE_WAIT.intervalMs);
  }
}

export interface PlatformImageRequest {
  model?: string;
  prompt?: string;
  n?: number;
  size?: string;
  background?: string;
  seed?: number;
  negative_prompt?: string;
  image?: string | string[];
}

const present = (v: unknown) => v !== undefined && v !== null && v !== '';

function refs(v: string | string[] | undefined): string[] {
  return (Array.isArray(v) ? v : v ? [v] : []).filter((r) => typeof r === 'string' && r !== '');
}

export async function requestPlatformImages(
  request: PlatformImageRequest,
  projectId: string | null | undefined,
  options: WaitOptions = {},
): Promise<{ data: { url: string }[] }> {
  const params: Json = {};
  if (typeof request.n === 'number' && Number.isFinite(request.n) && request.n > 0) params.n = request.n;
  if (request.size) params.size = request.size;
  for (const key of ['background', 'seed', 'negative_prompt'] as const)
    if (present(request[key])) params[key] = request[key];
  const images = await Promise.all(refs(request.image).map((r) => toFileRef(r, projectId)));
  if (images.length) params.images = images;
  const created = await api.createGeneration({
    type: 'image',
    model: text(request.model),
    prompt: text(request.prompt),
    params,
    project_id: projectId || '',
  });
  const cards = await waitForPlatformImages(created.id, PLATFORM_IMAGE_WAIT.limitMs, options);
  return {
    data: cards.map((c) => ({ url: c.file_id ? displayUrl(`file:${c.file_id}`) : text(c.url) })),
  };
}

export interface PlatformVideoRequest {
  model?: string;
  prompt?: string;
  input_reference?: string | string[];
  mode?: string;
  size?: string;
  resolution?: string;
  seconds?: string;
  aspect_ratio?: string;
  seed?: number;
  negative_prompt?: string;
  audio?: boolean;
}

// The new generation record; its `id` is the task id.
export async function submitPlatformVideo(
  request: PlatformVideoRequest,
  projectId: string | null | undefined,
): Promise<Json & { id: string }> {
  const all = await Promise.all(refs(request.input_reference).map((r) => toFileRef(r, projectId)));
  const params: Json = {};
  if (request.mode === 'flf2v') {
    if (all.length) params.images = all;
  } else if (all.length) {
    params.input_reference = all[0];
    if (all.length > 1) params.images = all.slice(1);
  }
  for (const key of ['size', 'resolution', 'seconds', 'aspect_ratio', 'mode'] as const)
    if (request[key]) params[key] = request[key];
  if (present(request.seed)) params.seed = request.seed;
  if (typeof request.negative_prompt === 'string' && request.negative_prompt)
    params.negative_prompt = request.negative_prompt;
  if (typeof request.audio === 'boolean') params.audio = request.audio;
  return api.createGeneration({
    type: 'video',
    model: text(request.model),
    prompt: text(request.prompt),
    params,
    project_id: projectId || '',
  });
}

export type VideoTaskState =
  | { status: 'missing' }
  | { status: 'failed'; error: { message: string } }
  | { status: 'completed'; url?: string }
  | { status: 'running' };

function videoUrlOf(result: unknown): string {
  if (!isRecord(result)) return '';
  if (text(result.video_url)) return text(result.video_url);
  if (text(result.url)) return text(result.url);
  const first: unknown = Array.isArray(result.data) ? result.data[0] : undefined;
  return isRecord(first) ? text(first.url) : '';
}

export async function readPlatformVideoStatus(id: string): Promise<VideoTaskState> {
  let list: unknown[];
  try {
    list = await limitedListing((signal) => api.listGenerations('video', undefined, signal));
  } catch (err) {
    const terminal = terminalPollError(err);
    if (terminal !== undefined) return { status: 'failed', error: { message: terminal } };
    throw err;
  }
  const g = (Array.isArray(list) ? list : []).find((x): x is GenerationRecord => isRecord(x) && x.id === id);
  if (!g) return { status: 'missing' };
  if (g.status === 'failed')
    return { status: 'failed', error: { message: text(g.error_msg) || PLATFORM_VIDEO_FAILED } };
  if (g.status === 'success') {
    const url = videoUrlOf(g.result);
    return url ? { status: 'completed', url: displayUrl(url) } : { status: 'completed' };
  }
  return { status: 'running' };
}

export async function platformSpeech(body: unknown, mime: string): Promise<Blob> {
  const blob = await api.audioSpeech(body);
  return blob.type ? blob : new Blob([blob], { type: mime });
}

const CHAT_PATH = '/api/chat/completions';

async function chatFailure(res: Response): Promise<Error> {
  if (res.status === 401) unauthorizedFor(CHAT_PATH);
  let body: unknown;
  try {
    body = JSON.parse(await res.text());
  } catch {
    body = undefined;
  }
  return new Error(replyMessage(body, `对话失败: ${res.status}`));
}

function chatStreamError(e: unknown): string {
  if (typeof e === 'string') return e;
  if (isRecord(e) && typeof e.message === 'string') return e.message;
  return '对话失败';
}

export async function streamPlatformChat(
  model: string,
  messages: unknown[],
  onText: (text: string) => void,
  signal?: AbortSignal,
): Promise<string> {
  const res = await fetch(backendBase() + CHAT_PATH, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Accept: 'text/event-stream', ...bearerHeader() },
    body: JSON.stringify({ model, messages, stream: true, max_tokens: CHAT_MAX_TOKENS }),
    signal,
  });
  if (!res.ok || !res.body) throw await chatFailure(res);
  let full = '';
  const lines = new LineSplitter();
  const take = (line: string) => {
    const t = line.trim();
    if (!t.startsWith('data:')) return;
    const payload = t.slice(5).trim();
    if (!payload || payload === '[DONE]') return;
    let data: unknown;
    try {
      data = JSON.parse(payload);
    } catch {
      return;
    }
    if (!isRecord(data)) return;
    if (data.error !== undefined && data.error !== null) throw new Error(chatStreamError(data.error));
    const choice: unknown = Array.isArray(data.choices) ? data.choices[0] : undefined;
    if (!isRecord(choice)) return;
    const delta = isRecord(choice.delta) ? text(choice.delta.content) : '';
    const whole = isRecord(choice.message) ? text(choice.message.content) : '';
    if (delta) full += delta;
    else if (whole) full = whole;
    else return;
    onText(full);
  };
  await readTextChunks(res.body, (chunk) => lines.push(chunk).forEach(take), signal);
  lines.flush().forEach(take);
  return full;
}

export interface ToolCall {
  id: string;
  type: 'function';
  function: { name: string; arguments: string };
}

export async function platformChatWithTools(
  model: string,
  messages: unknown[],
  tools: unknown[],
  signal?: AbortSignal,
): Promise<{ content: string; toolCalls: ToolCall[] }> {
  const res = await fetch(backendBase() + CHAT_PATH, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...bearerHeader() },
    body: JSON.stringify({ model, messages, tools, stream: false, max_tokens: CHAT_MAX_TOKENS }),
    signal,
  });
  if (res.status === 401) unauthorizedFor(CHAT_PATH);
  let body: unknown;
  try {
    body = JSON.parse(await res.text());
  } catch {
    throw new Error(`对话失败: ${res.status}`);
  }
  const fallback = `对话失败: ${res.status}`;
  const choices = isRecord(body) && Array.isArray(body.choices) ? body.choices : [];
  if (!res.ok || (isRecord(body) && body.error !== undefined && body.error !== null) || !choices.length)
    throw new Error(replyMessage(body, fallback));
  const first: unknown = choices[0];
  const message = isRecord(first) && isRecord(first.message) ? first.message : {};
  const calls = Array.isArray(message.tool_calls) ? message.tool_calls : [];
  const toolCalls: ToolCall[] = [];
  calls.forEach((c: unknown, i) => {
    if (!isRecord(c) || !isRecord(c.function) || !text(c.function.name)) return;
    toolCalls.push({
      id: text(c.id) || `call_${i}_${Date.now()}`,
      type: 'function',
      function: { name: text(c.function.name), arguments: text(c.function.arguments) },
    });
  });
  return { content: typeof message.content === 'string' ? message.content : '', toolCalls };
}
