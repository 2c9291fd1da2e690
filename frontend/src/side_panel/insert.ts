// Putting an asset onto the canvas. The media importers take this over once they land: point
// `setInserter` at them.
import { createNode } from '../canvas/generation_helpers';
import { NodeType, type CanvasNode, type Point } from '../canvas/types';

export type InsertPayload =
  | { kind: 'text'; content: string; title: string }
  | { kind: 'video'; url: string; storageKey: string; title: string; width: number; height: number }
  | { kind: 'image'; dataUrl: string; storageKey: string; title: string };

export interface InsertTarget {
  centre(): Point;
  add(node: CanvasNode): void;
}

export type Inserter = (payload: InsertPayload, target: InsertTarget) => void | Promise<void>;

const plainInsert: Inserter = (p, target) => {
  const at = target.centre();
  const node =
    p.kind === 'text'
      ? createNode(NodeType.Text, at, { content: p.content })
      : p.kind === 'image'
        ? createNode(NodeType.Image, at, { content: p.dataUrl, storageKey: p.storageKey, status: 'success' })
        : createNode(NodeType.Video, at, { content: p.url, storageKey: p.storageKey, status: 'success' });
  target.add(p.title ? { ...node, title: p.title } : node);
};

let inserter: Inserter = plainInsert;

export function setInserter(fn: Inserter) {
  inserter = fn;
}

export const insertIntoCanvas: Inserter = (p, target) => inserter(p, target);
