// Putting an asset onto the canvas: the open editor points `setInserter` at its media importer, so
// an insert goes the way a dropped file does; the plain insert serves without one.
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

// Gives back what restores the plain insert, unless another has been set meanwhile.
export function setInserter(fn: Inserter): () => void {
  inserter = fn;
  return () => {
    if (inserter === fn) inserter = plainInsert;
  };
}

export const insertIntoCanvas: Inserter = (p, target) => inserter(p, target);
