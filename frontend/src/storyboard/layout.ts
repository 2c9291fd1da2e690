// Cards made from a parsed script, placed beside the shots already on the canvas, and the
// shot numbers that follow the shots' order from left to right.
import { createNode } from '../canvas/generation_helpers';
import { randomId } from '../canvas/ids';
import { NodeType, type CanvasNode, type Connection, type NodeMetadata } from '../canvas/types';
import type { ParsedStoryboard } from './parse';

export const NO_SHOTS = '未识别到任何镜头,请检查分镜格式(每个镜头一节:## 镜头 N)';
export const imported = (shots: number, characters: number, scenes: number) =>
  `已导入 ${shots} 个镜头、${characters} 个角色、${scenes} 个场景`;

const COLUMN_GAP = 320;
const CARD_GAP = 280;

export function layoutImport(
  parsed: ParsedStoryboard,
  existing: readonly CanvasNode[],
): { nodes: CanvasNode[]; connections: Connection[] } {
  const shotsNow = existing.filter((n) => n.type === NodeType.Shot);
  const start = shotsNow.length ? Math.max(...shotsNow.map((n) => n.position.x + n.width / 2)) + COLUMN_GAP : 0;
  const byKey = new Map<string, CanvasNode>();
  const card = (type: string, key: string, name: string, at: { x: number; y: number }, field: string) => {
    const n = createNode(type, at, { [field]: name });
    const made = name.trim() ? { ...n, title: name } : n;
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
    if (s.description) {
      m.content = s.description;
      m.prompt = s.description;
    }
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

const text = (v: unknown) => (typeof v === 'string' ? v : '');
const ASSETS = new Set<string>([NodeType.Character, NodeType.Scene, NodeType.Prop]);

// Fields that follow the links: a card shows its first upstream image and keeps all their keys;
// a shot lists the names of the characters and the scene that feed it. The same list when
// nothing changes.
export function followLinks(list: CanvasNode[], connections: readonly Connection[]): CanvasNode[] {
  const byId = new Map(list.map((n) => [n.id, n]));
  const upstream = (id: string) => {
    const out: CanvasNode[] = [];
    for (const c of connections) {
      const from = c.toNodeId === id ? byId.get(c.fromNodeId) : undefined;
      if (from && !out.includes(from)) out.push(from);
    }
    return out;
  };
  let changed = false;
  const out = list.map((n) => {
    if (!n) return n;
    const m = n.metadata ?? {};
    if (ASSETS.has(n.type)) {
      const images = upstream(n.id).filter((u) => u.type === NodeType.Image && text(u.metadata?.content));
      if (!images.length) return n;
      const first = images[0].metadata ?? {};
      const keys = images.map((u) => text(u.metadata?.storageKey)).filter(Boolean);
      const had = Array.isArray(m.refImageKeys) ? (m.refImageKeys as unknown[]).map(text) : [];
      const same =
        m.content === first.content &&
        text(m.storageKey) === text(first.storageKey) &&
        [...had].sort().join('\n') === [...keys].sort().join('\n');
      if (same) return n;
      changed = true;
      return {
        ...n,
        metadata: {
          ...m,
          content: first.content,
          storageKey: first.storageKey,
          mimeType: first.mimeType,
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
