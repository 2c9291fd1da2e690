// The canvas documents and templates: loaded from loomhall at page start, saved back 400 ms
// after each change, with a local cache for a start without loomhall.
import { create } from 'zustand';
import { api, ApiError } from '../api/client';
import { completeDocument, emptyDocument, migrateDocument, nowIso } from '../canvas/document';
import { sameValue } from '../canvas/equal';
import { randomId } from '../canvas/ids';
import { DEFAULT_CANVAS_TITLE, type CanvasDocument } from '../canvas/types';
import { confirmDialog } from '../shell/dialog_service';
import { browserStorage } from '../storage/browser_storage';
import { appStateStore } from '../storage/item_store';
import { isRecord } from '../util/read';

export const CACHE_KEY = 'driftboard:canvas_store';
export const TEMPLATES_KEY = 'driftboard:templates';
export const TEXT_LOAD_FAILED = '画布库读取失败:服务端不可达且无本地缓存';
export const TEXT_SAVE_FAILED = '画布保存失败,稍后重试: ';
export const TEXT_OFFLINE = '本机服务暂时连不上,这次的画布改动不会保存';
export const TEXT_WIPE_TITLE = '确认保存这次大幅删除？';
export const TEXT_WIPE_CONFIRM = '确认保存';
export const TEXT_WIPE_CANCEL = '暂不保存';
export const TEXT_IMPORTED_TITLE = '导入画布';
export const TEXT_TEMPLATE_TITLE = '未命名模板';

export function wipeText(prevNodes: number, newNodes: number): string {
  return `本机服务里这张画布还有 ${prevNodes} 个节点，这次保存后只剩 ${newNodes} 个。确认后覆盖保存（旧版本仍在版本记录里）。`;
}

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

function notify(text: string): void {
  const seq = (useCanvasSaveStatus.getState().notice?.seq ?? 0) + 1;
  useCanvasSaveStatus.setState({ notice: { text, seq } });
}

// Private to the store.
const snapshots = new Map<string, string>(); // canvas id -> JSON as loomhall last accepted it
const savedRef = new Map<string, CanvasDocument>(); // canvas id -> the object whose JSON that is
const projectOf = new Map<string, string>(); // canvas id -> project id from the last list
const forced = new Set<string>(); // canvases whose next save passes the wipe guard
const asking = new Set<string>(); // canvases whose wipe question is open
const declined = new Map<string, string>(); // canvas id -> JSON the user chose not to save
const questions = new Map<string, Promise<void>>(); // canvas id -> its open wipe question
const saveErrors = new Map<string, string>(); // canvas id -> why its last save failed
const jsonCache = new WeakMap<object, string>();
let savingEnabled = false;
let timer: ReturnType<typeof setTimeout> | undefined;
let running: Promise<void> | null = null;
let queued = false;
let failing = false;
let keepaliveNext = false;
let templatesWritten: CanvasDocument[] | null = null;

function jsonOf(doc: object): string {
  let json = jsonCache.get(doc);
  if (json === undefined) {
    json = JSON.stringify(doc);
    jsonCache.set(doc, json);
  }
  return json;
}

