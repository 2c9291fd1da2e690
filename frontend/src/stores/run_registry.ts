// The editor's registry of generations in flight: per target node one entry with its abort
// controller, mirrored into the canvas's running set, which outlives the page.
import type { CanvasNode } from '../canvas/types';
import { confirmDialog } from '../shell/dialog_service';
import { markNodeRunning, unmarkNodeRunning, type Update } from './live_canvas';

export const TEXT_STOP_TITLE = '停止生成？';
export const TEXT_STOP_MESSAGE = '当前生成请求会被中断，已经生成完成的内容会保留。';
export const TEXT_STOP_CONFIRM = '停止';
export const TEXT_STOP_CANCEL = '继续生成';

export interface RunEntry {
  target: string;
  origin: string;
  running: string;
  controller: AbortController;
}

export interface RunRegistryHooks {
  setNodes(update: Update<CanvasNode[]>): void;
  // Clears the editor's running node when it is this id.
  clearRunningNode(nodeId: string): void;
}

export interface RunRegistry {
  register(target: string, origin: string, running?: string, controller?: AbortController): AbortController;
  release(target: string, controller: AbortController): void;
  stop(runningNodeId: string): void;
  confirmStop(runningNodeId: string): Promise<void>;
  entries(): RunEntry[];
}

export function createRunRegistry(canvasId: string, hooks: RunRegistryHooks): RunRegistry {
  const entries = new Map<string, RunEntry>();
  const registry: RunRegistry = {
    register(target, origin, running = origin, controller = new AbortController()) {
      const old = entries.get(target);
      if (old && old.controller !== controller) old.controller.abort();
      entries.set(target, { target, origin, running, controller });
      markNodeRunning(canvasId, target);
      return controller;
    },
    // A late completion of an aborted run must not end the newer run of the same target.
    release(target, controller) {
      if (entries.get(target)?.controller !== controller) return;
      entries.delete(target);
      unmarkNodeRunning(canvasId, target);
    },
    stop(runningNodeId) {
      const touched = new Set<string>();
      for (const [target, e] of [...entries]) {
        if (e.running !== runningNodeId) continue;
        e.controller.abort();
        entries.delete(target);
        unmarkNodeRunning(canvasId, target);
        touched.add(e.target).add(e.origin);
      }
      hooks.clearRunningNode(runningNodeId);
      if (!touched.size) return;
      hooks.setNodes((nodes) =>
        nodes.map((n) =>
          touched.has(n.id) && n.metadata?.status === 'loading'
            ? { ...n, metadata: { ...n.metadata, status: 'idle', errorDetails: undefined } }
            : n,
        ),
      );
    },
    async confirmStop(runningNodeId) {
      const ok = await confirmDialog(TEXT_STOP_TITLE, {
        message: TEXT_STOP_MESSAGE,
        confirmLabel: TEXT_STOP_CONFIRM,
        cancelLabel: TEXT_STOP_CANCEL,
        danger: true,
      });
      if (ok) registry.stop(runningNodeId);
    },
    entries: () => [...entries.values()],
  };
  return registry;
}
