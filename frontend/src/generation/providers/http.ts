// Requests to providers and downloads of what they answer. A channel's key goes only to the
// origin of the channel's base URL; downloads never carry the session's bearer, and cookies stay
// home on every call.
import { fileIdFromUrl } from '../../api/client';
import { isBackendUrl } from '../../host/backend_base';
import { blobToDataUrl } from '../../storage/media';
import { HttpError, UserError } from './errors';
import { dataUrlHead, headBytes, sniffImage, sniffVideo } from './sniff';
import { isRecord, jsonOrText } from '../../util/read';

export type KeyStyle = 'bearer' | 'google';

export interface Endpoint {
  baseUrl: string;
  apiKey: string;
  keyStyle: KeyStyle;
}

export const NO_VIDEO = '视频接口没有返回可播放的视频';

function httpOrigin(url: string): string | null {
  try {
    const u = new URL(url);
    return u.protocol === 'http:' || u.protocol === 'https:' ? u.origin : null;
  } catch {
    return null;
  }
}

export function keyHeaders(ep: Endpoint | null, url: string): Record<string, string> {
  if (!ep || !ep.apiKey) return {};
  const own = httpOrigin(ep.baseUrl.trim());
  if (!own || own !== httpOrigin(url)) return {};
  return ep.keyStyle === 'google' ? { 'x-goog-api-key': ep.apiKey } : { Authorization: `Bearer ${ep.apiKey}` };
}

export function providerFetch(ep: Endpoint, url: string, init: RequestInit = {}): Promise<Response> {
  const headers = { ...(init.headers as Record<string, string> | undefined), ...keyHeaders(ep, url) };
  return fetch(url, { ...init, headers, credentials: 'omit' });
}

// A reply's body: its JSON when it parses, else its text (empty text: null).
export async function readBody(res: Response): Promise<unknown> {
  const text = await res.text();
  return text ? jsonOrText(text) : null;
}

export async function checked(res: Response): Promise<unknown> {
  const body = await readBody(res);
  if (!res.ok) throw new HttpError(res.status, body);
  return body;
}

export async function postJson(ep: Endpoint, url: string, body: unknown, signal?: AbortSignal): Promise<unknown> {
  const res = await providerFetch(ep, url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
    signal,
  });
  return checked(res);
}

export async function getJson(ep: Endpoint, url: string, signal?: AbortSignal): Promise<unknown> {
  return checked(await providerFetch(ep, url, { signal }));
}

// Addresses an answer may point at: anything else is never fetched.
export function answerUrlAllowed(url: string): boolean {
  try {
    return ['http:', 'https:', 'data:', 'blob:'].includes(new URL(url).protocol);
  } catch {
    return false;
  }
}

export async function fetchAnswer(url: string, ep: Endpoint | null, signal?: AbortSignal): Promise<Response> {
  return fetch(url, { headers: keyHeaders(ep, url), credentials: 'omit', cache: 'no-store', signal });
}

// A file of loomhall's library: the platform's own results, kept as they are.
export function isLibraryFileUrl(url: string): boolean {
  return isBackendUrl(url) && fileIdFromUrl(url) !== null;
}

// An image an answer names, as a data URL of bytes that are an image.
export async function imageAnswer(
  url: string,
  ep: Endpoint | null,
  noResult: string,
  signal?: AbortSignal,
): Promise<string> {
  if (url.startsWith('data:')) {
    const head = dataUrlHead(url);
    if (head && sniffImage(head)) return url;
    throw new UserError(noResult);
  }
  if (!answerUrlAllowed(url)) throw new UserError(noResult);
  const res = await fetchAnswer(url, ep, signal);
  if (!res.ok) throw new HttpError(res.status, await readBody(res));
  const blob = await res.blob();
  const type = sniffImage(await headBytes(blob));
  if (!type) throw new UserError(noResult);
  return blobToDataUrl(new Blob([blob], { type }));
}

export type VideoResult = ({ blob: Blob } | { url: string; mimeType: string }) & { notices?: string[] };

// A JSON refusal in place of a video: its text, else nothing.
function refusalText(text: string, errorText: (v: unknown) => string): string | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isRecord(parsed)) return null;
  if (typeof parsed.code === 'number' && parsed.code !== 0) return errorText(parsed) || '视频下载失败';
  if (isRecord(parsed.error) && typeof parsed.error.message === 'string' && parsed.error.message)
    return parsed.error.message;
  return null;
}

// Bytes that are a video, as a result; a JSON refusal fails with its text.
export async function videoFromBytes(blob: Blob, errorText: (v: unknown) => string): Promise<{ blob: Blob }> {
  const type = sniffVideo(await headBytes(blob));
  if (type) return { blob: blob.type.startsWith('video/') ? blob : new Blob([blob], { type }) };
  throw new UserError(refusalText(await blob.text(), errorText) ?? NO_VIDEO);
}

// Downloads the video an answer names. Failures to reach it (other than a stop) leave the
// address itself as the result, for the page to show.
export async function videoAnswer(
  url: string,
  ep: Endpoint | null,
  errorText: (v: unknown) => string,
  signal?: AbortSignal,
): Promise<VideoResult> {
  if (!answerUrlAllowed(url)) throw new UserError(NO_VIDEO);
  const fallback = { url, mimeType: 'video/mp4' };
  let res: Response;
  let blob: Blob;
  try {
    res = await fetchAnswer(url, ep, signal);
    blob = await res.blob();
  } catch (err) {
    if (signal?.aborted) throw err;
    return fallback;
  }
  if (res.ok) return videoFromBytes(blob, errorText);
  const refusal = refusalText(await blob.text(), errorText);
  if (refusal !== null) throw new UserError(refusal);
  return fallback;
}