function remember(doc: CanvasDocument): void {
  snapshots.set(doc.id, jsonOf(doc));
  savedRef.set(doc.id, doc);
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

function documentsOf(list: unknown): CanvasDocument[] {
  return Array.isArray(list)
    ? list.filter((d): d is CanvasDocument => isRecord(d) && typeof d.id === 'string').map(migrateDocument)
    : [];
}

function readCache(): { projects: CanvasDocument[]; templates: CanvasDocument[] } | null {
  let value: unknown = browserStorage.getItem(CACHE_KEY);
  for (let i = 0; i < 2 && typeof value === 'string'; i++) {
    try {
      value = JSON.parse(value);
    } catch {
      return null;
    }
  }
  if (!isRecord(value) || !isRecord(value.state)) return null;
  const { projects, templates } = value.state;
  if (!Array.isArray(projects) || !Array.isArray(templates)) return null;
  return { projects: documentsOf(projects), templates: documentsOf(templates) };
}

function writeCache(projects: CanvasDocument[], templates: CanvasDocument[]): void {
  const list = (docs: CanvasDocument[]) => '[' + docs.map(jsonOf).join(',') + ']';
  browserStorage.setItem(
    CACHE_KEY,
    `{"state":{"projects":${list(projects)},"templates":${list(templates)}},"version":0}`,
  );
}

function raceList(): Promise<unknown[] | null> {
  return new Promise((resolve) => {
    const t = setTimeout(() => resolve(null), CANVAS_TIMINGS.listRaceMs);
    api.canvasList().then(
      (list) => {
        clearTimeout(t);
        resolve(Array.isArray(list) ? list : []);
      },
      () => {
        clearTimeout(t);
        resolve(null);
      },
    );
  });
}

async function loadOnce(mine: number): Promise<void> {
  const list = await raceList();
  if (mine !== session) return;
  if (list) {
    projectOf.clear();
    const projects: CanvasDocument[] = [];
    for (const entry of list) {
      if (!isRecord(entry) || typeof entry.id !== 'string') continue;
      if (typeof entry.project_id === 'string') projectOf.set(entry.id, entry.project_id);
      try {
        const raw = await api.canvasGetDoc(entry.id);
        // The route's id is the canvas; a stray id inside the document must not redirect saves.
        if (isRecord(raw) && typeof raw.id === 'string')
          projects.push(migrateDocument({ ...raw, id: entry.id } as CanvasDocument));
      } catch {
        /* a canvas that cannot be read is left out */
      }
    }
    let templates: CanvasDocument[] = [];
    try {
      templates = documentsOf(await appStateStore.getItem(TEMPLATES_KEY));
    } catch {
      templates = [];
    }
    snapshots.clear();
    savedRef.clear();
    for (const doc of projects) remember(doc);
    templatesWritten = templates;
    writeCache(projects, templates);
    if (mine !== session) return;
    useCanvasStore.setState({ projects, templates, hydrated: true, loadError: false });
    savingEnabled = true;
    return;
  }
  const cached = readCache();
  if (!cached) throw new Error(TEXT_LOAD_FAILED);
  useCanvasStore.setState({ ...cached, hydrated: true, loadError: false });
  useCanvasSaveStatus.setState({ offline: true });
  notify(TEXT_OFFLINE);
}

// Each start and stop opens a new session; work of an older one (a load or a save pass still
// under way) leaves no trace in the new one.
let session = 0;
let active = false;
let retryTimer: ReturnType<typeof setTimeout> | undefined;

// Loads the library, retrying every 3 s until it succeeds, and saves it from then on. The
// function it gives ends both and empties the store, so that the next signed-in user starts
// from their own canvases and never saves another account's.
export function startCanvasLibrary(): () => void {
  if (active) return stopCanvasLibrary;
  active = true;
  const mine = ++session;
  const attempt = () => {
    loadOnce(mine).catch(() => {
      if (mine !== session) return;
      useCanvasStore.setState({ loadError: true });
      retryTimer = setTimeout(attempt, CANVAS_TIMINGS.loadRetryMs);
    });
  };
  attempt();
  window.addEventListener('pagehide', flushOnPageHide);
  return stopCanvasLibrary;
}

function stopCanvasLibrary(): void {
  if (!active) return;
  active = false;
  session++;
  savingEnabled = false;
  clearTimeout(retryTimer);
  clearTimeout(timer);
  timer = undefined;
  queued = false;
  failing = false;
  keepaliveNext = false;
  templatesWritten = null;
  for (const m of [snapshots, savedRef, projectOf, declined, questions, saveErrors]) m.clear();
  forced.clear();
  asking.clear();
  window.removeEventListener('pagehide', flushOnPageHide);
  useCanvasStore.setState({ hydrated: false, loadError: false, projects: [], templates: [] });
  useCanvasSaveStatus.setState({ offline: false, notice: null });
}

// ---- saving

useCanvasStore.subscribe((s, prev) => {
  if (!savingEnabled) return;
  if (s.projects === prev.projects && s.templates === prev.templates) return;
  schedule(CANVAS_TIMINGS.saveDelayMs);
});

function schedule(delay: number): void {
  clearTimeout(timer);
  timer = setTimeout(() => {
    timer = undefined;
    runPass();
  }, delay);
}

function runPass(): void {
  if (running) {
    queued = true;
    return;
  }
  // A pass that throws (a document that cannot be written as JSON) records nothing; the next
  // change runs another.
  running = pass()
    .catch(() => undefined)
    .finally(() => {
      running = null;
      if (queued) {
        queued = false;
        runPass();
      }
    });
}

// Keepalive requests are limited in size; larger bodies go as usual and may be cut off.
const KEEPALIVE_LIMIT = 60_000;

function wipeCounts(err: unknown): { prev: number; next: number } | null {
  if (!(err instanceof ApiError) || err.status !== 409 || !isRecord(err.body)) return null;
  const { error, prev_nodes: prev, new_nodes: next } = err.body;
  if (error !== 'canvas_wipe_blocked' || typeof prev !== 'number' || typeof next !== 'number') return null;
  return { prev, next };
}

function errorMessage(err: unknown): string {
  if (err instanceof ApiError) return err.serverMessage;
  return err instanceof Error ? err.message : String(err);
}

function askWipe(id: string, prev: number, next: number): Promise<void> {
  const asked = askWipeOnce(id, prev, next).finally(() => {
    if (questions.get(id) === asked) questions.delete(id);
  });
  questions.set(id, asked);
  return asked;
}

async function askWipeOnce(id: string, prev: number, next: number): Promise<void> {
  const mine = session;
  asking.add(id);
  const ok = await confirmDialog(TEXT_WIPE_TITLE, {
    message: wipeText(prev, next),
    confirmLabel: TEXT_WIPE_CONFIRM,
    cancelLabel: TEXT_WIPE_CANCEL,
    danger: true,
  });
  if (mine !== session) return;
  asking.delete(id);
  const doc = useCanvasStore.getState().openProject(id);
  if (!doc) return;
  if (ok) {
    forced.add(id);
    declined.delete(id);
    runPass();
  } else {
    declined.set(id, jsonOf(doc));
  }
}

async function pass(): Promise<void> {
  const mine = session;
  const { projects, templates } = useCanvasStore.getState();
  const keepalive = keepaliveNext;
  keepaliveNext = false;
  let firstError: string | null = null;
  const present = new Set(projects.map((d) => d.id));
  for (const id of [...snapshots.keys()]) {
    if (present.has(id)) continue;
    try {
      await api.canvasDeleteDoc(id);
      if (mine !== session) return;
      snapshots.delete(id);
      savedRef.delete(id);
    } catch (err) {
      if (mine !== session) return;
      if (err instanceof ApiError && err.status === 404) {
        snapshots.delete(id);
        savedRef.delete(id);
      } else firstError ??= errorMessage(err);
    }
  }
  for (const doc of projects) {
    if (savedRef.get(doc.id) === doc || asking.has(doc.id)) continue;
    const json = jsonOf(doc);
    if (json === snapshots.get(doc.id)) {
      savedRef.set(doc.id, doc);
      continue;
    }
    if (declined.get(doc.id) === json) continue;
    declined.delete(doc.id);
    const force = forced.has(doc.id);
    try {
      await api.canvasPutDoc(doc.id, doc, doc.title, {
        json,
        force,
        keepalive: keepalive && json.length < KEEPALIVE_LIMIT,
      });
      if (mine !== session) return;
      snapshots.set(doc.id, json);
      savedRef.set(doc.id, doc);
      forced.delete(doc.id);
      saveErrors.delete(doc.id);
    } catch (err) {
      if (mine !== session) return;
      const wipe = force ? null : wipeCounts(err);
      if (wipe) void askWipe(doc.id, wipe.prev, wipe.next);
      else {
        firstError ??= errorMessage(err);
        saveErrors.set(doc.id, errorMessage(err));
      }
    }
  }
  if (templates !== templatesWritten) {
    try {
      await appStateStore.setItem(TEMPLATES_KEY, templates);
      if (mine === session) templatesWritten = templates;
    } catch {
      /* written again with the next pass */
    }
    if (mine !== session) return;
  }
  const now = useCanvasStore.getState();
  writeCache(now.projects, now.templates);
  if (firstError === null) {
    failing = false;
    return;
  }
  if (!failing) notify(TEXT_SAVE_FAILED + firstError);
  failing = true;
  if (!timer && !queued) schedule(CANVAS_TIMINGS.saveRetryMs);
}

export type SaveNowResult = { ok: true } | { ok: false; error: string };

// Saves one canvas at once through the store's own pass, and its wipe question when loomhall
// asks one; ok when loomhall then holds the canvas as it stood (or as it stands now). The error
// is the failed request's message, empty when the user chose not to save.
export async function saveCanvasNow(id: string): Promise<SaveNowResult> {
  const doc = useCanvasStore.getState().openProject(id);
  if (!doc) return { ok: false, error: '' };
  if (!savingEnabled) return { ok: false, error: TEXT_OFFLINE };
  const mine = session;
  const wanted = jsonOf(doc);
  // Asked for now: a wipe the user declined for the autosave is asked about again.
  declined.delete(id);
  runPassNow();
  for (;;) {
    while (running) await running;
    const question = questions.get(id);
    if (!question) break;
    await question;
  }
  if (mine !== session) return { ok: false, error: '' };
  const saved = snapshots.get(id);
  const now = useCanvasStore.getState().openProject(id);
  if (saved !== undefined && (saved === wanted || (now && saved === jsonOf(now)))) return { ok: true };
  return { ok: false, error: saveErrors.get(id) ?? '' };
}

function runPassNow(): void {
  clearTimeout(timer);
  timer = undefined;
  runPass();
}

async function passesDone(): Promise<void> {
  while (running) await running;
}

// Whether loomhall holds the canvas as it stands now.
function held(id: string): boolean {
  const doc = useCanvasStore.getState().openProject(id);
  return !!doc && snapshots.get(id) === jsonOf(doc);
}

// Saves the given canvases at once through the store's own pass; answers those loomhall then
// holds as they stand, and for the others the first one's failure.
export async function saveCanvasesNow(ids: readonly string[]): Promise<{ saved: string[]; error: string }> {
  if (!savingEnabled) return { saved: [], error: TEXT_OFFLINE };
  const mine = session;
  runPassNow();
  await passesDone();
  if (mine !== session) return { saved: [], error: TEXT_OFFLINE };
  const saved = ids.filter(held);
  const missing = ids.find((id) => !saved.includes(id));
  return { saved, error: missing === undefined ? '' : (saveErrors.get(missing) ?? TEXT_OFFLINE) };
}

// A change still waiting for its timer is sent as the page goes away.
function flushOnPageHide(): void {
  if (!timer) return;
  clearTimeout(timer);
  timer = undefined;
  keepaliveNext = true;
  runPass();
}

// Sends every change still waiting and resolves once loomhall holds each canvas as it stands;
// rejects with the first save's failure. Used before the account changes, when the library
// and its pending saves are dropped.
export async function flushCanvasSaves(): Promise<void> {
  if (!savingEnabled) return;
  const mine = session;
  runPassNow();
  await passesDone();
  // A wipe question that is answered "save" runs one more pass.
  await Promise.all([...questions.values()]);
  await passesDone();
  if (mine !== session) return;
  for (const doc of useCanvasStore.getState().projects) {
    const json = jsonOf(doc);
    if (snapshots.get(doc.id) === json || declined.get(doc.id) === json) continue;
    throw new Error(saveErrors.get(doc.id) ?? TEXT_OFFLINE);
  }
}
