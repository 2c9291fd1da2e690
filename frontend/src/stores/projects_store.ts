// The project list mirrored from loomhall, each project's canvases, and what is open now.
import { create } from 'zustand';
import { api } from '../api/client';
import { browserStorage } from '../host/browser_storage';
import { useCanvasStore } from './canvas_store';
import { dropPendingCanvasUpdates } from './live_canvas';

export type ProjectType = 'single' | 'drama';

export const PROJECT_TYPE_LABELS: Record<ProjectType, string> = { single: '单一项目', drama: '短剧' };
export const TEXT_LOAD_PROJECTS_FAILED = '读取项目失败';
export const LAST_CANVAS_KEY = 'quillfen-canvas:last-canvas';

export interface ProjectCanvas {
  id: string;
  title: string;
  order: number;
  updated_at?: string;
  [key: string]: unknown;
}

export interface Project {
  id: string;
  // a ProjectType, or a type this version does not know
  type: string;
  title: string;
  canvases: ProjectCanvas[];
  path?: string;
  last_opened_at?: string;
  updated_at?: string;
  created_at?: string;
  cloud_sync?: boolean;
  missing?: boolean;
  asset_count?: number;
  thumb?: string;
  [key: string]: unknown;
}

export interface CurrentCanvas {
  projectId: string;
  canvasId: string;
}

export interface ProjectsState {
  projects: Project[];
  loaded: boolean;
  loading: boolean;
  loadError: string;
  current: CurrentCanvas | null;
  refresh(): Promise<Project[]>;
  ensureLoaded(): Promise<Project[]> | void;
  fetchProject(id: string): Promise<Project>;
  upsertProject(p: Project): void;
  createProject(body: Record<string, unknown>): Promise<Project>;
  openFolder(path: string): Promise<Project>;
  renameProject(id: string, title: string): Promise<Project>;
  setCloudSync(id: string, on: boolean): Promise<Project>;
  // Gives loomhall's warning when the folder could not be deleted (the project is off the list).
  removeProject(id: string, deleteFiles?: boolean, forGood?: boolean): Promise<string | undefined>;
  touchProject(id: string): Promise<void>;
  createCanvas(projectId: string, title?: string): Promise<ProjectCanvas>;
  renameCanvas(projectId: string, canvasId: string, title: string): Promise<void>;
  reorderCanvases(projectId: string, ids: string[]): Promise<void>;
  deleteCanvas(projectId: string, canvasId: string): Promise<void>;
  setCurrent(value: CurrentCanvas | null): void;
  resolveProjectForCanvas(canvasId: string, projectIdHint?: string): Promise<Project | null>;
}

function time(v: unknown): number {
  if (typeof v !== 'string' || !v) return NaN;
  return Date.parse(v);
}

function recency(p: Project): number {
  const opened = time(p.last_opened_at);
  if (!Number.isNaN(opened)) return opened;
  return time(p.updated_at);
}

export function sortProjects(list: Project[]): Project[] {
  return [...list].sort((a, b) => {
    const ra = recency(a);
    const rb = recency(b);
    if (Number.isNaN(ra)) return Number.isNaN(rb) ? 0 : 1;
    if (Number.isNaN(rb)) return -1;
    return rb - ra;
  });
}

const collator = new Intl.Collator('zh-CN');

export function sortCanvases(list: ProjectCanvas[]): ProjectCanvas[] {
  return [...list].sort(
    (a, b) => (Number(a.order) || 0) - (Number(b.order) || 0) || collator.compare(a.title ?? '', b.title ?? ''),
  );
}

function normalised(p: Project): Project {
  return { ...p, canvases: sortCanvases(Array.isArray(p.canvases) ? p.canvases : []) };
}

export function episodeCount(n: unknown): number {
  const v = typeof n === 'number' ? n : typeof n === 'string' && n.trim() !== '' ? Number(n) : NaN;
  if (!Number.isFinite(v)) return 1;
  return Math.min(50, Math.max(1, Math.trunc(v)));
}

function readLastCanvas(): Record<string, string> {
  try {
    const v: unknown = JSON.parse(browserStorage.getItem(LAST_CANVAS_KEY) ?? '{}');
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, string>) : {};
  } catch {
    return {};
  }
}

export function lastCanvasOf(projectId: string): string | undefined {
  const v = readLastCanvas()[projectId];
  return typeof v === 'string' && v ? v : undefined;
}

function errorText(err: unknown): string {
  const m = err instanceof Error ? ((err as { serverMessage?: string }).serverMessage ?? err.message) : '';
  return m || TEXT_LOAD_PROJECTS_FAILED;
}

