// The editor's commands as functions of the node and connection lists: what copying, pasting,
// duplicating, deleting, grouping and connecting make of them.
import { connectionFor, hasConnection, type DragHandle } from '../../canvas/connection_rule';
import { createNode } from '../../canvas/generation_helpers';
import { handConnectionId, indexedNodeId, newNodeId, pastedConnectionId, randomId } from '../../canvas/ids';
import { NodeType, type CanvasNode, type Connection, type NodeMetadata, type Point } from '../../canvas/types';
import { boundingBox, boxOf } from '../../canvas/surface/surface_math';
import { freeSpot } from '../../canvas/placement';
import { GROUP_INSET } from '../tools/groups';

export const COPY_SUFFIX = ' Copy';
export const DUPLICATE_OFFSET = 36;
export const CANNOT_CONNECT = '这两个节点之间不能连接';
export const CONFIG_CANNOT_CONNECT = '配置节点之间不能连接';

export interface Clipboard {
  nodes: CanvasNode[];
  connections: Connection[];
}

const isGroup = (n: CanvasNode) => n.type === NodeType.Group;

export function copyTitle(title: unknown): string {
  const t = typeof title === 'string' ? title : '';
  return t.endsWith(COPY_SUFFIX) ? t : t + COPY_SUFFIX;
}

// A copy shares no state with its original: no generation in flight, no workflow run state, and
// batch and group links only to nodes copied with it (renamed to their copies).
export function copyMetadata(
  m: NodeMetadata | undefined,
  renamed: ReadonlyMap<string, string>,
  keepGroup = false,
): NodeMetadata {
  const out: NodeMetadata = structuredClone(m ?? {});
  if (out.status === 'loading') delete out.status;
  delete out.runState;
  const link = (key: string) => {
    const v = out[key];
    if (v === undefined) return;
    const to = typeof v === 'string' ? renamed.get(v) : undefined;
    if (to) out[key] = to;
    else delete out[key];
  };
  if (!keepGroup) link('groupId');
  link('batchRootId');
  link('primaryImageId');
  if (out.batchChildIds !== undefined) {
    const kids = Array.isArray(out.batchChildIds)
      ? out.batchChildIds.flatMap((id) => {
          const to = typeof id === 'string' ? renamed.get(id) : undefined;
          return to ? [to] : [];
        })
      : [];
    if (kids.length) out.batchChildIds = kids;
    else {
      delete out.batchChildIds;
      delete out.isBatchRoot;
      delete out.imageBatchExpanded;
    }
  }
  return out;
}

// The selected nodes and the connections between two of them.
export function copySelection(
  nodes: readonly CanvasNode[],
  connections: readonly Connection[],
  selection: ReadonlySet<string>,
): Clipboard | null {
  const picked = nodes.filter((n) => selection.has(n.id));
  if (!picked.length) return null;
  const ids = new Set(picked.map((n) => n.id));
  return {
    nodes: structuredClone(picked),
    connections: connections.filter((c) => ids.has(c.fromNodeId) && ids.has(c.toNodeId)).map((c) => ({ ...c })),
  };
}

// Copies of a set of nodes moved by `offset`, with fresh pasted ids and their inner connections.
export function copiesOf(set: Clipboard, offset: Point, now = Date.now()): Clipboard {
  const renamed = new Map(set.nodes.map((n, i) => [n.id, indexedNodeId(n.type, i, now)]));
  const nodes = set.nodes.map((n) => {
    const b = boxOf(n);
    return {
      ...n,
      id: renamed.get(n.id)!,
      title: copyTitle(n.title),
      position: { x: b.x + offset.x, y: b.y + offset.y },
      metadata: copyMetadata(n.metadata, renamed),
    };
  });
  const connections = set.connections.flatMap((c, i) => {
    const from = renamed.get(c.fromNodeId);
    const to = renamed.get(c.toNodeId);
    return from && to ? [{ id: pastedConnectionId(i, now), fromNodeId: from, toNodeId: to }] : [];
  });
  return { nodes, connections };
}

// The clipboard's box centred on the view centre, then moved to the nearest free spot.
export function pasteOffset(
  clip: Clipboard,
  centre: Point,
  nodes: readonly CanvasNode[],
  hidden: ReadonlySet<string>,
): Point {
  const box = boundingBox(clip.nodes.map(boxOf))!;
  const at = freeSpot({ ...box, x: centre.x - box.width / 2, y: centre.y - box.height / 2 }, nodes, hidden);
  return { x: at.x - box.x, y: at.y - box.y };
}

// One node duplicated: a new id, " Copy", 36 units down and right, in the same group, no
// connections.
export function duplicateNode(node: CanvasNode, now = Date.now()): CanvasNode {
  const b = boxOf(node);
  return {
    ...node,
    id: newNodeId(node.type, now),
    title: copyTitle(node.title),
    position: { x: b.x + DUPLICATE_OFFSET, y: b.y + DUPLICATE_OFFSET },
    metadata: copyMetadata(node.metadata, new Map(), true),
  };
}

