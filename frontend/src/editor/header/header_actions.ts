// The header's commands on the canvas and its project: rename, create, delete, template,
// export and the documentation page.
import { ApiError } from '../../api/client';
import { inShell, invoke } from '../../host/host';
import { useCanvasStore } from '../../stores/canvas_store';
import { useProjectsStore } from '../../stores/projects_store';
import { DEFAULT_PACKAGE_NAME, exportCanvasPackage } from '../../templates/package';
import type { HeaderContext } from './header_rules';
import { renameTarget, templateNameOf } from './header_rules';
import { DOCS_URL } from './header_settings';
import {
  CREATE_FAILED,
  CREATING_EPISODE,
  CURRENT_EPISODE,
  DELETE_CANVAS_TEXT,
  DELETE_EPISODE_TEXT,
  DELETE_FAILED,
  EXPORTED,
  EXPORTING,
  EXPORT_FAILED,
  KEEP_ONE_EPISODE,
  NEW_CANVAS_TITLE,
  NO_CANVAS,
  RENAME_FAILED,
  SAVE_TEMPLATE,
  TEMPLATE_NAME,
  TEMPLATE_SAVED,
  deleteTitle,
} from './header_texts';

export interface HeaderToasts {
  success(text: string): void;
  error(text: string): void;
  warning(text: string): void;
  // shows until the returned function is called
  loading(text: string): () => void;
}

export interface HeaderDeps {
  canvasId: string;
  context(): HeaderContext;
  navigate(to: string): void;
  toast: HeaderToasts;
  // a danger confirmation with "删除" and "取消"
  confirmDelete(title: string, text: string): Promise<boolean>;
  // a one-line question; null when cancelled
  askText(title: string, start: string, placeholder: string): Promise<string | null>;
  openNewProject(): void;
}

export function failureText(err: unknown, fallback: string): string {
  if (err instanceof ApiError) return err.serverMessage || err.message || fallback;
  if (err instanceof Error) return err.message || fallback;
  return typeof err === 'string' && err ? err : fallback;
}

// Renames when the edit changed the text it started from; reports whether it did.
export async function finishRename(d: HeaderDeps, start: string, edited: string): Promise<boolean> {
  const title = renameTarget(start, edited);
  if (!title) return false;
  const c = d.context();
  useCanvasStore.getState().renameProject(d.canvasId, title);
  if (c.kind === 'none') return true;
  try {
    const ps = useProjectsStore.getState();
    if (c.kind === 'drama') await ps.renameCanvas(c.projectId, d.canvasId, title);
    else await ps.renameProject(c.projectId, title);
  } catch (err) {
    d.toast.error(failureText(err, RENAME_FAILED));
  }
  return true;
}

export async function createFromHeader(d: HeaderDeps): Promise<void> {
  const c = d.context();
  if (c.kind === 'single') return d.openNewProject();
  if (c.kind === 'none') {
    const store = useCanvasStore.getState();
    const id = store.createProject(NEW_CANVAS_TITLE(store.projects.length + 1));
    return d.navigate(`/canvas/${id}`);
  }
  const done = d.toast.loading(CREATING_EPISODE);
  try {
    const made = await useProjectsStore.getState().createCanvas(c.projectId);
    await useCanvasStore.getState().ensureCanvas(made.id, made.title);
    d.navigate(`/canvas/${made.id}`);
  } catch (err) {
    d.toast.error(failureText(err, CREATE_FAILED));
  } finally {
    done();
  }
}

export async function deleteFromHeader(d: HeaderDeps): Promise<void> {
  const c = d.context();
  if (c.kind === 'single') return;
  if (c.kind === 'none') {
    // Nothing brings a deleted canvas back, so it is asked first.
    if (!(await d.confirmDelete(deleteTitle(c.title), DELETE_CANVAS_TEXT))) return;
    useCanvasStore.getState().deleteProjects([d.canvasId]);
    return d.navigate('/');
  }
  if (c.episodes.length <= 1) return d.toast.warning(KEEP_ONE_EPISODE);
  if (!(await d.confirmDelete(deleteTitle(c.docTitle || CURRENT_EPISODE), DELETE_EPISODE_TEXT))) return;
  try {
    await useProjectsStore.getState().deleteCanvas(c.projectId, d.canvasId);
    useCanvasStore.getState().forgetCanvas(d.canvasId);
    d.navigate(`/project/${c.projectId}`);
  } catch (err) {
    d.toast.error(failureText(err, DELETE_FAILED));
  }
}

export async function saveTemplateFromHeader(d: HeaderDeps): Promise<void> {
  if (!useCanvasStore.getState().openProject(d.canvasId)) return d.toast.error(NO_CANVAS);
  const name = await d.askText(SAVE_TEMPLATE, templateNameOf(d.context()), TEMPLATE_NAME);
  if (name === null) return;
  // a blank name falls back to the document's title in the store
  if (useCanvasStore.getState().saveAsTemplate(d.canvasId, name)) d.toast.success(TEMPLATE_SAVED);
}

export async function exportFromHeader(d: HeaderDeps): Promise<void> {
  const doc = useCanvasStore.getState().openProject(d.canvasId);
  if (!doc) return d.toast.error(NO_CANVAS);
  const done = d.toast.loading(EXPORTING);
  try {
    // a cancelled save dialog is the user's answer, not a result to report
    if (await exportCanvasPackage([doc], doc.title || DEFAULT_PACKAGE_NAME)) d.toast.success(EXPORTED);
  } catch {
    d.toast.error(EXPORT_FAILED);
  } finally {
    done();
  }
}

// In the desktop program through the system's handler; in a browser a new window that learns
// nothing of this page.
export function openDocs(url = DOCS_URL): void {
  if (new URL(url).protocol !== 'https:') return;
  if (inShell()) {
    invoke('plugin:opener|open_url', { url }).catch((err: unknown) => console.error(err));
    return;
  }
  window.open(url, '_blank', 'noopener,noreferrer');
}