export const useProjectsStore = create<ProjectsState>((set, get) => {
  const patchProject = (id: string, change: (p: Project) => Project) =>
    set({ projects: get().projects.map((p) => (p.id === id ? change(p) : p)) });

  return {
    projects: [],
    loaded: false,
    loading: false,
    loadError: '',
    current: null,

    async refresh() {
      set({ loading: true });
      try {
        const list = await api.listProjects();
        const projects = sortProjects((Array.isArray(list) ? (list as Project[]) : []).map(normalised));
        set({ projects, loaded: true, loading: false, loadError: '' });
        return projects;
      } catch (err) {
        set({ loaded: true, loading: false, loadError: errorText(err) });
        return get().projects;
      }
    },

    ensureLoaded() {
      const s = get();
      if (!s.loaded && !s.loading) return s.refresh();
    },

    async fetchProject(id) {
      const p = (await api.getProject(id)) as Project;
      get().upsertProject(p);
      return p;
    },

    upsertProject(p) {
      const next = normalised(p);
      const rest = get().projects.filter((x) => x.id !== p.id);
      const at = get().projects.findIndex((x) => x.id === p.id);
      const list = at < 0 ? [next, ...rest] : get().projects.map((x) => (x.id === p.id ? next : x));
      set({ projects: sortProjects(list) });
    },

    async createProject(body) {
      const p = (await api.createProject(body)) as Project;
      get().upsertProject(p);
      return p;
    },

    async openFolder(path) {
      const p = (await api.openProjectFolder(path)) as Project;
      get().upsertProject(p);
      return p;
    },

    async renameProject(id, title) {
      const p = (await api.renameProject(id, title)) as Project;
      get().upsertProject(p);
      return p;
    },

    async setCloudSync(id, on) {
      const p = (await api.setProjectCloudSync(id, on)) as Project;
      get().upsertProject(p);
      return p;
    },

    // Its canvases are forgotten too, so a result that arrives later cannot bring one back.
    async removeProject(id, deleteFiles = false, forGood = false) {
      const project = get().projects.find((p) => p.id === id);
      const reply: unknown = await api.removeProject(id, deleteFiles, forGood);
      const canvases = useCanvasStore.getState();
      for (const c of project?.canvases ?? []) {
        dropPendingCanvasUpdates(c.id);
        canvases.forgetCanvas(c.id);
      }
      const current = get().current;
      set({ projects: get().projects.filter((p) => p.id !== id) });
      if (current?.projectId === id) get().setCurrent(null);
      const warning = (reply as { warning?: unknown } | undefined)?.warning;
      return typeof warning === 'string' && warning ? warning : undefined;
    },

    async touchProject(id) {
      patchProject(id, (p) => ({ ...p, last_opened_at: new Date().toISOString() }));
      set({ projects: sortProjects(get().projects) });
      await api.touchProject(id).catch(() => undefined);
    },

    async createCanvas(projectId, title) {
      const c = (await api.createProjectCanvas(projectId, title)) as ProjectCanvas;
      patchProject(projectId, (p) => ({
        ...p,
        canvases: [...p.canvases.filter((x) => x.id !== c.id), c],
      }));
      return c;
    },

    async renameCanvas(projectId, canvasId, title) {
      const reply = await api.renameProjectCanvas(projectId, canvasId, title);
      patchProject(projectId, (p) => ({
        ...p,
        canvases: p.canvases.map((c) => (c.id === canvasId ? { ...c, ...reply } : c)),
      }));
    },

    async reorderCanvases(projectId, ids) {
      const before = get().projects.find((p) => p.id === projectId);
      if (!before) return;
      patchProject(projectId, (p) => ({ ...p, canvases: reorderedCanvases(p.canvases, ids) }));
      try {
        const reply = await api.reorderProjectCanvases(projectId, ids);
        if (Array.isArray(reply) && reply.length)
          patchProject(projectId, (p) => ({ ...p, canvases: sortCanvases(reply as ProjectCanvas[]) }));
      } catch (err) {
        patchProject(projectId, () => before);
        throw err;
      }
    },

    async deleteCanvas(projectId, canvasId) {
      await api.deleteProjectCanvas(projectId, canvasId);
      patchProject(projectId, (p) => ({ ...p, canvases: p.canvases.filter((c) => c.id !== canvasId) }));
    },

    setCurrent(value) {
      const old = get().current;
      if (old?.projectId === value?.projectId && old?.canvasId === value?.canvasId) return;
      if (value?.projectId && value.canvasId) {
        const last = readLastCanvas();
        last[value.projectId] = value.canvasId;
        browserStorage.setItem(LAST_CANVAS_KEY, JSON.stringify(last));
      }
      set({ current: value });
    },

    async resolveProjectForCanvas(canvasId, projectIdHint) {
      const held = projectOfCanvas(get().projects, canvasId);
      if (held) return held;
      if (projectIdHint) {
        try {
          return await get().fetchProject(projectIdHint);
        } catch {
          /* fall through to a fresh list */
        }
      }
      return projectOfCanvas(await get().refresh(), canvasId) ?? null;
    },
  };
});

