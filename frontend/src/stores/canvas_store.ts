// The canvas documents and templates: loaded from loomhall at page start, saved back 400 ms
// after each change, with a local cache for a start without loomhall.
import { create } from 'zustand';
import { api, ApiError } from '../api/client';
import { completeDocument, emptyDocument, migrateDocument, nowIso } from '../canvas/document';
import { sameValue } from '../canvas/equal';
import { randomId } from '../canvas/ids';
import { DEFAULT_CANVAS_TITLE, type CanvasDocument } from '../canvas/types';
import { declined, forced, projectOf, remember, savedRef, snapshots } from './canvas_sync_state';
import { isRecord } from '../util/read';

export const CACHE_KEY = 'driftboard:canvas_store';
export const TEMPLATES_KEY = 'driftboard:templates';
export const TEXT_LOAD_FAILED = '画布库读取失败:服务端不可达且无本地缓存';
export const TEXT_SAVE_FAILED = '画布保存失败,稍后重试: ';
export const TEXT_OFFLINE = '本机服务暂时连不上,这次的画布改动不会保存';
export const TEXT_IMPORTED_TITLE = '导入画布';
export const TEXT_TEMPLATE_TITLE = '未命名模板';

// Waiting times of loading and saving.
export const CANVAS_TIMINGS = { listRaceMs: 12_000, loadRetryMs: 3_000, saveDelayMs: 400, saveRetryMs: 3_000 };

export interface CanvasStoreState {
  hydrated: boolean;
  loadError: boolean;
  projects: CanvasDocument[];
  templates: CanvasDocument[];
  createProject(title?: string): string;
  importProject(doc: Partial<CanvasDocument>): string;
  openProject(id: string): CanvasDocument | null;
  renameProject(id: string, title: string): void;
  deleteProjects(ids: string[]): void;
  replaceProjects(list: CanvasDocument[]): void;
  ensureCanvas(id: string, title?: string): Promise<CanvasDocument | null>;
  forgetCanvas(id: string): void;
  updateProject(id: string, patch: Partial<CanvasDocument>): void;
  saveAsTemplate(id: string, title?: string): string | null;
  createFromTemplate(templateId: string): string | null;
  deleteTemplates(ids: string[]): void;
  renameTemplate(id: string, title: string): void;
}

// What the page shows about saving: the offline notice while a cached library lasts, and one
// error per streak of failed saves.
export interface CanvasSaveStatus {
  offline: boolean;
  notice: { text: string; seq: number } | null;
}

export const useCanvasSaveStatus = create<CanvasSaveStatus>(() => ({ offline: false, notice: null }));

export function notify(text: string): void {
  const seq = (useCanvasSaveStatus.getState().notice?.seq ?? 0) + 1;
  useCanvasSaveStatus.setState({ notice: { text, seq } });
}

function newDocumentFrom(src: Partial<CanvasDocument>, id: string, title: string): CanvasDocument {
  const now = nowIso();
  const doc: CanvasDocument = {
    ...emptyDocument(id, title, now),
    nodes: structuredClone(Array.isArray(src.nodes) ? src.nodes : []),
    connections: structuredClone(Array.isArray(src.connections) ? src.connections : []),
    backgroundMode: src.backgroundMode ?? 'dots',
    showImageInfo: src.showImageInfo ?? false,
    viewport: isRecord(src.viewport) ? { ...src.viewport } : { x: 0, y: 0, k: 1 },
    directorMode: src.directorMode ?? false,
  };
  if (src.generationDefaults !== undefined) doc.generationDefaults = structuredClone(src.generationDefaults);
  return doc;
}

function trimmedOr(title: unknown, fallback: string): string {
  const t = typeof title === 'string' ? title.trim() : '';
  return t || fallback;
}

function renamed<T extends CanvasDocument>(list: T[], id: string, title: string): T[] {
  const t = typeof title === 'string' ? title.trim() : '';
  return list.map((d) => (d.id === id ? { ...d, title: t || d.title, updatedAt: nowIso() } : d));
}

