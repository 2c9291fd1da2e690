// The page behind the canvas tools: the signed-in user's stores, the router, the shell's file
// commands and the configured text model.
import { api, fileRefToUrl, rawFileUrl } from '../api/client';
import { bearerHeader } from '../api/session';
import { buildGenerationConfig } from '../generation/node_settings';
import { NodeType, type CanvasNode } from '../canvas/types';
import { useAiConfigStore } from '../generation/ai_config_store';
import { isAiConfigReady } from '../generation/model_config';
import { buildNodeResponseMessages, hydrateNodeGenerationContext } from '../generation/node_context';
import { requestImageQuestion } from '../generation/providers';
import { invoke } from '../host/host';
import { FS_STAT } from '../storage/save_blob';
import { useAgentPanelStore } from '../stores/agent_panel_store';
import { useProjectsStore, type Project } from '../stores/projects_store';
import type { AgentToolHost, ImportedFile, LookImage, StoryboardApply } from './canvas_tool_host';
import { exportExtension, joinPath, type MediaKind } from './file_paths';
import { clampImageCount, newNodeId } from './tool_rules';
import { ToolError } from './tool_result';
import * as T from './tool_texts';

export const FS_READ = 'plugin:fs|read_file';
export const FS_WRITE = 'plugin:fs|write_file';
export const PATH_DIR = 'plugin:path|resolve_directory';
export const PATH_JOIN = 'plugin:path|join';

export interface FileStat {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
}

const SIZE_PROBE_MS = 3000;

// The router sits above the agent: the application root hands its navigation in.
let navigateTo: (path: string) => void = () => undefined;

export function setToolNavigator(navigate: (path: string) => void): void {
  navigateTo = navigate;
}

function fail(code: string, message: string): never {
  throw new ToolError(code, message);
}

async function folder(kind: 'home' | 'data' | 'document', ...parts: string[]): Promise<string> {
  const base = await invoke<string>(PATH_DIR, { directory: kind });
  return invoke<string>(PATH_JOIN, { paths: [base, ...parts] });
}

function base64ToBytes(b64: string): Uint8Array<ArrayBuffer> {
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

function bytesToBase64(bytes: Uint8Array): string {
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}

function withDeadline<V>(work: Promise<V>, ms: number): Promise<V | undefined> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(undefined), ms);
    work.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      () => {
        clearTimeout(timer);
        resolve(undefined);
      },
    );
  });
}

async function probeSize(
  bytes: Uint8Array<ArrayBuffer>,
  mime: string,
): Promise<{ width: number; height: number } | undefined> {
  if (typeof createImageBitmap !== 'function') return undefined;
  return withDeadline(
    createImageBitmap(new Blob([bytes], { type: mime })).then((b) => {
      const size = { width: b.width, height: b.height };
      b.close();
      return size;
    }),
    SIZE_PROBE_MS,
  );
}

async function projectOfCanvas(canvasId: string, projects: () => Promise<Project[]>): Promise<Project | undefined> {
  const has = (p: Project) => (p.canvases ?? []).some((c) => c.id === canvasId);
  return useProjectsStore.getState().projects.find(has) ?? (await projects()).find(has);
}

// A three-digit HTTP status at the start of a failure text.
function leadingStatus(message: string): string | undefined {
  return /^(\d{3})\b/.exec(message)?.[1];
}

export function lookStatus(err: unknown): number | undefined {
  const e = (typeof err === 'object' && err !== null ? err : {}) as {
    status?: unknown;
    response?: { status?: unknown };
    message?: unknown;
  };
  if (typeof e.status === 'number') return e.status;
  if (typeof e.response?.status === 'number') return e.response.status;
  const message = typeof e.message === 'string' ? e.message : String(err);
  const http = /HTTP (\d{3})/.exec(message);
  if (http) return Number(http[1]);
  if (message.includes('鉴权失败')) return 401;
  if (message.includes('限流或额度不足')) return 429;
  if (message.includes('服务繁忙') || message.includes('网关错误')) return 503;
  return undefined;
}

async function fetchBytes(ref: string): Promise<{ bytes: Uint8Array; type: string }> {
  const storage = ref.startsWith('file:');
  const url = storage ? rawFileUrl(ref.slice(5)) : ref;
  const res = await fetch(url, storage ? { headers: bearerHeader() } : undefined);
  if (!res.ok) throw new Error(String(res.status));
  const blob = await res.blob();
  return { bytes: new Uint8Array(await blob.arrayBuffer()), type: blob.type };
}