// The listed ids first in their order (unknown ones skipped, each once), then the others in
// canvas order; orders renumbered from 0.
// The project of the canvas that is open, if any; uploads and generations made meanwhile land in it.
export function currentProjectId(): string | null {
  return useProjectsStore.getState().current?.projectId || null;
}

export function reorderedCanvases(canvases: ProjectCanvas[], ids: string[]): ProjectCanvas[] {
  const byId = new Map(canvases.map((c) => [c.id, c]));
  const first: ProjectCanvas[] = [];
  for (const id of ids) {
    const c = byId.get(id);
    if (!c) continue;
    first.push(c);
    byId.delete(id);
  }
  const rest = sortCanvases(canvases).filter((c) => byId.has(c.id));
  return [...first, ...rest].map((c, order) => ({ ...c, order }));
}

export function projectOfCanvas(projects: Project[], canvasId: string): Project | undefined {
  return projects.find((p) => Array.isArray(p.canvases) && p.canvases.some((c) => c.id === canvasId));
}

export function projectRoute(project: Project): string {
  const first = sortCanvases(project.canvases ?? [])[0];
  if (project.type === 'single' && first) return `/canvas/${first.id}`;
  return `/project/${project.id}`;
}

const EPISODE_LABEL = /^第\d+集$/;

// An episode keeps the label it was created with ("第 4 集") when it moves; that label is its
// title, shown once rather than behind the label of its new place.
export function episodeTitle(n: number, title: string): string {
  if (n === 0) return title.trim();
  const label = `第 ${n} 集`;
  const t = title.trim();
  const bare = t.replace(/\s+/g, '');
  if (!t || bare === label.replace(/\s+/g, '')) return label;
  if (EPISODE_LABEL.test(bare)) return t;
  return `${label} · ${t}`;
}

export interface CanvasTitleParts {
  projectTitle: string;
  canvasTitle: string;
  episodeNumber: number;
  isDrama: boolean;
}

export function canvasTitleParts(
  project: Project | null | undefined,
  canvasId: string,
  title: string,
): CanvasTitleParts {
  if (!project) return { projectTitle: '', canvasTitle: title, episodeNumber: 0, isDrama: false };
  if (project.type === 'drama') {
    const ordered = sortCanvases(project.canvases ?? []);
    const at = ordered.findIndex((c) => c.id === canvasId);
    return {
      projectTitle: project.title,
      canvasTitle: title || (at >= 0 ? ordered[at].title : '') || '',
      episodeNumber: at + 1,
      isDrama: true,
    };
  }
  const same = !title || title.trim() === (project.title ?? '').trim();
  return { projectTitle: project.title, canvasTitle: same ? '' : title, episodeNumber: 0, isDrama: false };
}

export function relativeTime(
  value: string | number | Date | null | undefined,
  now: number | Date = Date.now(),
): string {
  if (value === null || value === undefined || value === '') return '';
  const t = new Date(value).getTime();
  if (Number.isNaN(t)) return '';
  const diff = Math.max(0, (now instanceof Date ? now.getTime() : now) - t);
  const minute = 60_000;
  const hour = 60 * minute;
  const day = 24 * hour;
  if (diff < minute) return '刚刚';
  if (diff < hour) return `${Math.floor(diff / minute)} 分钟前`;
  if (diff < day) return `${Math.floor(diff / hour)} 小时前`;
  if (diff < 7 * day) return `${Math.floor(diff / day)} 天前`;
  return new Date(t).toLocaleDateString('zh-CN', { year: 'numeric', month: '2-digit', day: '2-digit' });
}

export function moveItem<T>(list: readonly T[], from: number, to: number): T[] {
  const out = [...list];
  if (from < 0 || from >= list.length || !Number.isInteger(from)) return out;
  const [item] = out.splice(from, 1);
  const at = Math.min(Math.max(0, Math.trunc(to)), out.length);
  out.splice(at, 0, item);
  return out;
}
