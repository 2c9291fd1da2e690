// Loading and saving the canvas library: the list and documents read from loomhall (or the
// local cache), every change written back after a pause, and loomhall's wipe guard turned into
// a question for the user.
import { create } from 'zustand';
import { api, ApiError } from '../api/client';
import { migrateDocument } from '../canvas/document';
import { isRecord } from '../util/read';
import type { CanvasDocument } from '../canvas/types';
import { browserStorage } from '../host/browser_storage';
import { appStateStore } from '../storage/item_store';
import { bodyOf, encodedOf, sameEncoding, textOfAll } from './canvas_encoding';
import {
  CACHE_KEY,
  CANVAS_TIMINGS,
  notify,
  TEMPLATES_KEY,
  TEXT_LOAD_FAILED,
  TEXT_OFFLINE,
  TEXT_SAVE_FAILED,
  useCanvasSaveStatus,
  useCanvasStore,
} from './canvas_store';
import {
  asking,
  declined,
  forced,
  projectOf,
  questions,
  remember,
  savedRef,
  saveErrors,
  snapshots,
  sync,
} from './canvas_sync_state';

// A save loomhall refused because it would drop most of the canvas's nodes: the UI asks the
// user and answers; until then the canvas is not saved.
export interface WipeQuestion {
  id: string;
  prevNodes: number;
  newNodes: number;
  answer(ok: boolean): void;
}

export const useCanvasQuestions = create<{ wipes: WipeQuestion[] }>(() => ({ wipes: [] }));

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
  const list = (docs: CanvasDocument[]) => '[' + docs.map((d) => textOfAll(encodedOf(d))).join(',') + ']';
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
  if (mine !== sync.session) return;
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
    sync.templatesWritten = templates;
    writeCache(projects, templates);
    if (mine !== sync.session) return;
    useCanvasStore.setState({ projects, templates, hydrated: true, loadError: false });
    sync.savingEnabled = true;
    return;
  }
  const cached = readCache();
  if (!cached) throw new Error(TEXT_LOAD_FAILED);
  useCanvasStore.setState({ ...cached, hydrated: true, loadError: false });
  useCanvasSaveStatus.setState({ offline: true });
  notify(TEXT_OFFLINE);
}

// Loads the library, retrying every 3 s until it succeeds, and saves it from then on. The
// function it gives ends both and empties the store, so that the next signed-in user starts
// from their own canvases and never saves another account's.
export function startCanvasLibrary(): () => void {
  if (sync.active) return stopCanvasLibrary;
  sync.active = true;
  const mine = ++sync.session;
  const attempt = () => {
    loadOnce(mine).catch(() => {
      if (mine !== sync.session) return;
      useCanvasStore.setState({ loadError: true });
      sync.retryTimer = setTimeout(attempt, CANVAS_TIMINGS.loadRetryMs);
    });
  };
  attempt();
  window.addEventListener('pagehide', flushOnPageHide);
  return stopCanvasLibrary;
}

function stopCanvasLibrary(): void {
  if (!sync.active) return;
  sync.active = false;
  sync.session++;
  sync.savingEnabled = false;
  clearTimeout(sync.retryTimer);
  clearTimeout(sync.timer);
  sync.timer = undefined;
  sync.queued = false;
  sync.failing = false;
  sync.keepaliveNext = false;
  sync.templatesWritten = null;
  for (const m of [snapshots, savedRef, projectOf, declined, questions, saveErrors]) m.clear();
  forced.clear();
  asking.clear();
  // An open question belongs to the old session: its answer is no longer wanted.
  for (const q of useCanvasQuestions.getState().wipes) q.answer(false);
  window.removeEventListener('pagehide', flushOnPageHide);
  useCanvasStore.setState({ hydrated: false, loadError: false, projects: [], templates: [] });
  useCanvasSaveStatus.setState({ offline: false, notice: null });
}

// ---- saving

