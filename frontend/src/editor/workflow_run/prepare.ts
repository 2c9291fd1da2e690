// Preparing a run: which units may keep their results, and what the run will cost.
import { NodeType, type CanvasNode, type Connection } from '../../canvas/types';
import { meta } from '../../canvas/nodes/read';
import {
  computeInputFingerprint,
  initialUnitStates,
  planWorkflow,
  readerOf,
  runUnitsOf,
  summarizeRun,
  type Plan,
  type RunSummary,
  type RunEnv,
  type Unit,
  type UnitStates,
} from '../../workflow';
import { ALL_REUSED, CYCLE, NOT_IN_PLAN, NO_UNITS, NO_UNITS_BUT_SHOTS, SHOT_NOT_IN_PLAN } from './texts';
import { isRecord, text } from '../../util/read';

export interface PreparedRun {
  plan: Plan;
  states: UnitStates;
  summary: RunSummary;
}

export type Prepared = PreparedRun | { refused: string; level: 'info' | 'error' };

// Some connection from the node leads to a node with content that did not fail.
export function hasSuccessfulOutput(nodeId: string, byId: Map<string, CanvasNode>, connections: readonly Connection[]) {
  return connections.some((c) => {
    if (!isRecord(c) || c.fromNodeId !== nodeId) return false;
    const to = byId.get(c.toNodeId);
    if (!to) return false;
    const m = meta(to);
    return !!text(m.content) && m.status !== 'error';
  });
}

function reusable(
  u: Unit,
  byId: Map<string, CanvasNode>,
  nodes: readonly CanvasNode[],
  connections: readonly Connection[],
  env: RunEnv,
): boolean {
  const node = byId.get(u.nodeId);
  if (!node) return false;
  const m = meta(node);
  const output = () => hasSuccessfulOutput(node.id, byId, connections);
  const sameInputs = () => {
    const fp = text(m.inputFingerprint);
    return !!fp && fp === computeInputFingerprint(node, env, nodes, connections);
  };
  if (u.kind === 'config') return sameInputs() && output();
  if (u.kind === 'exec') return sameInputs() && (!!text(m.content) || output());
  if (u.kind === 'tailframe') return !!text(m.content);
  return output();
}

// The units a run from one node takes: the node's own and everything downstream of it.
function fromNode(plan: Plan, nodeId: string): Set<string> | undefined {
  const own = plan.units.find((u) => u.nodeId === nodeId);
  if (!own) return undefined;
  const taken = new Set([own.id]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const u of plan.units)
      if (!taken.has(u.id) && u.deps.some((d) => taken.has(d))) {
        taken.add(u.id);
        grew = true;
      }
  }
  return taken;
}

export function prepareRun(
  nodes: readonly CanvasNode[],
  connections: readonly Connection[],
  env: RunEnv,
  fromNodeId?: string,
): Prepared {
  const plan = planWorkflow(nodes, connections, env.generation);
  const isShot = (n: CanvasNode | undefined) => n?.type === NodeType.Shot;
  if (plan.units.length === 0) return { refused: nodes.some(isShot) ? NO_UNITS_BUT_SHOTS : NO_UNITS, level: 'info' };
  if (plan.cycle) return { refused: CYCLE(plan.cycle.length), level: 'error' };
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const units = new Map(plan.units.map((u) => [u.id, u]));
  const skipped = new Set<string>();
  if (fromNodeId !== undefined) {
    const taken = fromNode(plan, fromNodeId);
    if (!taken) return { refused: isShot(byId.get(fromNodeId)) ? SHOT_NOT_IN_PLAN : NOT_IN_PLAN, level: 'info' };
    for (const u of plan.units) if (!taken.has(u.id)) skipped.add(u.id);
  } else {
    for (const id of plan.order) {
      const u = units.get(id)!;
      if (!u.deps.every((d) => !units.has(d) || skipped.has(d))) continue;
      if (reusable(u, byId, nodes, connections, env)) skipped.add(id);
    }
  }
  if (skipped.size === plan.units.length) return { refused: ALL_REUSED, level: 'info' };
  const states = initialUnitStates(plan, { skipped });
  const cost = runUnitsOf(plan, states, nodes, readerOf(env), env.generationDefaults);
  return { plan, states, summary: summarizeRun(cost) };
}
