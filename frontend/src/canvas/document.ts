// New documents, the load-time migration, and reading untrusted documents for drawing.
import { newNodeId, uniqueId } from './ids';
import { nodeTypeDefaults, nodeTypeSize } from './node_types';
import {
  DEFAULT_CANVAS_TITLE,
  MAX_ZOOM,
  MIN_ZOOM,
  type CanvasDocument,
  type CanvasNode,
  type Connection,
  type Viewport,
} from './types';
import { finiteOr, isRecord } from '../util/read';

export function nowIso(): string {
  return new Date().toISOString();
}

export const DEFAULT_VIEWPORT: Viewport = { x: 0, y: 0, k: 1 };

export function emptyDocument(id: string, title = DEFAULT_CANVAS_TITLE, now = nowIso()): CanvasDocument {
  return {
    id,
    title,
    createdAt: now,
    updatedAt: now,
    nodes: [],
    connections: [],
    viewport: { ...DEFAULT_VIEWPORT },
    backgroundMode: 'dots',
    showImageInfo: false,
    chatSessions: [],
    activeChatId: null,
  };
}

// A stored document completed with the defaults of an empty one; members it holds are kept as
// they are, so a save gives back what was loaded.
export function completeDocument(
  raw: Record<string, unknown>,
  id: string,
  title = DEFAULT_CANVAS_TITLE,
): CanvasDocument {
  const base = emptyDocument(id, title);
  const doc = { ...base, ...raw, id } as CanvasDocument;
  if (!Array.isArray(doc.nodes)) doc.nodes = [];
  if (!Array.isArray(doc.connections)) doc.connections = [];
  if (!isRecord(doc.viewport)) doc.viewport = { ...DEFAULT_VIEWPORT };
  if (!Array.isArray(doc.chatSessions)) doc.chatSessions = [];
  return doc;
}

// Applied whenever documents are loaded: the "lines" background is no longer offered.
export function migrateDocument<T extends { backgroundMode?: unknown }>(doc: T): T {
  if (doc.backgroundMode !== 'lines') return doc;
  return { ...doc, backgroundMode: 'dots' };
}

export function clampZoom(k: number): number {
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, k));
}

// The viewport as drawn: finite offsets and a zoom within bounds.
export function drawnViewport(v: unknown): Viewport {
  const r = isRecord(v) ? v : {};
  return { x: finiteOr(r.x, 0), y: finiteOr(r.y, 0), k: clampZoom(finiteOr(r.k, 1)) };
}

// Only a node with a text id can be addressed by the surface; others stay in the document.
export function isDrawableNode(n: unknown): n is CanvasNode {
  return isRecord(n) && typeof n.id === 'string' && n.id !== '';
}

export interface NodeBox {
  x: number;
  y: number;
  width: number;
  height: number;
}

// Position and size as drawn: anything that is not a finite number falls back to the defaults
// of the node's type (sizes also when not positive).
export function nodeBox(node: CanvasNode): NodeBox {
  const d = nodeTypeSize(typeof node.type === 'string' ? node.type : '');
  const p: Record<string, unknown> = isRecord(node.position) ? node.position : {};
  const size = (v: unknown, fallback: number) => {
    const n = finiteOr(v, fallback);
    return n > 0 ? n : fallback;
  };
  return {
    x: finiteOr(p.x, 0),
    y: finiteOr(p.y, 0),
    width: size(node.width, d.width),
    height: size(node.height, d.height),
  };
}

export interface OpenedDocument {
  doc: CanvasDocument;
  // Ids were given to nodes that repeated an earlier id; the editor writes the document back.
  renamed: boolean;
}

// The document as the editor opens it: every node with a text id keeps a unique one (a node
// repeating an earlier id gets a new one; the first keeps the connections), a node without
// metadata (or with metadata that is no record) gets an empty record and one without a place the
// origin, and the viewport is one the
// surface can use. Entries that are not records at all carry nothing and are left out; records
// without a text id are kept for the save and skipped by the surface (`isDrawableNode`), as are
// unusable numbers (`nodeBox`).
export function openDocument(doc: CanvasDocument): OpenedDocument {
  const rawNodes: unknown[] = Array.isArray(doc.nodes) ? doc.nodes : [];
  const seen = new Set<string>();
  for (const n of rawNodes) if (isDrawableNode(n)) seen.add(n.id);
  const used = new Set<string>();
  let renamed = false;
  const nodes: CanvasNode[] = [];
  for (const n of rawNodes) {
    if (!isRecord(n)) continue;
    if (!isDrawableNode(n)) {
      nodes.push(n as unknown as CanvasNode);
      continue;
    }
    // metadata that is no record holds nothing a reader can use: the type's defaults draw it
    let node = isRecord(n.metadata) ? n : { ...n, metadata: {} };
    // a title of another kind reads as the type's own
    if (node.title !== undefined && typeof node.title !== 'string')
      node = { ...node, title: nodeTypeDefaults(typeof node.type === 'string' ? node.type : '').title };
    // a node without a place is put where the surface draws it, so that every reader finds one
    if (!isRecord(node.position)) {
      const b = nodeBox(node);
      node = { ...node, position: { x: b.x, y: b.y } };
    }
    if (used.has(n.id)) {
      renamed = true;
      const type = typeof n.type === 'string' && n.type ? n.type : 'node';
      const id = uniqueId(newNodeId(type), seen, () => newNodeId(type));
      seen.add(id);
      node = { ...node, id };
    }
    used.add(node.id);
    nodes.push(node);
  }
  const connections = (Array.isArray(doc.connections) ? doc.connections : []).filter((c): c is Connection =>
    isRecord(c),
  );
  return {
    doc: { ...doc, nodes, connections, viewport: drawnViewport(doc.viewport) },
    renamed,
  };
}
