// A canvas as a workflow: the units its generating nodes make, what each waits for, the order
// they run in, and the unit states of a run.
import { isDrawableNode, nodeBox } from '../canvas/document';
import { NodeType, type CanvasNode, type Connection } from '../canvas/types';
import type { GenerationReader } from './generation_reader';
import { nodeGeneration } from './node_generation';
import { isRecord, text } from '../util/read';
import { meta } from '../canvas/nodes/read';

export type UnitKind = 'config' | 'exec' | 'merge' | 'tailframe';

export interface Unit {
  id: string;
  kind: UnitKind;
  nodeId: string;
  deps: string[];
}

export interface Plan {
  units: Unit[];
  order: string[];
  cycle?: string[];
}

export type UnitState = 'queued' | 'running' | 'success' | 'error' | 'skipped';
export type UnitStates = Record<string, UnitState>;

// The engine reads only whether a node has a generation spec and what it is fed.
export type PlanReader = Pick<GenerationReader, 'buildNodeGenerationInputs' | 'hasGenerationSpec'>;

const RESOURCE_TYPES = new Set<string>([NodeType.Image, NodeType.Video, NodeType.Audio]);

export const isResourceNode = (n: CanvasNode) => RESOURCE_TYPES.has(n.type);

export const unitId = (kind: UnitKind, nodeId: string) => `${kind}:${nodeId}`;

// The document as the engine walks it: nodes by id, incoming connections per node.
export class WorkflowGraph {
  readonly byId = new Map<string, CanvasNode>();
  // the nodes with an id, in document order
  readonly list: CanvasNode[];
  private incoming = new Map<string, CanvasNode[]>();
  private kinds = new Map<string, UnitKind | undefined>();
  private producers = new Map<string, string | undefined>();

  constructor(
    readonly nodes: readonly CanvasNode[],
    readonly connections: readonly Connection[],
    private reader: PlanReader = nodeGeneration,
  ) {
    this.list = nodes.filter(isDrawableNode);
    for (const n of this.list) if (!this.byId.has(n.id)) this.byId.set(n.id, n);
    for (const c of connections) {
      if (!isRecord(c)) continue;
      const from = this.byId.get(c.fromNodeId);
      if (!from || !this.byId.has(c.toNodeId)) continue;
      const list = this.incoming.get(c.toNodeId) ?? [];
      list.push(from);
      this.incoming.set(c.toNodeId, list);
    }
  }

  // Merge first, then tail frame, then a generating node; config nodes are the rest.
  kindOf(n: CanvasNode): UnitKind | undefined {
    if (this.kinds.has(n.id)) return this.kinds.get(n.id);
    const m = meta(n);
    let kind: UnitKind | undefined;
    if (m.videoFunction === 'merge' || n.type === NodeType.Merge) kind = 'merge';
    else if (m.videoFunction === 'tailframe' || (n.type === NodeType.Image && text(m.tailframeSourceNodeId)))
      kind = 'tailframe';
    else if (this.reader.hasGenerationSpec(n)) kind = 'exec';
    else if (
      isResourceNode(n) &&
      !text(m.content) &&
      this.reader.buildNodeGenerationInputs(n.id, this.list, this.connections).length > 0
    )
      kind = 'exec';
    else if (n.type === NodeType.Config) kind = 'config';
    this.kinds.set(n.id, kind);
    return kind;
  }

  // Sources of the connections into a node, in connection order; a group stands for its
  // members, top to bottom, then left to right.
  upstream(nodeId: string): CanvasNode[] {
    const out: CanvasNode[] = [];
    for (const from of this.incoming.get(nodeId) ?? []) {
      if (from.type === NodeType.Group) out.push(...this.members(from.id, nodeId));
      else out.push(from);
    }
    return out;
  }

  private members(groupId: string, except: string): CanvasNode[] {
    return this.list
      .filter((n) => n.id !== except && meta(n).groupId === groupId)
      .map((n) => ({ n, b: nodeBox(n) }))
      .sort((a, b) => a.b.y - b.b.y || a.b.x - b.b.x)
      .map(({ n }) => n);
  }

  // The unit whose output a node stands for.
  producer(n: CanvasNode): string | undefined {
    if (this.producers.has(n.id)) return this.producers.get(n.id);
    const p = this.findProducer(n, new Set());
    this.producers.set(n.id, p);
    return p;
  }

