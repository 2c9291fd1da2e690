// The page's generations in flight: per target node one abort controller, mirrored into the
// canvas's running set, which outlives the page.
import type { CanvasNode } from '../canvas/types';
import { confirmDialog } from '../shell/dialog_service';

export interface RunningEntry {
  target: string;
  origin: string;
  running: string;
  controller: AbortController;
}

export interface RunningSet {
  mark(nodeId: string): void;
  unmark(nodeId: string): void;
}

type NodesUpdate = (update: (nodes: CanvasNode[]) => CanvasNode[]) => void;

export class RunningRegistry {
  private readonly entries = new Map<string, RunningEntry>();

  private shown: ReadonlySet<string> = new Set();

  constructor(
    private readonly set: RunningSet,
    private readonly updateNodes: NodesUpdate,
    private readonly clearRunningNode: (id: string) => void,
    // told the nodes whose runs are in flight whenever that set changes
    private readonly onRunning: (ids: ReadonlySet<string>) => void = () => undefined,
  ) {}

  // Every node that started a run still in flight shows as running, not only the last one.
  running(): ReadonlySet<string> {
    return this.shown;
  }

  private changed(): void {
    const now = new Set([...this.entries.values()].map((e) => e.running));
    if (now.size === this.shown.size && [...now].every((id) => this.shown.has(id))) return;
    this.shown = now;
    this.onRunning(now);
  }

  register(target: string, origin: string, running = origin, controller = new AbortController()): AbortController {
    const old = this.entries.get(target);
    if (old && old.controller !== controller) old.controller.abort();
    this.entries.set(target, { target, origin, running, controller });
    this.set.mark(target);
    this.changed();
    return controller;
  }

  // Only the run that still owns the entry takes the node off the running set, so a late
  // completion of a replaced run leaves the newer run marked.
  release(target: string, controller: AbortController): void {
    if (this.entries.get(target)?.controller !== controller) return;
    this.entries.delete(target);
    this.set.unmark(target);
    this.changed();
  }

  stop(runningId: string): void {
    const touched = new Set<string>();
    for (const e of [...this.entries.values()]) {
      if (e.running !== runningId) continue;
      e.controller.abort();
      this.entries.delete(e.target);
      this.set.unmark(e.target);
      touched.add(e.target);
      touched.add(e.origin);
    }
    this.changed();
    this.clearRunningNode(runningId);
    if (touched.size === 0) return;
    this.updateNodes((nodes) =>
      nodes.map((n) => {
        if (!touched.has(n.id) || n.metadata?.status !== 'loading') return n;
        const metadata = { ...n.metadata, status: 'idle' as const };
        delete metadata.errorDetails;
        return { ...n, metadata };
      }),
    );
  }

  // What every stop button of a node calls.
  async confirmStop(runningId: string): Promise<void> {
    const ok = await confirmDialog(STOP_TITLE, {
      message: STOP_TEXT,
      confirmLabel: STOP_OK,
      cancelLabel: STOP_CANCEL,
      danger: true,
    });
    if (ok) this.stop(runningId);
  }

  has(target: string): boolean {
    return this.entries.has(target);
  }
}

export const STOP_TITLE = '停止生成？';
export const STOP_TEXT = '当前生成请求会被中断，已经生成完成的内容会保留。';
export const STOP_OK = '停止';
export const STOP_CANCEL = '继续生成';
