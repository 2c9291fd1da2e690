// Rules of the project library that the page, its cards and its dialogs share.
import { rawFileUrl } from '../api/client';
import { PROJECT_TYPE_LABELS, relativeTime, type Project } from '../stores/projects_store';
import {
  ASSETS_SUFFIX,
  DEFAULT_LOCATION,
  EPISODES_SUFFIX,
  LAST_OPENED_PREFIX,
  NAME_BAD_CHARS,
  NAME_REQUIRED,
  ONE_CANVAS,
  OPEN_FAILED,
  UNKNOWN_TYPE,
} from './home_texts';

const BAD_NAME_CHARS = /[\\/:*?"<>|]/;

// The warning for a project name (trimmed), or null when it may be used.
export function projectNameProblem(name: string): string | null {
  const t = name.trim();
  if (!t) return NAME_REQUIRED;
  if (BAD_NAME_CHARS.test(t)) return NAME_BAD_CHARS;
  return null;
}

// The folder the dialog will make, as it previews it: a Windows-looking location (a backslash
// and no slash) is joined with a backslash.
export function folderPreview(location: string, name: string): string {
  const loc = location.trim();
  const base = loc ? loc.replace(/[/\\]+$/, '') : DEFAULT_LOCATION;
  const sep = loc.includes('\\') && !loc.includes('/') ? '\\' : '/';
  return base + sep + (name.trim() || '…');
}

// The open-project path shows loomhall's own words without the status code the client puts
// in front ('400 不是有效的项目文件夹' -> "不是有效的项目文件夹").
export function openFailureText(err: unknown): string {
  const raw = err instanceof Error ? err.message : typeof err === 'string' ? err : '';
  return raw.replace(/^\d{3}(?:\s+|$)/, '') || OPEN_FAILED;
}

// Another action's failure: the client's message as it stands, else the fallback.
export function failureText(err: unknown, fallback: string): string {
  const raw = err instanceof Error ? err.message : typeof err === 'string' ? err : '';
  return raw || fallback;
}

// The title a rename sends, or null when nothing is to be sent.
export function renameTarget(input: string, title: string): string | null {
  const t = input.trim();
  return t && t !== title ? t : null;
}

export function typeLabel(type: unknown): string {
  return typeof type === 'string' && type in PROJECT_TYPE_LABELS
    ? PROJECT_TYPE_LABELS[type as keyof typeof PROJECT_TYPE_LABELS]
    : UNKNOWN_TYPE;
}

// The cover image of a card, or null for the placeholder.
export function coverUrl(project: Project): string | null {
  if (project.missing) return null;
  const thumb = typeof project.thumb === 'string' ? project.thumb : '';
  if (!thumb) return null;
  return thumb.startsWith('file:') ? rawFileUrl(thumb.slice(5)) : thumb;
}

export function canvasCountText(project: Project): string {
  if (project.type === 'drama') return `${project.canvases?.length ?? 0}${EPISODES_SUFFIX}`;
  return ONE_CANVAS;
}

export function assetCountText(project: Project): string {
  const n = typeof project.asset_count === 'number' ? project.asset_count : 0;
  return `${n}${ASSETS_SUFFIX}`;
}

export function cardFooter(project: Project, now: number = Date.now()): string {
  const when = relativeTime(project.last_opened_at, now);
  return when ? LAST_OPENED_PREFIX + when : (project.path ?? '');
}

// The storage tile's bar: used / quota in percent, not rounded, at most 100, 0 without a quota.
export function storageTilePercent(used: number, quota: number): number {
  if (!(quota > 0) || !Number.isFinite(used)) return 0;
  return Math.max(0, Math.min(100, (used / quota) * 100));
}
