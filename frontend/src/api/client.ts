// Every request of the front end to loomhall goes through here.
import { backendBase } from '../host/backend_base';
import { applyUnauthorized, bearerHeader, setToken } from './session';
import { isRecord } from '../util/read';

export class ApiError extends Error {
  status: number;
  serverMessage: string;
  code?: string;
  details?: unknown;
  // The parsed reply, for routes whose refusals carry more than a message.
  body?: unknown;
  constructor(status: number, serverMessage: string, code?: string, details?: unknown, body?: unknown) {
    super(`${status} ${serverMessage}`);
    this.name = 'ApiError';
    this.status = status;
    this.serverMessage = serverMessage;
    this.code = code;
    this.details = details;
    this.body = body;
  }
}

export const APP_ID = 'driftboard';

type Json = Record<string, unknown>;

function nonBlank(v: unknown): v is string {
  return typeof v === 'string' && v.trim() !== '';
}

// A refused sign-in refuses those credentials; it must not end a session that is still valid.
function isSignInPath(path: string): boolean {
  return path.startsWith('/api/auth/login/') || path === '/api/auth/sms/send';
}

export function unauthorizedFor(path: string): void {
  if (!isSignInPath(path)) applyUnauthorized();
}

export function errorFields(body: unknown, statusText: string) {
  let message = statusText;
  let code: string | undefined;
  let details: unknown;
  if (isRecord(body)) {
    const err = isRecord(body.error) ? body.error : null;
    if (err && nonBlank(err.message)) message = err.message;
    else if (nonBlank(body.message)) message = body.message;
    else if (nonBlank(body.error)) message = body.error;
    if (typeof body.code === 'string') code = body.code;
    else if (err && err.code !== undefined) code = err.code as string;
    if (body.details !== undefined) details = body.details;
    else if (err && err.details !== undefined) details = err.details;
  }
  return { message, code, details };
}

async function readJsonBody(res: Response): Promise<unknown> {
  try {
    return JSON.parse(await res.text());
  } catch {
    return undefined;
  }
}

export async function request<T = unknown>(
  method: string,
  path: string,
  body?: unknown,
  signal?: AbortSignal,
  options: { keepalive?: boolean; rawBody?: string | Blob } = {},
): Promise<T> {
  const headers: Record<string, string> = { ...bearerHeader() };
  const sent = options.rawBody ?? (body !== undefined ? JSON.stringify(body) : undefined);
  if (sent !== undefined) headers['Content-Type'] = 'application/json';
  const res = await fetch(backendBase() + path, {
    method,
    signal,
    headers,
    body: sent,
    keepalive: options.keepalive,
  });
  if (!res.ok) {
    const parsed = await readJsonBody(res);
    const { message, code, details } = errorFields(parsed, res.statusText);
    if (res.status === 401) unauthorizedFor(path);
    throw new ApiError(res.status, message, code, details, parsed);
  }
  if (res.status === 204) return undefined as T;
  const text = await res.text();
  if (!text) return undefined as T;
  return JSON.parse(text) as T;
}

export function replyMessage(body: unknown, fallback: string): string {
  if (!isRecord(body)) return fallback;
  if (nonBlank(body.error)) return body.error;
  if (isRecord(body.error) && nonBlank(body.error.message)) return body.error.message;
  if (nonBlank(body.msg)) return body.msg;
  if (nonBlank(body.message)) return body.message;
  return fallback;
}

export function buildQuery(params: Record<string, string | number | boolean | null | undefined>): string {
  const pairs: string[] = [];
  for (const [k, v] of Object.entries(params)) {
    if (v === undefined || v === null || v === '' || v === 0 || v === false) continue;
    pairs.push(`${encodeURIComponent(k)}=${encodeURIComponent(String(v))}`);
  }
  return pairs.length ? `?${pairs.join('&')}` : '';
}

// loomhall's file ids; anything else is not put into a file route.
const FILE_ID = /^[A-Za-z0-9_-]{1,128}$/;
export function isFileId(id: string): boolean {
  return FILE_ID.test(id);
}