  private findProducer(n: CanvasNode, seen: Set<string>): string | undefined {
    if (seen.has(n.id)) return undefined;
    seen.add(n.id);
    const kind = this.kindOf(n);
    if (kind && kind !== 'config') return unitId(kind, n.id);
    if (!isResourceNode(n)) return undefined;
    for (const from of this.incoming.get(n.id) ?? []) {
      let p: string | undefined;
      // a config node with a generation spec is an exec unit: name the unit it really is
      if (from.type === NodeType.Config || from.type === NodeType.Merge) {
        const kind = this.kindOf(from);
        p = kind ? unitId(kind, from.id) : undefined;
      } else if (isResourceNode(from)) p = this.findProducer(from, seen);
      if (p) return p;
    }
    return undefined;
  }
}

const byCodeUnits = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

export function planGraph(g: WorkflowGraph): Plan {
  const units: Unit[] = [];
  const made = new Set<string>();
  for (const n of g.list) {
    if (made.has(n.id) || g.kindOf(n) !== 'tailframe') continue;
    const source = g.byId.get(text(meta(n).tailframeSourceNodeId));
    const p = source ? g.producer(source) : undefined;
    units.push({ id: unitId('tailframe', n.id), kind: 'tailframe', nodeId: n.id, deps: p ? [p] : [] });
    made.add(n.id);
  }
  for (const n of g.list) {
    if (made.has(n.id)) continue;
    const kind = g.kindOf(n);
    if (!kind || kind === 'tailframe') continue;
    const deps: string[] = [];
    for (const up of g.upstream(n.id)) {
      const p = g.producer(up);
      if (p && !deps.includes(p)) deps.push(p);
    }
    units.push({ id: unitId(kind, n.id), kind, nodeId: n.id, deps });
    made.add(n.id);
  }
  return { units, ...orderUnits(units) };
}

// Kahn's order; ties go by id so that the same canvas always runs the same way.
function orderUnits(units: Unit[]): Pick<Plan, 'order' | 'cycle'> {
  const ids = new Set(units.map((u) => u.id));
  const degree = new Map<string, number>();
  const dependants = new Map<string, string[]>();
  for (const u of units) {
    const deps = u.deps.filter((d) => ids.has(d));
    degree.set(u.id, deps.length);
    for (const d of deps) dependants.set(d, [...(dependants.get(d) ?? []), u.id]);
  }
  const ready = units.filter((u) => degree.get(u.id) === 0).map((u) => u.id);
  ready.sort(byCodeUnits);
  const order: string[] = [];
  while (ready.length) {
    const id = ready.shift()!;
    order.push(id);
    for (const next of dependants.get(id) ?? []) {
      const left = degree.get(next)! - 1;
      degree.set(next, left);
      if (left === 0) ready.push(next);
    }
    ready.sort(byCodeUnits);
  }
  if (order.length === units.length) return { order };
  const ordered = new Set(order);
  return { order, cycle: units.filter((u) => !ordered.has(u.id)).map((u) => u.id) };
}

export function planWorkflow(
  nodes: readonly CanvasNode[],
  connections: readonly Connection[],
  reader: PlanReader = nodeGeneration,
): Plan {
  return planGraph(new WorkflowGraph(nodes, connections, reader));
}

export function initialUnitStates(plan: Plan, options: { skipped?: Iterable<string> } = {}): UnitStates {
  const skipped = new Set(options.skipped ?? []);
  const states: UnitStates = {};
  for (const u of plan.units) states[u.id] = skipped.has(u.id) ? 'skipped' : 'queued';
  return states;
}

const isDone = (s: UnitState | undefined) => s === 'success' || s === 'skipped';

export function nextReadyUnit(plan: Plan, states: UnitStates): string | undefined {
  const byId = new Map(plan.units.map((u) => [u.id, u]));
  return plan.order.find((id) => {
    const u = byId.get(id);
    return u && states[id] === 'queued' && u.deps.every((d) => !byId.has(d) || isDone(states[d]));
  });
}

// The failed unit and everything behind it: queued units become skipped, finished ones stay.
export function failUnit(plan: Plan, states: UnitStates, failed: string): void {
  states[failed] = 'error';
  const set = new Set([failed]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const u of plan.units) {
      if (set.has(u.id) || !u.deps.some((d) => set.has(d))) continue;
      set.add(u.id);
      grew = true;
      if (states[u.id] === 'queued') states[u.id] = 'skipped';
    }
  }
}
