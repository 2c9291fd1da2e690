// What the side panel lists: canvas elements by type and search, assets by search and tag.
import { nodeTypeDefinition } from '../canvas/node_types';
import { shotFraming, shotName } from '../canvas/nodes/shot/shot_title';
import { NodeType, type CanvasNode } from '../canvas/types';
import type { Asset } from '../stores/asset_store';
import type { InsertPayload } from './insert';
import { text } from '../util/read';

export const TYPE_FILTERS: [string, string][] = [
  ['all', '全部'],
  ['image', '图片'],
  ['video', '视频'],
  ['text', '文本'],
  ['audio', '音频'],
  ['config', '配置'],
  ['group', '分组'],
];
export const UNTITLED = '未命名节点';

export function elementRows(nodes: readonly CanvasNode[], type: string, search: string): CanvasNode[] {
  const q = search.trim().toLowerCase();
  return nodes.filter((n) => {
    if (type !== 'all' && n.type !== type) return false;
    if (!q) return true;
    const m = n.metadata ?? {};
    return [text(n.title), text(m.content), text(m.prompt)].join(' ').toLowerCase().includes(q);
  });
}

// The fields a row shows or searches, per node: positions and sizes are not among them.
const LISTED_META = [
  'content',
  'prompt',
  'status',
  'shotNumber',
  'shotSceneName',
  'shotDialogue',
  'shotType',
  'shotScene',
] as const;
const sameListed = (a: CanvasNode, b: CanvasNode) =>
  a === b ||
  (a.id === b.id &&
    a.type === b.type &&
    a.title === b.title &&
    LISTED_META.every((k) => a.metadata?.[k] === b.metadata?.[k]));

// Whether two node lists show the same rows: a drag or resize, which changes nodes on every
// frame, leaves the list as it was.
export function sameListing(a: readonly CanvasNode[], b: readonly CanvasNode[]): boolean {
  return a === b || (a.length === b.length && a.every((n, i) => sameListed(n, b[i])));
}

// Shots all carry one default title: theirs names each by its own fields.
export const rowTitle = (n: CanvasNode) =>
  n.type === NodeType.Shot
    ? shotName(n.title, n.metadata ?? {})
    : text(n.title) || nodeTypeDefinition(n.type)?.title || UNTITLED;

// The row draws one line cut with an ellipsis, which never shows this many characters; a whole
// imported document would be laid out for nothing on every change of the canvas.
export const ROW_LINE_MAX = 300;

export function rowLine(n: CanvasNode): string {
  const m = n.metadata ?? {};
  if (n.type === 'text')
    return [...(text(m.content) || text(m.prompt)).slice(0, 2 * ROW_LINE_MAX)].slice(0, ROW_LINE_MAX).join('');
  if (n.type === NodeType.Shot) return shotFraming(m);
  return nodeTypeDefinition(n.type)?.title || n.type;
}

// The icon a row shows in place of a picture: its own type's, or a plain file for any other type.
export type RowIcon = 'image' | 'video' | 'audio' | 'text' | 'config' | 'group' | 'file';
const OWN_ICONS: readonly string[] = ['image', 'video', 'audio', 'text', 'config', 'group'];
export const rowIcon = (type: string): RowIcon => (OWN_ICONS.includes(type) ? (type as RowIcon) : 'file');

export function assetRows(assets: readonly Asset[], search: string, tag: string | null): Asset[] {
  const q = search.trim().toLowerCase();
  return assets.filter(
    (a) => (!tag || a.tags.includes(tag)) && (!q || [a.title, ...a.tags].join(' ').toLowerCase().includes(q)),
  );
}

export function tagChips(assets: readonly Asset[]): string[] {
  const out: string[] = [];
  for (const a of assets) for (const t of a.tags) if (!out.includes(t) && out.length < 20) out.push(t);
  return out;
}

export function payloadOf(a: Asset): InsertPayload {
  const d = a.data;
  if (a.kind === 'text') return { kind: 'text', content: text(d.content), title: a.title };
  if (a.kind === 'video')
    return {
      kind: 'video',
      url: text(d.url),
      storageKey: text(d.storageKey),
      title: a.title,
      width: typeof d.width === 'number' ? d.width : 0,
      height: typeof d.height === 'number' ? d.height : 0,
    };
  return { kind: 'image', dataUrl: text(d.dataUrl), storageKey: text(d.storageKey), title: a.title };
}