export function rawFileUrl(id: string): string {
  return `${backendBase()}/api/files/${id}/raw`;
}
export function posterUrl(id: string): string {
  return `${backendBase()}/api/files/${id}/poster`;
}
export function lastFrameUrl(id: string): string {
  return `${backendBase()}/api/files/${id}/lastframe`;
}
export function fileRefToUrl(ref: string): string {
  return ref.startsWith('file:') ? rawFileUrl(ref.slice(5)) : ref;
}
export function fileIdFromUrl(url: string): string | null {
  const m = /\/api\/files\/([^/?#]+)\/raw(?:$|[?#])/.exec(url);
  return m ? m[1] : null;
}

export function payloadSummary(item: { payload?: string | null }) {
  try {
    const p = JSON.parse(item.payload ?? '{}') as {
      node_count?: unknown;
      asset_count?: unknown;
      size?: unknown;
    } | null;
    const num = (v: unknown) => (typeof v === 'number' ? v : 0);
    return { nodes: num(p?.node_count), assets: num(p?.asset_count), size: num(p?.size) };
  } catch {
    return { nodes: 0, assets: 0, size: 0 };
  }
}

export interface UploadProgress {
  loaded: number;
  total: number;
  percent: number;
}

export function progressOf(loaded: number, reported: number | null, fileSize: number): UploadProgress {
  const total = reported && reported > 0 ? reported : fileSize;
  const percent = total > 0 ? Math.min(100, Math.round((loaded / total) * 100)) : 0;
  return { loaded, total, percent };
}

function safeJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

// The largest file one upload carries: loomhall takes bodies up to 513 MiB, the form around the
// file included.
export const UPLOAD_LIMIT_BYTES = 512 * 2 ** 20;

// Posts a multipart form; with a progress callback through XMLHttpRequest, which reports it.
export async function postForm<T>(
  path: string,
  form: FormData,
  fileSize: number,
  onProgress?: (p: UploadProgress) => void,
): Promise<T> {
  const url = backendBase() + path;
  if (!onProgress) {
    const res = await fetch(url, { method: 'POST', headers: bearerHeader(), body: form });
    const text = await res.text();
    if (!res.ok) {
      if (res.status === 401) unauthorizedFor(path);
      throw new Error(`${res.status} ${replyMessage(safeJson(text), res.statusText)}`);
    }
    const parsed = safeJson(text);
    if (parsed === undefined) throw new Error('上传响应解析失败');
    return parsed as T;
  }
  return new Promise<T>((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('POST', url);
    for (const [k, v] of Object.entries(bearerHeader())) xhr.setRequestHeader(k, v);
    xhr.upload.onprogress = (e) => onProgress(progressOf(e.loaded, e.lengthComputable ? e.total : null, fileSize));
    xhr.onload = () => {
      if (xhr.status >= 200 && xhr.status < 300) {
        const parsed = safeJson(xhr.responseText);
        if (parsed === undefined) reject(new Error('上传响应解析失败'));
        else resolve(parsed as T);
        return;
      }
      if (xhr.status === 401) unauthorizedFor(path);
      reject(new Error(`${xhr.status} ${replyMessage(safeJson(xhr.responseText), xhr.statusText)}`));
    };
    xhr.onerror = () => reject(new Error('网络错误，上传失败'));
    xhr.onabort = () => reject(new Error('上传已取消'));
    xhr.send(form);
  });
}

export async function audioSpeech(body: unknown): Promise<Blob> {
  const path = '/api/audio/speech';
  const res = await fetch(backendBase() + path, {
    method: 'POST',
    headers: { ...bearerHeader(), 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (!res.ok) {
    if (res.status === 401) unauthorizedFor(path);
    throw new Error(replyMessage(await readJsonBody(res), String(res.status)));
  }
  return res.blob();
}

const enc = encodeURIComponent;

export interface User {
  id: string;
  name?: string;
  phone?: string;
  [k: string]: unknown;
}

interface SignInAnswer {
  token: string;
  user: User;
}

async function signIn(path: string, body: unknown): Promise<User> {
  const answer = await request<SignInAnswer>('POST', path, body);
  setToken(answer.token);
  return answer.user;
}

export const api = {
  // files
  listFiles: (projectId?: string, libId?: string) =>
    request<unknown[]>('GET', '/api/files' + buildQuery({ project_id: projectId, lib_id: libId })),
  getFile: (id: string) => request<Json>('GET', `/api/files/${enc(id)}`),
  deleteFile: (id: string) => request<void>('DELETE', `/api/files/${id}`),
  updateFileMeta: (id: string, fields: Json) => request<Json>('PUT', `/api/files/${id}`, fields),
  uploadFile: (
    file: Blob & { name?: string },
    libId?: string,
    onProgress?: (p: UploadProgress) => void,
    folderId?: string,
    projectId?: string,
  ) => {
    const form = new FormData();
    form.append('file', file, file.name ?? 'blob');
    if (libId) form.append('lib_id', libId);
    if (folderId) form.append('folder_id', folderId);
    if (projectId) form.append('project_id', projectId);
    return postForm<Json & { id: string }>('/api/files', form, file.size, onProgress);
  },

  // generations, audio, video
  listGenerations: (type?: string, topicId?: string, signal?: AbortSignal) =>
    request<unknown[]>('GET', '/api/generations' + buildQuery({ type, topic_id: topicId }), undefined, signal),
  createGeneration: (body: Json) => request<Json & { id: string }>('POST', '/api/generations', body),
  listGenerationCards: (topicId?: string, signal?: AbortSignal) =>
    request<unknown[]>(
      'GET',
      '/api/generation-cards' + buildQuery({ type: 'image', topic_id: topicId }),
      undefined,
      signal,
    ),
  concatVideos: (fileIds: string[], name: string, subtitleSrt?: string, projectId?: string) => {
    const body: Json = { file_ids: fileIds, name };
    if (subtitleSrt) body.subtitle_srt = subtitleSrt;
    if (projectId) body.project_id = projectId;
    return request<Json>('POST', '/api/video/concat', body);
  },
  audioSpeech,

  // workflow runs
  createWorkflowRun: (body: { project_id: string; steps: unknown[] }) =>
    request<Json & { id: string }>('POST', '/api/workflow-runs', body),
  getWorkflowRun: (id: string) => request<Json>('GET', `/api/workflow-runs/${id}`),
  listWorkflowRuns: (projectId?: string) =>
    request<unknown[]>('GET', '/api/workflow-runs' + buildQuery({ project_id: projectId })),
  stopWorkflowRun: (id: string) => request<void>('POST', `/api/workflow-runs/${id}/stop`, {}),

  // key-value store
  appKvList: (app: string) => request<Record<string, string>>('GET', `/api/apps/${app}/kv`),
  appKvGet: (app: string, key: string) =>
    request<{ found?: boolean; value?: string }>('GET', `/api/apps/${app}/kv/${enc(key)}`),
  appKvSet: (app: string, key: string, value: string) =>
    request<void>('PUT', `/api/apps/${app}/kv/${enc(key)}`, { value }),
  appKvDelete: (app: string, key: string) => request<void>('DELETE', `/api/apps/${app}/kv/${enc(key)}`),

  // canvas documents
  canvasList: () => request<unknown[]>('GET', '/api/canvas'),
  canvasGetDoc: (id: string) => request<unknown>('GET', `/api/canvas/${enc(id)}`),
  // `json` is the document's text when the caller has it already; `force` passes the wipe guard.
  canvasPutDoc: (
    id: string,
    doc: unknown,
    title?: string,
    // body: the document's JSON already encoded
    o: { body?: string | Blob; force?: boolean; keepalive?: boolean } = {},
  ) =>
    request<void>(
      'PUT',
      `/api/canvas/${enc(id)}` + buildQuery({ title, force: o.force ? 1 : undefined }),
      doc,
      undefined,
      { rawBody: o.body, keepalive: o.keepalive },
    ),
  canvasDeleteDoc: (id: string) => request<void>('DELETE', `/api/canvas/${enc(id)}`),

  // projects
  listProjects: () => request<unknown[]>('GET', '/api/projects'),
  projectDefaults: () => request<Json>('GET', '/api/projects/defaults'),
  createProject: (body: Json) => request<Json>('POST', '/api/projects', body),
  openProjectFolder: (path: string) => request<Json>('POST', '/api/projects/open', { path }),
  getProject: (id: string) => request<Json>('GET', `/api/projects/${enc(id)}`),
  renameProject: (id: string, title: string) => request<Json>('PUT', `/api/projects/${enc(id)}`, { title }),
  setProjectCloudSync: (id: string, on: boolean) =>
    request<Json>('PUT', `/api/projects/${enc(id)}`, { cloud_sync: on }),
  touchProject: (id: string) => request<void>('POST', `/api/projects/${enc(id)}/touch`),
  // deleteFiles moves the folder to the trash; forGood removes it instead, asked after loomhall
  // answered that the trash cannot take it
  removeProject: (id: string, deleteFiles = false, forGood = false) =>
    request<void>(
      'DELETE',
      `/api/projects/${enc(id)}` + (deleteFiles ? '?delete_files=1' + (forGood ? '&permanent=1' : '') : ''),
    ),
  createProjectCanvas: (id: string, title?: string) =>
    request<Json>('POST', `/api/projects/${enc(id)}/canvases`, title ? { title } : {}),
  renameProjectCanvas: (id: string, canvasId: string, title: string) =>
    request<Json>('PUT', `/api/projects/${enc(id)}/canvases/${enc(canvasId)}`, { title }),
  reorderProjectCanvases: (id: string, ids: string[]) =>
    request<unknown[]>('PUT', `/api/projects/${enc(id)}/canvases/order`, { ids }),
  deleteProjectCanvas: (id: string, canvasId: string) =>
    request<void>('DELETE', `/api/projects/${enc(id)}/canvases/${enc(canvasId)}`),
  importAssetsToProject: (id: string, fileIds: string[]) =>
    request<unknown[]>('POST', `/api/projects/${enc(id)}/assets/import`, { file_ids: fileIds }),

  // credits, storage, cloud drive
  getCreditSummary: () => request<CreditSummary>('GET', '/api/credit/summary'),
  getCreditUsage: (page = 1, pageSize = 20) =>
    request<{ items?: CreditUsageItem[]; total?: number }>(
      'GET',
      '/api/credit/usage' + buildQuery({ p: page, page_size: pageSize }),
    ),
  getStorage: () => request<StorageInfo>('GET', '/api/storage'),
  purchaseStorage: (planId: string, idempotencyKey: string) =>
    request<void>('POST', '/api/storage/purchase', { plan_id: planId, idempotency_key: idempotencyKey }),
  listCloudFiles: (
    o: { app?: string; kind?: string; q?: string; page?: number; pageSize?: number; projectId?: string } = {},
  ) =>
    request<Json>(
      'GET',
      '/api/cloud/files' +
        buildQuery({ app: o.app, kind: o.kind, q: o.q, p: o.page, page_size: o.pageSize, project_id: o.projectId }),
    ),
  uploadToCloud: (fileIds: string[]) =>
    request<{ results?: Json[] }>('POST', '/api/cloud/upload', { file_ids: fileIds }),
  importFromCloud: (files: { id: string; name: string; mime: string }[], projectId?: string) =>
    request<unknown[]>('POST', '/api/cloud/import', projectId ? { files, project_id: projectId } : { files }),
  cloudFileUrl: (id: string) => request<{ url?: string }>('GET', `/api/cloud/files/${enc(id)}/url`),
  deleteCloudFile: (id: string) => request<void>('DELETE', `/api/cloud/files/${enc(id)}`),

  // template market
  marketTemplates: (params: Record<string, unknown> = {}) => {
    const pairs = Object.entries(params)
      .filter(([, v]) => v !== undefined && v !== null && v !== '')
      .map(([k, v]) => `${enc(k)}=${enc(String(v))}`);
    return request<Json>('GET', '/api/market/templates?' + pairs.join('&'));
  },
  marketOfficialTemplates: () => request<Json>('GET', '/api/market/official-templates'),
  marketMe: () => request<Json>('GET', '/api/market/me'),
  marketApplyDeveloper: (body: Json) => request<void>('POST', '/api/market/developer/apply', body),
  marketPublishTemplate: (body: Json) => request<Json>('POST', '/api/market/templates/publish', body),
  marketUseTemplate: (identifier: string) => request<Json>('POST', `/api/market/templates/${enc(identifier)}/use`, {}),
  marketOfflineTemplate: (id: string | number) => request<void>('POST', `/api/market/items/${id}/offline`, {}),

  // models
  listModels: async (): Promise<{ id: string; label?: string }[]> => {
    const answer = await request<{ items?: { id: string; label?: string }[]; models?: string[] }>('GET', '/api/models');
    if (Array.isArray(answer?.items)) return answer.items;
    if (Array.isArray(answer?.models)) return answer.models.map((id) => ({ id }));
    return [];
  },
  getGenModels: () => request<GenModels>('GET', '/api/gen-models'),

  // sign-in
  loginPassword: (phone: string, password: string) => signIn('/api/auth/login/password', { phone, password }),
  sendSmsCode: (phone: string) => request<void>('POST', '/api/auth/sms/send', { phone }),
  loginSms: (phone: string, code: string) => signIn('/api/auth/login/sms', { phone, code }),
  loginToken: (token: string, account: string) => signIn('/api/auth/login/token', { token, account }),
  me: async (signal?: AbortSignal) => (await request<{ user: User }>('GET', '/api/auth/me', undefined, signal)).user,
  logout: async () => {
    try {
      await request<void>('POST', '/api/auth/logout');
    } finally {
      setToken(null);
    }
  },
};

export interface CreditSummary {
  available_credits?: number;
  debt_credits?: number;
  next_expire_at?: string;
  next_expire_credits?: number;
  billing_backend?: string;
}

export interface CreditUsageItem {
  request_id: string;
  created_at: string;
  model: string;
  model_label?: string;
  input_tokens?: number;
  output_tokens?: number;
  duration_ms?: number;
  count?: number;
  charged_credits: number;
}

export interface StoragePlan {
  id: string;
  label?: string;
  bytes: number;
  months?: number;
  credits: number;
}

export interface StorageInfo {
  quota_bytes: number;
  used_bytes: number;
  local_bytes?: number;
  cloud_available?: boolean;
  usage_by_app?: Record<string, number>;
  grants?: { bytes: number; starts_at: string; expires_at: string }[];
  purchasable?: boolean;
  plans?: StoragePlan[];
}

export interface GenModelEntry {
  id: string;
  label?: string;
  mode?: string;
  limits?: Record<string, unknown>;
}

export interface GenModels {
  image?: GenModelEntry[];
  video?: GenModelEntry[];
  audio?: GenModelEntry[];
  model3d?: GenModelEntry[];
  error?: string;
}