export function createToolHost(): AgentToolHost {
  const projects = async (): Promise<Project[]> => {
    const list = await useProjectsStore.getState().refresh();
    if (useProjectsStore.getState().loadError) fail('APP_NOT_READY', T.TEXT_PROJECTS_UNREADABLE);
    return list;
  };

  return {
    projects,
    createProject: (spec) => useProjectsStore.getState().createProject(spec),
    navigate: (path) => navigateTo(path),
    canvas: () => useAgentPanelStore.getState().canvasContext,
    storyboard: () => useAgentPanelStore.getState().applyStoryboard as StoryboardApply | null,
    defaultImageCount: () => {
      const { config } = useAiConfigStore.getState();
      return clampImageCount(config.canvasImageCountV2 || config.count);
    },
    inboxRoots: async () => [await folder('home', '.quillfen', 'inbox'), await folder('data', 'Quillfen', 'inbox')],
    worksRoots: async () => [await folder('document', 'Quillfen', 'works')],

    async importFile({ path, name, mime }, canvasId): Promise<ImportedFile> {
      const project = await projectOfCanvas(canvasId, projects);
      if (!project) fail('APP_ERROR', T.IMPORT_FAILURES.no_project);
      let stat: FileStat;
      try {
        stat = await invoke<FileStat>(FS_STAT, { path });
      } catch {
        fail('APP_ERROR', T.IMPORT_FAILURES.unreadable);
      }
      // A link could lead anywhere, so only a plain file in the inbox is read.
      if (!stat || !stat.isFile || stat.isSymlink) fail('APP_ERROR', T.IMPORT_FAILURES.unreadable);
      if (stat.size > T.MAX_IMPORT_BYTES) fail('INVALID_ARGUMENT', T.IMPORT_FAILURES.too_large);
      let bytes: Uint8Array<ArrayBuffer>;
      try {
        bytes = base64ToBytes(await invoke<string>(FS_READ, { path }));
      } catch {
        fail('APP_ERROR', T.IMPORT_FAILURES.unreadable);
      }
      const size = mime.startsWith('image/') ? await probeSize(bytes, mime) : undefined;
      let id: string;
      try {
        const file = Object.assign(new Blob([bytes], { type: mime }), { name });
        id = (await api.uploadFile(file, undefined, undefined, undefined, project.id)).id;
      } catch (err) {
        const status = leadingStatus(err instanceof Error ? err.message : String(err));
        if (status) fail('APP_ERROR', '上传到素材库失败(状态 ' + status + ')。');
        fail('APP_ERROR', T.IMPORT_FAILURES.other);
      }
      return { storageKey: 'file:' + id, url: rawFileUrl(id), ...(size ?? {}) };
    },

    async exportFile({ ref, kind, mime }: { ref: string; kind: MediaKind; mime: string }, dir, index) {
      let stat: FileStat | undefined;
      try {
        stat = await invoke<FileStat>(FS_STAT, { path: dir });
      } catch {
        stat = undefined;
      }
      if (!stat || !stat.isDirectory || stat.isSymlink) fail('INVALID_ARGUMENT', T.EXPORT_FAILURES.no_dir);
      let media: { bytes: Uint8Array; type: string };
      try {
        media = await fetchBytes(ref);
      } catch {
        fail('APP_ERROR', T.EXPORT_FAILURES.unreadable);
      }
      if (media.bytes.length === 0) fail('APP_ERROR', T.EXPORT_FAILURES.unreadable);
      const name = String(index + 1).padStart(2, '0') + '.' + exportExtension(mime || media.type, kind);
      const path = joinPath(dir, name);
      try {
        await invoke(FS_WRITE, { path, data: bytesToBase64(media.bytes) });
      } catch {
        fail('APP_ERROR', T.EXPORT_FAILURES.unwritable);
      }
      return { path, bytes: media.bytes.length };
    },

    async look(prompt: string, images: LookImage[]) {
      const { config } = useAiConfigStore.getState();
      const probe: CanvasNode = {
        id: '',
        type: NodeType.Text,
        title: '',
        position: { x: 0, y: 0 },
        width: 0,
        height: 0,
        metadata: {},
      };
      const cfg = buildGenerationConfig({ ...config, channelMode: 'local' }, probe, 'text');
      if (!isAiConfigReady(cfg, String(cfg.model ?? ''))) fail('APP_ERROR', T.LOOK_FAILURES.no_model);
      const abort = new AbortController();
      let expired = false;
      let timer: ReturnType<typeof setTimeout> | undefined;
      const deadline = new Promise<never>((_, reject) => {
        timer = setTimeout(() => {
          expired = true;
          abort.abort();
          reject(new ToolError('APP_ERROR', T.LOOK_FAILURES.timeout));
        }, T.LOOK_DEADLINE_SECONDS * 1000);
      });
      try {
        let context;
        try {
          context = await Promise.race([
            hydrateNodeGenerationContext({
              prompt,
              referenceImages: images.map((img) => ({
                id: img.id,
                name: (img.title || img.id) + '.png',
                type: img.mimeType || 'image/png',
                dataUrl: fileRefToUrl(img.content),
                storageKey: img.storageKey,
              })),
              referenceVideos: [],
              referenceAudios: [],
              textCount: 0,
              imageCount: images.length,
              videoCount: 0,
              audioCount: 0,
            }),
            deadline,
          ]);
        } catch (err) {
          if (err instanceof ToolError) throw err;
          fail('APP_ERROR', T.LOOK_FAILURES.unreadable);
        }
        try {
          return await Promise.race([
            requestImageQuestion(cfg as never, buildNodeResponseMessages(context), () => undefined, {
              signal: abort.signal,
            }),
            deadline,
          ]);
        } catch (err) {
          if (err instanceof ToolError) throw err;
          if (expired) fail('APP_ERROR', T.LOOK_FAILURES.timeout);
          fail('APP_ERROR', T.lookRejectedText(lookStatus(err)));
        }
      } finally {
        clearTimeout(timer);
        deadline.catch(() => undefined);
      }
    },

    newId: newNodeId,
    wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  };
}
