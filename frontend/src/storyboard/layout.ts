// Cards made from a parsed script, placed beside the shots already on the canvas, and the
// shot numbers that follow the shots' order from left to right.
import { upstreamNodes } from '../canvas/connection_rule';
import { createNode } from '../canvas/generation_helpers';
import { randomId } from '../canvas/ids';
import { NodeType, type CanvasNode, type Connection, type NodeMetadata } from '../canvas/types';
import type { Limits } from '../generation/video_options';
import { pictureMime } from '../media/file_kinds';
import type { ParsedStoryboard } from './parse';
import { normaliseDuration } from './shot_prompt';
import { normaliseRatio, normaliseResolution } from './shot_params';
import { text, trimmed } from '../util/read';

export const NO_SHOTS = '未识别到任何镜头,请检查分镜格式(每个镜头一节:## 镜头 N)';
export const imported = (shots: number, characters: number, scenes: number) =>
  `已导入 ${shots} 个镜头、${characters} 个角色、${scenes} 个场景`;

const COLUMN_GAP = 320;
const CARD_GAP = 280;

// Where the next shot column starts: right of the shots already there.
function columnStart(existing: readonly CanvasNode[]): number {
  const shots = existing.filter((n) => n.type === NodeType.Shot);
  return shots.length ? Math.max(...shots.map((n) => n.position.x + n.width / 2)) + COLUMN_GAP : 0;
}

function namedCard(type: string, name: string, at: { x: number; y: number }, field: string): CanvasNode {
  const n = createNode(type, at, { [field]: name });
  return name.trim() ? { ...n, title: name } : n;
}

export function layoutImport(
  parsed: ParsedStoryboard,
  existing: readonly CanvasNode[],
): { nodes: CanvasNode[]; connections: Connection[] } {
  const start = columnStart(existing);
  const byKey = new Map<string, CanvasNode>();
  const card = (type: string, key: string, name: string, at: { x: number; y: number }, field: string) => {
    const made = namedCard(type, name, at, field);
    byKey.set(key, made);
    return made;
  };
  const nodes: CanvasNode[] = [
    ...parsed.characters.map((c, i) =>
      card(NodeType.Character, c.key, c.name, { x: CARD_GAP * i, y: -80 }, 'characterName'),
    ),
    ...parsed.scenes.map((s, i) => card(NodeType.Scene, s.key, s.name, { x: CARD_GAP * i, y: 140 }, 'sceneName')),
  ];
  parsed.shots.forEach((s, i) => {
    const m: NodeMetadata = { shotNumber: s.shotNumber };
    if (s.shotType) m.shotType = s.shotType;
    if (s.shotScene) m.shotScene = s.shotScene;
    // The shot run reads only the dialogue field, so what the picture shows goes in with it.
    const dialogue = [s.description, s.shotDialogue].filter((t): t is string => !!t).join(' ');
    if (dialogue) m.shotDialogue = dialogue;
    if (s.shotSubtitle) m.shotSubtitle = s.shotSubtitle;
    // The picture is text for the prompt; a card's `content` holds only its generated medium.
    if (s.description) m.prompt = s.description;
    const n = createNode(NodeType.Shot, { x: start + COLUMN_GAP * i, y: 470 }, m);
    byKey.set(s.key, n);
    nodes.push(n);
  });
  const connections: Connection[] = [];
  for (const c of parsed.connections) {
    const from = byKey.get(c.fromKey);
    const to = byKey.get(c.toKey);
    if (from && to) connections.push({ id: randomId(), fromNodeId: from.id, toNodeId: to.id });
  }
  return { nodes, connections };
}

export interface AgentStoryboardOptions {
  aspect?: string;
  videoModel?: string;
  resolution?: string;
  limits?: Limits;
}

// A line that already names its speaker ("司机:…") or carries its own 「」 is kept as written.
const NAMES_SPEAKER = /^[^:：「」\s]{1,10}\s*[:：]/;
function spoken(dialogue: string): string {
  return NAMES_SPEAKER.test(dialogue) || /[「」]/.test(dialogue) ? dialogue : `角色对镜头说:「${dialogue}」`;
}

function isEmptyShot(s: Record<string, unknown>): boolean {
  const names = Array.isArray(s.characters) ? s.characters.map(trimmed).filter(Boolean) : [];
  const texts = ['description', 'dialogue', 'subtitle', 'shotType', 'shotScene', 'sceneName'].map((k) => trimmed(s[k]));
  return !names.length && !texts.some(Boolean) && !(typeof s.seconds === 'number' && s.seconds > 0);
}

