// What the header shows for a canvas and its project, and which edits it turns into renames.
import type { GenerationMode } from '../../canvas/types';
import { DEFAULT_GENERATION_PARAMS } from '../../generation/node_inputs';
import {
  canvasTitleParts,
  episodeTitle,
  sortCanvases,
  type CanvasTitleParts,
  type Project,
} from '../../stores/projects_store';
import { ACTIONS, type EditorAction, type KeySpec } from '../actions/registry';
import { GESTURE_ROWS } from '../../canvas/surface/gestures';
import { TIP_RENAME_CANVAS, TIP_RENAME_EPISODE, TIP_RENAME_PROJECT, UNTITLED } from './header_texts';

export type ProjectKind = 'drama' | 'single' | 'none';

export interface HeaderContext {
  kind: ProjectKind;
  projectId: string;
  projectTitle: string;
  parts: CanvasTitleParts;
  episodes: { id: string; title: string }[];
  // the document title, else the fixed text
  title: string;
  docTitle: string;
}

// A project of another type is shown as a single project: it has one title and no episodes.
export function headerContext(project: Project | undefined, canvasId: string, docTitle: string): HeaderContext {
  const parts = canvasTitleParts(project, canvasId, docTitle);
  const kind: ProjectKind = !project ? 'none' : project.type === 'drama' ? 'drama' : 'single';
  const episodes =
    kind === 'drama' ? sortCanvases(project?.canvases ?? []).map((c) => ({ id: c.id, title: c.title ?? '' })) : [];
  return {
    kind,
    projectId: project?.id ?? '',
    projectTitle: project?.title ?? '',
    parts,
    episodes,
    title: docTitle || UNTITLED,
    docTitle,
  };
}

export function shownTitle(c: HeaderContext): string {
  if (c.kind === 'drama') return episodeTitle(c.parts.episodeNumber, c.parts.canvasTitle);
  if (c.kind === 'single') return c.parts.canvasTitle || c.projectTitle || c.title;
  return c.title;
}

// A template becomes a project of its own when used, so it is named after the project first:
// an episode's title alone ("第 1 集") says nothing on the home page.
export function templateNameOf(c: HeaderContext): string {
  if (c.kind === 'drama') return c.projectTitle ? `${c.projectTitle} · ${shownTitle(c)}` : shownTitle(c);
  return shownTitle(c);
}

export function showsBreadcrumb(c: HeaderContext): boolean {
  return c.kind === 'drama' || (c.kind === 'single' && c.parts.canvasTitle !== '');
}

export function titleTip(c: HeaderContext): string {
  if (c.kind === 'drama') return TIP_RENAME_EPISODE;
  if (c.kind === 'single') return TIP_RENAME_PROJECT;
  return TIP_RENAME_CANVAS;
}

export function editStartText(c: HeaderContext): string {
  if (c.kind === 'single') return c.projectTitle;
  return c.docTitle || UNTITLED;
}

// The new name an edit asks for, or null when it is blank or the text it started from.
export function renameTarget(start: string, edited: string): string | null {
  const t = edited.trim();
  return t && t !== start.trim() ? t : null;
}

export const episodeLabels = (c: HeaderContext) => c.episodes.map((e, i) => episodeTitle(i + 1, e.title));

// ---- generation defaults

type Defaults = Partial<Record<GenerationMode, Record<string, unknown>>> | undefined;

// A mode's defaults as the dialog shows them: the built-in parameters under the canvas's entry.
export function defaultsSection(mode: GenerationMode, defaults: Defaults): Record<string, unknown> {
  const entry = defaults?.[mode];
  return { ...DEFAULT_GENERATION_PARAMS[mode], ...(entry && typeof entry === 'object' ? entry : {}), mode };
}

// The whole entry is written, so a node inheriting it gets what the dialog showed; a change
// whose value is absent drops that parameter.
export function changedDefaults(
  defaults: Defaults,
  mode: GenerationMode,
  change: Record<string, unknown>,
): NonNullable<Defaults> {
  const entry: Record<string, unknown> = { ...defaultsSection(mode, defaults), ...change, mode };
  for (const [k, v] of Object.entries(entry)) if (v === undefined) delete entry[k];
  return { ...(defaults ?? {}), [mode]: entry };
}

// ---- shortcuts

export interface ShortcutRow {
  keys: string[];
  meaning: string;
}

const MOD = 'Ctrl / Cmd';
const KEY_NAMES: Record<string, string> = { delete: 'Delete', backspace: 'Backspace', escape: 'Esc' };
const keyName = (k: string) => KEY_NAMES[k] ?? (k.length === 1 ? k.toUpperCase() : k);

const BEFORE: readonly ShortcutRow[] = GESTURE_ROWS;
const AFTER: ShortcutRow[] = [{ keys: ['拖入图片/视频/音频'], meaning: '上传到画布' }];

// The keyed commands in the order the list shows them; commands sharing a row share their keys.
export const KEYED_MEANINGS: readonly (readonly [readonly string[], string])[] = [
  [['selectAll'], '全选节点'],
  [['copy', 'paste'], '复制 / 粘贴节点，或粘贴剪切板文本/图片'],
  [['duplicate'], '创建副本'],
  [['group'], '编组'],
  [['ungroup'], '取消编组'],
  [['undo'], '撤销'],
  [['redo'], '重做'],
  [['delete'], '删除选中'],
  [['escape'], '取消选择并关闭浮层'],
];

// Keys with the same modifiers share a row ("C / V", "Delete / Backspace"); others get a row each.
function keyRows(specs: readonly KeySpec[], meaning: string): ShortcutRow[] {
  const groups = new Map<string, { spec: KeySpec; keys: string[] }>();
  for (const s of specs) {
    const sig = `${!!s.mod}${!!s.shift}`;
    const g = groups.get(sig) ?? { spec: s, keys: [] };
    g.keys.push(keyName(s.key));
    groups.set(sig, g);
  }
  return [...groups.values()].map(({ spec, keys }) => ({
    keys: [...(spec.mod ? [MOD] : []), ...(spec.shift ? ['Shift'] : []), keys.join(' / ')],
    meaning,
  }));
}

// The list read from the command registry, so it names the keys the editor really answers.
export function shortcutRows(actions: readonly EditorAction[] = ACTIONS): ShortcutRow[] {
  const byId = new Map(actions.map((a) => [a.id, a]));
  const keyed = KEYED_MEANINGS.flatMap(([ids, meaning]) =>
    keyRows(
      ids.flatMap((id) => byId.get(id)?.keys ?? []),
      meaning,
    ),
  );
  return [...BEFORE, ...keyed, ...AFTER];
}