useCanvasStore.subscribe((s, prev) => {
  if (!sync.savingEnabled) return;
  if (s.projects === prev.projects && s.templates === prev.templates) return;
  schedule(CANVAS_TIMINGS.saveDelayMs);
});

function schedule(delay: number): void {
  clearTimeout(sync.timer);
  sync.timer = setTimeout(() => {
    sync.timer = undefined;
    runPass();
  }, delay);
}

function runPass(): void {
  if (sync.running) {
    sync.queued = true;
    return;
  }
  // A pass that throws (a document that cannot be written as JSON) records nothing; the next
  // change runs another.
  sync.running = pass()
    .catch(() => undefined)
    .finally(() => {
      sync.running = null;
      if (sync.queued) {
        sync.queued = false;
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

// Hands the question to whoever shows it and waits for the answer.
function decideWipe(id: string, prev: number, next: number): Promise<boolean> {
  return new Promise((resolve) => {
    const question: WipeQuestion = {
      id,
      prevNodes: prev,
      newNodes: next,
      answer(ok) {
        const open = useCanvasQuestions.getState().wipes;
        if (!open.includes(question)) return;
        useCanvasQuestions.setState({ wipes: open.filter((q) => q !== question) });
        resolve(ok);
      },
    };
    useCanvasQuestions.setState({ wipes: [...useCanvasQuestions.getState().wipes, question] });
  });
}

async function askWipeOnce(id: string, prev: number, next: number): Promise<void> {
  const mine = sync.session;
  asking.add(id);
  const ok = await decideWipe(id, prev, next);
  if (mine !== sync.session) return;
  asking.delete(id);
  const doc = useCanvasStore.getState().openProject(id);
  if (!doc) return;
  if (ok) {
    forced.add(id);
    declined.delete(id);
    runPass();
  } else {
    declined.set(id, encodedOf(doc));
  }
}

async function pass(): Promise<void> {
  const mine = sync.session;
  const { projects, templates } = useCanvasStore.getState();
  const keepalive = sync.keepaliveNext;
  sync.keepaliveNext = false;
  let firstError: string | null = null;
  const present = new Set(projects.map((d) => d.id));
  for (const id of [...snapshots.keys()]) {
    if (present.has(id)) continue;
    try {
      await api.canvasDeleteDoc(id);
      if (mine !== sync.session) return;
      snapshots.delete(id);
      savedRef.delete(id);
    } catch (err) {
      if (mine !== sync.session) return;
      if (err instanceof ApiError && err.status === 404) {
        snapshots.delete(id);
        savedRef.delete(id);
      } else firstError ??= errorMessage(err);
    }
  }
  for (const doc of projects) {
    if (savedRef.get(doc.id) === doc || asking.has(doc.id)) continue;
    const json = encodedOf(doc);
    if (sameEncoding(json, snapshots.get(doc.id))) {
      savedRef.set(doc.id, doc);
      continue;
    }
    if (sameEncoding(declined.get(doc.id), json)) continue;
    declined.delete(doc.id);
    const force = forced.has(doc.id);
    try {
      await api.canvasPutDoc(doc.id, doc, doc.title, {
        body: bodyOf(json),
        force,
        keepalive: keepalive && json.length < KEEPALIVE_LIMIT,
      });
      if (mine !== sync.session) return;
      snapshots.set(doc.id, json);
      savedRef.set(doc.id, doc);
      forced.delete(doc.id);
      saveErrors.delete(doc.id);
    } catch (err) {
      if (mine !== sync.session) return;
      const wipe = force ? null : wipeCounts(err);
      if (wipe) void askWipe(doc.id, wipe.prev, wipe.next);
      else {
        firstError ??= errorMessage(err);
        saveErrors.set(doc.id, errorMessage(err));
      }
    }
  }
  if (templates !== sync.templatesWritten) {
    try {
      await appStateStore.setItem(TEMPLATES_KEY, templates);
      if (mine === sync.session) sync.templatesWritten = templates;
    } catch {
      /* written again with the next pass */
    }
    if (mine !== sync.session) return;
  }
  const now = useCanvasStore.getState();
  writeCache(now.projects, now.templates);
  if (firstError === null) {
    sync.failing = false;
    return;
  }
  if (!sync.failing) notify(TEXT_SAVE_FAILED + firstError);
  sync.failing = true;
  if (!sync.timer && !sync.queued) schedule(CANVAS_TIMINGS.saveRetryMs);
}

export type SaveNowResult = { ok: true } | { ok: false; error: string };

// Saves one canvas at once through the store's own pass, and its wipe question when loomhall
// asks one; ok when loomhall then holds the canvas as it stood (or as it stands now). The error
// is the failed request's message, empty when the user chose not to save.
export async function saveCanvasNow(id: string): Promise<SaveNowResult> {
  const doc = useCanvasStore.getState().openProject(id);
  if (!doc) return { ok: false, error: '' };
  if (!sync.savingEnabled) return { ok: false, error: TEXT_OFFLINE };
  const mine = sync.session;
  const wanted = encodedOf(doc);
  // Asked for now: a wipe the user declined for the autosave is asked about again.
  declined.delete(id);
  runPassNow();
  for (;;) {
    while (sync.running) await sync.running;
    const question = questions.get(id);
    if (!question) break;
    await question;
  }
  if (mine !== sync.session) return { ok: false, error: '' };
  const saved = snapshots.get(id);
  const now = useCanvasStore.getState().openProject(id);
  if (saved !== undefined && (sameEncoding(saved, wanted) || (now && sameEncoding(saved, encodedOf(now)))))
    return { ok: true };
  return { ok: false, error: saveErrors.get(id) ?? '' };
}

function runPassNow(): void {
  clearTimeout(sync.timer);
  sync.timer = undefined;
  runPass();
}

async function passesDone(): Promise<void> {
  while (sync.running) await sync.running;
}

// Whether loomhall holds the canvas as it stands now.
function held(id: string): boolean {
  const doc = useCanvasStore.getState().openProject(id);
  return !!doc && sameEncoding(snapshots.get(id), encodedOf(doc));
}

// Saves the given canvases at once through the store's own pass; answers those loomhall then
// holds as they stand, and for the others the first one's failure.
export async function saveCanvasesNow(ids: readonly string[]): Promise<{ saved: string[]; error: string }> {
  if (!sync.savingEnabled) return { saved: [], error: TEXT_OFFLINE };
  const mine = sync.session;
  runPassNow();
  await passesDone();
  if (mine !== sync.session) return { saved: [], error: TEXT_OFFLINE };
  const saved = ids.filter(held);
  const missing = ids.find((id) => !saved.includes(id));
  return { saved, error: missing === undefined ? '' : (saveErrors.get(missing) ?? TEXT_OFFLINE) };
}

// A change still waiting for its timer is sent as the page goes away.
function flushOnPageHide(): void {
  if (!sync.timer) return;
  clearTimeout(sync.timer);
  sync.timer = undefined;
  sync.keepaliveNext = true;
  runPass();
}

// Sends every change still waiting and resolves once loomhall holds each canvas as it stands;
// rejects with the first save's failure. Used before the account changes, when the library
// and its pending saves are dropped.
export async function flushCanvasSaves(): Promise<void> {
  if (!sync.savingEnabled) return;
  const mine = sync.session;
  runPassNow();
  await passesDone();
  // A wipe question that is answered "save" runs one more pass.
  await Promise.all([...questions.values()]);
  await passesDone();
  if (mine !== sync.session) return;
  for (const doc of useCanvasStore.getState().projects) {
    const json = encodedOf(doc);
    if (sameEncoding(snapshots.get(doc.id), json) || sameEncoding(declined.get(doc.id), json)) continue;
    throw new Error(saveErrors.get(doc.id) ?? TEXT_OFFLINE);
  }
}