// Duplicating a selection: one node as above, several as a paste 36 units down and right.
export function duplicateSelection(
  nodes: readonly CanvasNode[],
  connections: readonly Connection[],
  selection: ReadonlySet<string>,
  now = Date.now(),
): Clipboard | null {
  const set = copySelection(nodes, connections, selection);
  if (!set) return null;
  if (set.nodes.length === 1) return { nodes: [duplicateNode(set.nodes[0], now)], connections: [] };
  return copiesOf(set, { x: DUPLICATE_OFFSET, y: DUPLICATE_OFFSET }, now);
}

export interface Removal {
  nodes: CanvasNode[];
  connections: Connection[];
  removed: Set<string>;
}

// Deleting takes a batch root's children along; group members stay, ungrouped; a root that lost
// children keeps the rest and shows the primary among them.
export function deleteNodes(
  ids: Iterable<string>,
  nodes: readonly CanvasNode[],
  connections: readonly Connection[],
): Removal {
  const removed = new Set(ids);
  for (const n of nodes) {
    if (!removed.has(n.id)) continue;
    const kids = n.metadata?.batchChildIds;
    if (Array.isArray(kids)) for (const k of kids) if (typeof k === 'string') removed.add(k);
  }
  if (!removed.size) return { nodes: [...nodes], connections: [...connections], removed };
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const kept = nodes
    .filter((n) => !removed.has(n.id))
    .map((n) => {
      const m = n.metadata ?? {};
      let metadata = m;
      if (typeof m.groupId === 'string' && removed.has(m.groupId)) {
        metadata = { ...metadata };
        delete metadata.groupId;
      }
      const kids = Array.isArray(m.batchChildIds) ? (m.batchChildIds as unknown[]) : null;
      if (kids?.some((k) => typeof k === 'string' && removed.has(k))) {
        const rest = kids.filter((k): k is string => typeof k === 'string' && !removed.has(k));
        const primary =
          typeof m.primaryImageId === 'string' && rest.includes(m.primaryImageId) ? m.primaryImageId : rest[0];
        const shown = primary ? byId.get(primary)?.metadata : undefined;
        metadata = {
          ...metadata,
          batchChildIds: rest,
          primaryImageId: primary,
          content: shown?.content ?? m.content,
          naturalWidth: shown?.naturalWidth ?? m.naturalWidth,
          naturalHeight: shown?.naturalHeight ?? m.naturalHeight,
        };
        if (primary === undefined) delete metadata.primaryImageId;
      }
      return metadata === m ? n : { ...n, metadata };
    });
  return {
    nodes: kept,
    connections: connections.filter((c) => !removed.has(c.fromNodeId) && !removed.has(c.toNodeId)),
    removed,
  };
}

// A group around the selected nodes: their box grown by the inset, drawn below them.
export function groupSelection(
  nodes: readonly CanvasNode[],
  selection: ReadonlySet<string>,
): { nodes: CanvasNode[]; group: CanvasNode } | null {
  const members = nodes.filter((n) => selection.has(n.id) && !isGroup(n));
  const box = boundingBox(members.map(boxOf));
  if (!box) return null;
  const base = createNode(NodeType.Group, { x: 0, y: 0 });
  const group: CanvasNode = {
    ...base,
    position: { x: box.x - GROUP_INSET, y: box.y - GROUP_INSET },
    width: box.width + 2 * GROUP_INSET,
    height: box.height + 2 * GROUP_INSET,
  };
  const ids = new Set(members.map((n) => n.id));
  const out = nodes.map((n) => (ids.has(n.id) ? { ...n, metadata: { ...n.metadata, groupId: group.id } } : n));
  return { nodes: [group, ...out], group };
}

// The selected groups removed; their members stay where they are.
export function ungroupSelection(
  nodes: readonly CanvasNode[],
  connections: readonly Connection[],
  selection: ReadonlySet<string>,
): Removal | null {
  const groups = nodes.filter((n) => selection.has(n.id) && isGroup(n)).map((n) => n.id);
  return groups.length ? deleteNodes(groups, nodes, connections) : null;
}

export interface ConnectionDrag {
  nodeId: string;
  handle: DragHandle;
}

export type ConnectOutcome = { connection: Connection } | { refused: string } | null;

// A hand-drawn connection from a drag onto a node: refused when the rule forbids the pair,
// nothing when it exists already or ends where it started.
export function connectByHand(
  drag: ConnectionDrag,
  targetId: string,
  nodes: readonly CanvasNode[],
  connections: readonly Connection[],
  now = Date.now(),
): ConnectOutcome {
  if (targetId === drag.nodeId) return null;
  const ends = connectionFor(drag.nodeId, targetId, nodes, drag.handle);
  if (!ends) return { refused: CANNOT_CONNECT };
  if (hasConnection(connections, ends)) return null;
  let id = handConnectionId(now);
  while (connections.some((c) => c.id === id)) id = handConnectionId(++now);
  return { connection: { id, ...ends } };
}

// A node made from the create menu, connected with the drag's node.
export function createConnected(
  drag: ConnectionDrag,
  type: string,
  point: Point,
  nodes: readonly CanvasNode[],
  metadata: NodeMetadata = {},
): { node: CanvasNode; connection: Connection } | { refused: string } {
  const node = createNode(type, point, metadata);
  const ends = connectionFor(drag.nodeId, node.id, [...nodes, node], drag.handle);
  if (!ends) return { refused: CONFIG_CANNOT_CONNECT };
  return { node, connection: { id: randomId(), ...ends } };
}
