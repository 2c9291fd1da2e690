// The contract of a plugin module: what it must export and the plain-data summary of it that
// leaves the frame it runs in.
import { type NodeTypeSummary, type PluginSummary, type ToolbarItemSummary } from './protocol';
import type { NodeResource } from '../canvas/types';
import { MISSING_ID_OR_NODES, NOT_AN_OBJECT } from './texts';
import { isRecord } from '../util/read';

export interface PluginObject {
  id: string;
  name?: unknown;
  version?: unknown;
  description?: unknown;
  nodes: Record<string, unknown>[];
  css?: unknown;
  setup?: unknown;
}

// The default export, else `plugin`; a function is called with the runtime and gives the plugin.
export function pluginFromModule(mod: unknown, runtime: unknown): PluginObject {
  const m = isRecord(mod) ? mod : {};
  let value: unknown = m.default ?? m.plugin;
  if (typeof value === 'function') value = (value as (r: unknown) => unknown)(runtime);
  if (!isRecord(value)) throw new Error(NOT_AN_OBJECT);
  const { id, nodes } = value;
  if (typeof id !== 'string' || !id || !Array.isArray(nodes) || nodes.length === 0)
    throw new Error(MISSING_ID_OR_NODES);
  if (!nodes.every((n) => isRecord(n) && typeof n.type === 'string' && n.type)) throw new Error(MISSING_ID_OR_NODES);
  return value as unknown as PluginObject;
}

const optText = (v: unknown) => (typeof v === 'string' ? v : undefined);
const optBool = (v: unknown) => (typeof v === 'boolean' ? v : undefined);

function size(v: unknown): { width: number; height: number } | undefined {
  if (!isRecord(v)) return undefined;
  const { width, height } = v;
  const ok = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n) && n > 0;
  return ok(width) && ok(height) ? { width, height } : undefined;
}

// Only data that survives a structured clone, and only the fields the page uses.
function plainRecord(v: unknown): Record<string, unknown> | undefined {
  if (!isRecord(v)) return undefined;
  try {
    return structuredClone(v);
  } catch {
    return undefined;
  }
}

function builtinPanel(v: unknown): NodeTypeSummary['useBuiltinPanel'] {
  if (!isRecord(v)) return undefined;
  return { mode: optText(v.mode), writeBackToSelf: optBool(v.writeBackToSelf), promptPrefix: optText(v.promptPrefix) };
}

type NodeFields = Omit<NodeTypeSummary, 'hasContent' | 'hasPanel' | 'hasDoubleClick'>;

// The data fields of a node type, read the same way from a plugin's definition and from the
// summary a frame sends.
function nodeFields(n: Record<string, unknown>, type: string): NodeFields {
  return {
    type,
    title: optText(n.title),
    icon: optText(n.icon),
    minimapColor: optText(n.minimapColor),
    defaultSize: size(n.defaultSize),
    defaultMetadata: plainRecord(n.defaultMetadata),
    showInCreateMenu: optBool(n.showInCreateMenu),
    hasSourceHandle: optBool(n.hasSourceHandle),
    autoOpenPanel: optBool(n.autoOpenPanel),
    hidePanel: optBool(n.hidePanel),
    useBuiltinPanel: builtinPanel(n.useBuiltinPanel),
    interactionToggle: optBool(n.interactionToggle),
    transparentBackground: optBool(n.transparentBackground),
  };
}

export function summarize(p: PluginObject): PluginSummary {
  return {
    id: p.id,
    name: optText(p.name),
    version: optText(p.version),
    description: optText(p.description),
    nodes: p.nodes.map((n) => ({
      ...nodeFields(n, n.type as string),
      hasContent: typeof n.Content === 'function',
      hasPanel: typeof n.Panel === 'function',
      hasDoubleClick: typeof n.onDoubleClick === 'function',
    })),
  };
}

// The page's reading of a summary that came out of a frame: a frame may send anything.
export function readSummary(v: unknown): PluginSummary | null {
  if (!isRecord(v) || typeof v.id !== 'string' || !Array.isArray(v.nodes) || v.nodes.length === 0) return null;
  const nodes: NodeTypeSummary[] = [];
  for (const n of v.nodes) {
    if (!isRecord(n) || typeof n.type !== 'string' || !n.type) return null;
    nodes.push({
      ...nodeFields(n, n.type),
      hasContent: n.hasContent === true,
      hasPanel: n.hasPanel === true,
      hasDoubleClick: n.hasDoubleClick === true,
    });
  }
  return { id: v.id, name: optText(v.name), version: optText(v.version), description: optText(v.description), nodes };
}

const KINDS = new Set(['image', 'video', 'audio', 'text']);

export function readResource(v: unknown): NodeResource | undefined {
  if (!isRecord(v) || typeof v.kind !== 'string' || !KINDS.has(v.kind)) return undefined;
  if (v.kind === 'text') return typeof v.text === 'string' ? { kind: 'text', text: v.text } : undefined;
  const kind = v.kind as 'image' | 'video' | 'audio';
  return typeof v.url === 'string' && v.url ? { kind, url: v.url } : undefined;
}

export function readToolbarItems(v: unknown): ToolbarItemSummary[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter((i): i is Record<string, unknown> => isRecord(i) && typeof i.id === 'string' && !!i.id)
    .map((i) => ({
      id: i.id as string,
      title: optText(i.title),
      label: optText(i.label),
      icon: optText(i.icon),
      active: optBool(i.active),
    }));
}
