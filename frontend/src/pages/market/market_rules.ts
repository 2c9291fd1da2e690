// What the market pages read of loomhall's market replies, and the rules they show them by.
import { payloadSummary } from '../../api/client';
import type { CanvasDocument } from '../../canvas/types';
import { formatStorageBytes } from '../account_info';
import { httpUrl } from '../outside';
import {
  COVER_IMAGE,
  FACT_ASSETS,
  FACT_CATEGORY,
  FACT_NODES,
  FULL_SET_SCENE,
  STATUS_TAGS,
  UNCATEGORISED,
  USES_SUFFIX,
} from './market_texts';
import { finiteOr, isRecord, text } from '../../util/read';

export interface CommunityItem {
  id: number;
  identifier: string;
  name: string;
  description: string;
  category: string;
  icon: string; // an absolute http(s) address, or empty
  installCount: number;
  status: number;
  reason: string;
  nodes: number;
  assets: number;
  size: number;
}

export function communityItem(raw: unknown): CommunityItem | null {
  if (!isRecord(raw)) return null;
  const summary = payloadSummary({ payload: typeof raw.payload === 'string' ? raw.payload : null });
  return {
    id: finiteOr(raw.id, 0),
    identifier: text(raw.identifier),
    name: text(raw.name),
    description: text(raw.description),
    category: text(raw.category),
    icon: httpUrl(raw.icon),
    installCount: finiteOr(raw.install_count, 0),
    status: typeof raw.status === 'number' ? raw.status : 0,
    reason: text(raw.reason),
    nodes: summary.nodes,
    assets: summary.assets,
    size: summary.size,
  };
}

// The community list: the reply's `data`, else its `items`.
export function communityList(reply: unknown): CommunityItem[] {
  if (!isRecord(reply)) return [];
  const list = Array.isArray(reply.data) ? reply.data : Array.isArray(reply.items) ? reply.items : [];
  return list.map(communityItem).filter((i): i is CommunityItem => i !== null);
}

export function statusTag(status: number): { text: string; color: string } {
  return STATUS_TAGS[status] ?? STATUS_TAGS[0];
}

export function categoryText(category: string): string {
  return category || UNCATEGORISED;
}

export function usesText(n: number): string {
  return `${n}${USES_SUFFIX}`;
}

// The line of facts of a community dialog and of a published item.
export function factsOf(item: CommunityItem): string[] {
  const facts: string[] = [];
  if (item.category) facts.push(FACT_CATEGORY + item.category);
  facts.push(`${item.nodes}${FACT_NODES}`);
  if (item.assets) facts.push(`${item.assets}${FACT_ASSETS}`);
  if (item.size) facts.push(formatStorageBytes(item.size));
  facts.push(usesText(item.installCount));
  return facts;
}

export interface OfficialTemplate {
  id: string;
  title: string;
  category: string;
  scene: string;
  output: string;
  prompt: string;
  brief?: string;
  summary?: string;
  image: string;
  video?: string;
  ratio?: number;
}

// One entry of the official list, or null when it has no image to show.
export function officialTemplate(raw: unknown): OfficialTemplate | null {
  if (!isRecord(raw)) return null;
  const image = httpUrl(text(raw.image).trim());
  if (!image) return null;
  const t: OfficialTemplate = {
    id: text(raw.template_key),
    title: text(raw.title),
    category: text(raw.category),
    scene: text(raw.scene),
    output: text(raw.output),
    prompt: text(raw.prompt),
    image,
  };
  if (text(raw.brief)) t.brief = text(raw.brief);
  if (text(raw.summary)) t.summary = text(raw.summary);
  const video = httpUrl(text(raw.video).trim());
  if (video) t.video = video;
  if (typeof raw.ratio === 'number' && Number.isFinite(raw.ratio) && raw.ratio > 0) t.ratio = raw.ratio;
  return t;
}

export function officialList(reply: unknown): OfficialTemplate[] {
  const list = isRecord(reply) && Array.isArray(reply.data) ? reply.data : [];
  return list.map(officialTemplate).filter((t): t is OfficialTemplate => t !== null);
}

export function filterOfficial(list: OfficialTemplate[], category: string, search: string): OfficialTemplate[] {
  const q = search.trim();
  return list.filter(
    (t) =>
      (!category || t.category === category) &&
      (!q || t.title.includes(q) || t.prompt.includes(q) || (t.summary ?? '').includes(q)),
  );
}

export function officialSceneText(t: OfficialTemplate): string {
  return t.output === '全套' ? FULL_SET_SCENE : t.scene;
}

// Developer record: 0 under review, 1 approved, 2 refused, any other value disabled.
export interface Developer {
  status: number;
  reason: string;
  namespace: string;
  displayName: string;
}

export function developerOf(raw: unknown): Developer | null {
  if (!isRecord(raw)) return null;
  const status = typeof raw.status === 'number' ? raw.status : Number.NaN;
  return {
    status,
    reason: text(raw.reason),
    namespace: text(raw.namespace),
    displayName: text(raw.display_name),
  };
}

export interface MarketMine {
  developer: Developer | null;
  items: CommunityItem[];
}

export function mineOf(reply: unknown): MarketMine {
  if (!isRecord(reply)) return { developer: null, items: [] };
  const items = Array.isArray(reply.items) ? reply.items : [];
  return {
    developer: developerOf(reply.developer),
    items: items.map(communityItem).filter((i): i is CommunityItem => i !== null),
  };
}

export type PublishFace = 'apply' | 'reviewing' | 'disabled' | 'publish';

export function publishFace(dev: Developer | null): PublishFace {
  if (!dev || dev.status === 2) return 'apply';
  if (dev.status === 0) return 'reviewing';
  if (dev.status === 1) return 'publish';
  return 'disabled';
}

export type MineFace = 'none' | 'reviewing' | 'refused' | 'empty' | 'items';

export function mineFace(mine: MarketMine): MineFace {
  const dev = mine.developer;
  if (!dev) return 'none';
  if (dev.status === 0) return 'reviewing';
  if (dev.status !== 1) return 'refused';
  return mine.items.length ? 'items' : 'empty';
}

export const NAMESPACE_RULE = /^[a-z0-9]+(?:-[a-z0-9]+)*$/;

export interface CoverCandidate {
  fileId: string;
  title: string;
  url: string;
}

// The canvas's image nodes held in the library, in node order.
export function coverCandidates(doc: CanvasDocument, rawUrl: (id: string) => string): CoverCandidate[] {
  const out: CoverCandidate[] = [];
  for (const n of Array.isArray(doc.nodes) ? doc.nodes : []) {
    if (!isRecord(n) || n.type !== 'image') continue;
    const meta = isRecord(n.metadata) ? n.metadata : {};
    const key = text(meta.storageKey) || text(meta.content);
    if (!key.startsWith('file:') || key.length <= 5) continue;
    const fileId = key.slice(5);
    out.push({ fileId, title: text(n.title) || COVER_IMAGE, url: rawUrl(fileId) });
  }
  return out;
}