// A patch member that changes nothing; an absent director mode is off.
function unchanged(doc: CanvasDocument, key: string, value: unknown): boolean {
  const old = doc[key];
  if (key === 'directorMode') return !!old === !!value;
  return sameValue(old, value);
}

export const useCanvasStore = create<CanvasStoreState>((set, get) => ({
  hydrated: false,
  loadError: false,
  projects: [],
  templates: [],

  createProject(title = DEFAULT_CANVAS_TITLE) {
    const doc = emptyDocument(randomId(), title);
    set({ projects: [doc, ...get().projects] });
    return doc.id;
  },

  importProject(src) {
    const doc = newDocumentFrom(src, randomId(), trimmedOr(src.title, TEXT_IMPORTED_TITLE));
    if (typeof src.createdAt === 'string' && src.createdAt) doc.createdAt = src.createdAt;
    doc.chatSessions = Array.isArray(src.chatSessions) ? src.chatSessions : [];
    doc.activeChatId = src.activeChatId ?? null;
    set({ projects: [doc, ...get().projects] });
    return doc.id;
  },

  openProject(id) {
    return get().projects.find((d) => d.id === id) ?? null;
  },

  renameProject(id, title) {
    set({ projects: renamed(get().projects, id, title) });
  },

  deleteProjects(ids) {
    const drop = new Set(ids);
    set({ projects: get().projects.filter((d) => !drop.has(d.id)) });
  },

  replaceProjects(list) {
    set({ projects: list });
  },

  async ensureCanvas(id, title = DEFAULT_CANVAS_TITLE) {
    const here = get().openProject(id);
    if (here) return here;
    let doc: CanvasDocument;
    try {
      const raw = await api.canvasGetDoc(id);
      if (!isRecord(raw) || typeof raw.id !== 'string') return null;
      doc = migrateDocument(completeDocument(raw, id, title));
      remember(doc);
    } catch (err) {
      if (!(err instanceof ApiError) || err.status !== 404) return null;
      doc = emptyDocument(id, title);
    }
    const meanwhile = get().openProject(id);
    if (meanwhile) return meanwhile;
    set({ projects: [doc, ...get().projects] });
    return doc;
  },

  forgetCanvas(id) {
    snapshots.delete(id);
    savedRef.delete(id);
    projectOf.delete(id);
    forced.delete(id);
    declined.delete(id);
    set({ projects: get().projects.filter((d) => d.id !== id) });
  },

  updateProject(id, patch) {
    const doc = get().openProject(id);
    if (!doc) return;
    const entries = Object.entries(patch).filter(([k]) => k !== 'id');
    if (entries.every(([k, v]) => unchanged(doc, k, v))) return;
    const next = { ...doc, ...Object.fromEntries(entries), updatedAt: nowIso() } as CanvasDocument;
    set({ projects: get().projects.map((d) => (d.id === id ? next : d)) });
  },

  saveAsTemplate(id, title) {
    const doc = get().openProject(id);
    if (!doc) return null;
    const template = newDocumentFrom(doc, randomId(), trimmedOr(title, trimmedOr(doc.title, TEXT_TEMPLATE_TITLE)));
    set({ templates: [template, ...get().templates] });
    return template.id;
  },

  createFromTemplate(templateId) {
    const template = get().templates.find((t) => t.id === templateId);
    if (!template) return null;
    const doc = newDocumentFrom(template, randomId(), template.title);
    set({ projects: [doc, ...get().projects] });
    return doc.id;
  },

  deleteTemplates(ids) {
    const drop = new Set(ids);
    set({ templates: get().templates.filter((t) => !drop.has(t.id)) });
  },

  renameTemplate(id, title) {
    set({ templates: renamed(get().templates, id, title) });
  },
}));

export function projectIdOfCanvas(canvasId: string): string {
  return projectOf.get(canvasId) ?? '';
}

// The editor calls this when the user has confirmed "清空画布": that canvas's next save passes
// loomhall's wipe guard. Nothing else ever sends the override unasked.
export function markCleared(canvasId: string): void {
  forced.add(canvasId);
}

// ---- loading