// Cards for the shots an agent wrote: one card per character and scene name, each connected to
// the shots it appears in, the shots in a row right of those already there.
export function layoutAgentStoryboard(
  shots: readonly unknown[],
  existingShotNodes: readonly CanvasNode[],
  options: AgentStoryboardOptions = {},
): { nodes: CanvasNode[]; connections: Connection[] } {
  const { aspect, videoModel, resolution, limits } = options;
  const x0 = columnStart(existingShotNodes);
  const characters = new Map<string, CanvasNode>();
  const scenes = new Map<string, CanvasNode>();
  const cards: CanvasNode[] = [];
  const shotNodes: CanvasNode[] = [];
  const connections: Connection[] = [];
  const link = (from: CanvasNode, to: CanvasNode) =>
    connections.push({ id: randomId(), fromNodeId: from.id, toNodeId: to.id });
  const cardFor = (map: Map<string, CanvasNode>, type: string, name: string, y: number, field: string) => {
    let n = map.get(name);
    if (!n) {
      n = namedCard(type, name, { x: CARD_GAP * map.size, y }, field);
      map.set(name, n);
      cards.push(n);
    }
    return n;
  };
  const entries = shots.filter(
    (s): s is Record<string, unknown> =>
      !!s && typeof s === 'object' && !Array.isArray(s) && !isEmptyShot(s as Record<string, unknown>),
  );
  entries.forEach((s, i) => {
    const description = trimmed(s.description);
    const dialogue = trimmed(s.dialogue);
    const m: NodeMetadata = { shotNumber: i + 1 };
    if (trimmed(s.shotType)) m.shotType = trimmed(s.shotType);
    if (trimmed(s.shotScene)) m.shotScene = trimmed(s.shotScene);
    const said = [description, dialogue ? spoken(dialogue) : ''].filter(Boolean).join(' ');
    if (said) m.shotDialogue = said;
    const subtitle = trimmed(s.subtitle) || dialogue;
    if (subtitle) m.shotSubtitle = subtitle;
    if (description) m.prompt = description;
    if (typeof s.seconds === 'number' && Number.isFinite(s.seconds) && s.seconds > 0)
      m.shotDuration = limits ? normaliseDuration(s.seconds, limits) : Math.max(4, Math.round(s.seconds));
    if (aspect) m.size = limits ? normaliseRatio(aspect, limits) : aspect;
    if (videoModel) m.model = videoModel;
    if (resolution) m.vquality = limits ? normaliseResolution(resolution, limits) : resolution;
    const shot = createNode(NodeType.Shot, { x: x0 + COLUMN_GAP * i, y: 470 }, m);
    shotNodes.push(shot);
    const names = Array.isArray(s.characters) ? s.characters.map(trimmed).filter(Boolean) : [];
    for (const name of new Set(names)) link(cardFor(characters, NodeType.Character, name, -80, 'characterName'), shot);
    const scene = trimmed(s.sceneName);
    if (scene) link(cardFor(scenes, NodeType.Scene, scene, 140, 'sceneName'), shot);
  });
  return { nodes: [...cards, ...shotNodes], connections };
}

const ASSETS = new Set<string>([NodeType.Character, NodeType.Scene, NodeType.Prop]);

// Fields that follow the links: a card shows its first upstream image and keeps all their keys;
// a shot lists the names of the characters and the scene that feed it. The same list when
// nothing changes.
export function followLinks(list: CanvasNode[], connections: readonly Connection[]): CanvasNode[] {
  const upstream = (id: string) => upstreamNodes(id, list, connections);
  let changed = false;
  const out = list.map((n) => {
    if (!n) return n;
    const m = n.metadata ?? {};
    if (ASSETS.has(n.type)) {
      const images = upstream(n.id).filter((u) => u.type === NodeType.Image && text(u.metadata?.content));
      if (!images.length) return n;
      const first = images[0].metadata ?? {};
      const mimeType = pictureMime(text(first.mimeType), text(first.content), images[0].title ?? '');
      const keys = images.map((u) => text(u.metadata?.storageKey)).filter(Boolean);
      const had = Array.isArray(m.refImageKeys) ? (m.refImageKeys as unknown[]).map(text) : [];
      const same =
        m.content === first.content &&
        text(m.storageKey) === text(first.storageKey) &&
        text(m.mimeType) === mimeType &&
        [...had].sort().join('\n') === [...keys].sort().join('\n');
      if (same) return n;
      changed = true;
      return {
        ...n,
        metadata: {
          ...m,
          content: first.content,
          storageKey: first.storageKey,
          mimeType,
          refImageKeys: keys,
        },
      };
    }
    if (n.type !== NodeType.Shot) return n;
    const up = upstream(n.id);
    const names: string[] = [];
    for (const c of up.filter((u) => u.type === NodeType.Character)) {
      const name = text(c.metadata?.characterName).trim();
      if (name && !names.includes(name)) names.push(name);
    }
    const scene = text(up.find((u) => u.type === NodeType.Scene)?.metadata?.sceneName).trim();
    const hadNames = Array.isArray(m.shotCharacters) ? (m.shotCharacters as unknown[]).map(text).join('\n') : '';
    if (hadNames === names.join('\n') && text(m.shotSceneName) === scene) return n;
    changed = true;
    const metadata: NodeMetadata = { ...m, shotCharacters: names, shotSceneName: scene };
    if (!names.length) delete metadata.shotCharacters;
    if (!scene) delete metadata.shotSceneName;
    return { ...n, metadata };
  });
  return changed ? out : list;
}

// Shots sorted by x, then y, numbered from 1; the same list when nothing changes.
export function renumberShots(list: CanvasNode[]): CanvasNode[] {
  const shots = list
    .filter((n) => n?.type === NodeType.Shot)
    .sort((a, b) => a.position.x - b.position.x || a.position.y - b.position.y);
  const numbers = new Map(shots.map((n, i) => [n.id, i + 1]));
  let changed = false;
  const out = list.map((n) => {
    const want = n?.type === NodeType.Shot ? numbers.get(n.id) : undefined;
    if (want === undefined || n.metadata?.shotNumber === want) return n;
    changed = true;
    return { ...n, metadata: { ...n.metadata, shotNumber: want } };
  });
  return changed ? out : list;
}
