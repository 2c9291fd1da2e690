// Watches the model nodes waiting for a generation and fills in their results.
import type { CanvasNode, NodeMetadata } from '../../types';
import { NodeType } from '../../types';
import { meta } from '../read';
import { POLL_FAILED, taskOutcome } from './generation';
import { text as str } from '../../../util/read';

export const FIRST_POLL_MS = 1500;
export const NEXT_POLL_MS = 5000;
export const MAX_POLL_FAILURES = 6;

export interface Pending {
  nodeId: string;
  taskId: string;
}

export function pendingOf(nodes: readonly CanvasNode[]): Pending[] {
  return nodes
    .filter((n) => n.type === NodeType.Model3D && meta(n).status === 'loading' && str(meta(n).model3dTaskId))
    .map((n) => ({ nodeId: n.id, taskId: str(meta(n).model3dTaskId) }));
}

// Equal for equal pending sets, so the loop restarts only when the set changes.
export const pendingKey = (p: readonly Pending[]) => JSON.stringify(p);

// One loop per pending set: the first poll 1.5 s after the start, each next one 5 s after the
// previous finished. Returns the stop function.
export function startPolling(
  pending: readonly Pending[],
  list: () => Promise<unknown[]>,
  patch: (nodeId: string, m: NodeMetadata) => void,
): () => void {
  let stopped = false;
  let failures = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const waiting = new Map(pending.map((p) => [p.nodeId, p.taskId]));
  const poll = async () => {
    try {
      const records = await list();
      if (stopped) return;
      failures = 0;
      const byId = new Map<string, Record<string, unknown>>();
      for (const r of records)
        if (r && typeof r === 'object' && typeof (r as { id?: unknown }).id === 'string')
          byId.set((r as { id: string }).id, r as Record<string, unknown>);
      for (const [nodeId, taskId] of [...waiting]) {
        const outcome = taskOutcome(byId.get(taskId));
        if (!outcome) continue;
        waiting.delete(nodeId);
        patch(nodeId, outcome);
      }
    } catch {
      if (stopped) return;
      failures += 1;
      if (failures >= MAX_POLL_FAILURES) {
        for (const nodeId of waiting.keys()) patch(nodeId, { status: 'error', errorDetails: POLL_FAILED });
        waiting.clear();
      }
    }
    if (!stopped && waiting.size) timer = setTimeout(() => void poll(), NEXT_POLL_MS);
  };
  if (waiting.size) timer = setTimeout(() => void poll(), FIRST_POLL_MS);
  return () => {
    stopped = true;
    clearTimeout(timer);
  };
}
