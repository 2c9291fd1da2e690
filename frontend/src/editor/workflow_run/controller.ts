// Runs a canvas as a workflow: in the page unit by unit, or in loomhall with polling and
// write-back; takes a background run up again when the canvas opens.
import { ApiError } from '../../api/client';
import type { CanvasNode, Connection, GenerationMode } from '../../canvas/types';
import { meta } from '../../canvas/nodes/read';
import {
  buildBackgroundSteps,
  computeInputFingerprint,
  failUnit,
  nextReadyUnit,
  planWorkflow,
  readerOf,
  runPromptOf,
  runSettingsOf,
  takeSnapshot,
  changedSuccessfully,
  WorkflowRefusal,
  type BackgroundStep,
  type Plan,
  type RunEnv,
  type UnitStates,
} from '../../workflow';
import { adoptIntoPlaceholders } from '../actions/adopt_images';
import { prepareRun, type PreparedRun } from './prepare';
import { chooseRun, type BackgroundRunRecord } from './take_up';
import * as T from './texts';
import {
  applyPlaced,
  outputKindOf,
  placeOutput,
  type OutputKind,
  type RunRecord,
  type StoredOutput,
} from './write_back';
import { text } from '../../util/read';

export const POLL_MS = 2500;
// Further tries for outputs that could not be written when the run ends.
export const FINISH_TRIES = 3;

type ListUpdate<T> = (update: (list: T[]) => T[]) => void;

export interface WorkflowRunDeps {
  nodes(): CanvasNode[];
  connections(): Connection[];
  setNodes: ListUpdate<CanvasNode>;
  setConnections: ListUpdate<Connection>;
  env(): RunEnv;
  messages: { info(t: string): void; success(t: string): void; error(t: string): void };
  releaseWaits(ids: string[]): void;
  runNode(nodeId: string, mode: GenerationMode, prompt: string): Promise<void>;
  // in-page merge and last-frame units; absent ones fail their unit
  mergeVideos?(nodeId: string): Promise<void>;
  tailframe?(node: CanvasNode): Promise<StoredOutput>;
  // the nodes once every pending update has been applied
  settled?(): Promise<CanvasNode[]>;
  markGenerationNode?(nodeId: string): void;
  api: {
    create(body: { project_id: string; steps: BackgroundStep[] }): Promise<{ id: string }>;
    get(id: string): Promise<RunRecord>;
    list(projectId: string): Promise<RunRecord[]>;
    stop(id: string): Promise<unknown>;
  };
  store(kind: OutputKind, ref: string): Promise<StoredOutput>;
  fileRef(node: CanvasNode): Promise<string>;
  promptFor(node: CanvasNode, nodes: readonly CanvasNode[], connections: readonly Connection[]): string;
  record(): BackgroundRunRecord | undefined;
  saveRecord(r: BackgroundRunRecord | undefined): void;
  onChange(): void;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(t: unknown): void;
}

interface Active {
  id: string;
  written: Set<string>;
  timer?: unknown;
}

const SHOWN: Record<string, string> = { pending: 'queued' };
const isNotFound = (err: unknown) => err instanceof ApiError && err.status === 404;

export class WorkflowRunController {
  prepared: PreparedRun | null = null;
  running = false;
  private stopRequested = false;
  private active: Active | null = null;
  private disposed = false;

  constructor(
    readonly canvasId: string,
    private deps: WorkflowRunDeps,
  ) {}

  private isActive(id: string) {
    return this.active?.id === id;
  }

  get backgroundRunId(): string | undefined {
    return this.active?.id;
  }

  private setRunning(v: boolean) {
    this.running = v;
    this.deps.onChange();
  }

  prepare(fromNodeId?: string): boolean {
    const r = prepareRun(this.deps.nodes(), this.deps.connections(), this.deps.env(), fromNodeId);
    if ('refused' in r) {
      if (r.level === 'error') this.deps.messages.error(r.refused);
      else this.deps.messages.info(r.refused);
      return false;
    }
    const byId = new Map(r.plan.units.map((u) => [u.id, u]));
    this.deps.releaseWaits(
      Object.entries(r.states)
        .filter(([, s]) => s !== 'skipped')
        .map(([id]) => byId.get(id)!.nodeId),
    );
    this.prepared = r;
    this.deps.onChange();
    return true;
  }

  cancel() {
    this.prepared = null;
    this.deps.onChange();
  }

  // Unit states onto the nodes; a node outside the map loses its run state when `clear` is set.
  private writeStates(plan: Plan, states: Record<string, string>, final = false) {
    const byNode = new Map<string, string>();
    for (const u of plan.units) {
      const s = states[u.id];
      if (s && (!final || s === 'error' || s === 'skipped')) byNode.set(u.nodeId, s);
    }
    const own = new Set(plan.units.map((u) => u.nodeId));
    this.deps.setNodes((list) =>
      list.map((n) => {
        if (!n || !own.has(n.id)) return n;
        const m = meta(n);
        const next = byNode.get(n.id);
        if (m.runState === next) return n;
        const metadata = { ...m };
        if (next) metadata.runState = next;
        else delete metadata.runState;
        return { ...n, metadata };
      }),
    );
  }

  async runInPage(): Promise<void> {
    const prepared = this.prepared;
    if (!prepared || this.running) return;
    this.prepared = null;
    this.stopRequested = false;
    this.setRunning(true);
    const { plan } = prepared;
    const states: UnitStates = { ...prepared.states };
    const units = new Map(plan.units.map((u) => [u.id, u]));
    this.writeStates(plan, states);
    let done = 0;
    let failed = false;
    while (!this.stopRequested && !this.disposed) {
      const id = nextReadyUnit(plan, states);
      if (!id) break;
      const unit = units.get(id)!;
      states[id] = 'running';
      this.writeStates(plan, states);
      const ok = await this.runUnit(unit.kind, unit.nodeId).catch(() => false);
      if (!ok) {
        failUnit(plan, states, id);
        this.writeStates(plan, states);
        failed = true;
        break;
      }
      states[id] = 'success';
      done++;
      if (unit.kind === 'config' || unit.kind === 'exec') await this.storeFingerprint(unit.nodeId);
      if (unit.kind === 'exec') this.deps.markGenerationNode?.(unit.nodeId);
    }
    const stopped = this.stopRequested && !failed;
    this.stopRequested = false;
    this.setRunning(false);
    this.writeStates(plan, states, true);
    const reused = Object.values(prepared.states).filter((s) => s === 'skipped').length;
    const finished = Object.values(states).every((s) => s === 'success' || s === 'skipped');
    if (stopped && !finished) this.deps.messages.info(T.STOPPED(done));
    else if (finished) this.deps.messages.success(T.FINISHED(done, reused));
    else this.deps.messages.error(T.BREAKPOINT(done));
  }

  private async storeFingerprint(nodeId: string) {
    const nodes = (await this.deps.settled?.()) ?? this.deps.nodes();
    const node = nodes.find((n) => n.id === nodeId);
    if (!node) return;
    const fp = computeInputFingerprint(node, this.deps.env(), nodes, this.deps.connections());
    this.deps.setNodes((list) =>
      list.map((n) => (n.id === nodeId ? { ...n, metadata: { ...meta(n), inputFingerprint: fp } } : n)),
    );
  }

  private async runUnit(kind: string, nodeId: string): Promise<boolean> {
    const node = this.deps.nodes().find((n) => n.id === nodeId);
    if (!node) return false;
    if (kind === 'tailframe') {
      if (!this.deps.tailframe) return false;
      const out = await this.deps.tailframe(node);
      const placed = placeOutput(this.deps.nodes(), this.deps.connections(), nodeId, 'tailframe', out);
      if (!placed) return false;
      this.deps.setNodes((list) => applyPlaced(list, placed));
      return true;
    }
    const before = takeSnapshot(this.deps.nodes());
    if (kind === 'merge') {
      if (!this.deps.mergeVideos) return false;
      await this.deps.mergeVideos(nodeId);
    } else if (kind === 'exec') {
      const env = this.deps.env();
      await this.deps.runNode(nodeId, runSettingsOf(node, env).mode, runPromptOf(node, env));
    } else {
      const m = meta(node);
      const mode = (text(m.generationMode) || 'image') as GenerationMode;
      await this.deps.runNode(nodeId, mode, text(m.composerContent) || text(m.prompt));
    }
    const after = (await this.deps.settled?.()) ?? this.deps.nodes();
    const ok = changedSuccessfully(nodeId, before, after, this.deps.connections());
    if (ok && kind === 'config') {
      // as the card's own run does: the new pictures take the places the user laid out
      const adopted = adoptIntoPlaceholders(nodeId, before, after, this.deps.connections());
      if (adopted) {
        this.deps.setNodes(() => adopted.nodes);
        this.deps.setConnections(() => adopted.connections);
      }
    }
    return ok;
  }

  async runInBackground(): Promise<void> {
    const prepared = this.prepared;
    if (!prepared || this.running) return;
    this.prepared = null;
    this.deps.onChange();
    const nodes = this.deps.nodes();
    const connections = this.deps.connections();
    const env = this.deps.env();
    let steps: BackgroundStep[];
    try {
      steps = await buildBackgroundSteps(
        prepared.plan,
        prepared.states,
        nodes,
        connections,
        { resolveFileRef: (n) => this.deps.fileRef(n), promptFor: (n) => this.deps.promptFor(n, nodes, connections) },
        env,
      );
    } catch (err) {
      this.deps.messages.error(err instanceof WorkflowRefusal ? err.message : T.SUBMIT_FAILED);
      return;
    }
    if (steps.length === 0) {
      this.deps.messages.info(T.NO_STEPS);
      return;
    }
    let run: { id: string };
    try {
      run = await this.deps.api.create({ project_id: this.canvasId, steps });
    } catch (err) {
      const msg = err instanceof ApiError ? err.serverMessage || err.message : '';
      this.deps.messages.error(msg || T.SUBMIT_FAILED);
      return;
    }
    this.follow(run.id, []);
    this.writeStates(prepared.plan, prepared.states);
    this.deps.messages.success(T.SUBMITTED);
    this.schedule(0);
  }

  private follow(id: string, written: string[]) {
    this.clearActive();
    this.active = { id, written: new Set(written) };
    this.deps.saveRecord({ id, written: [...written], done: false });
    this.setRunning(true);
  }

  private clearActive() {
    if (this.active?.timer !== undefined) this.deps.clearTimer(this.active.timer);
    this.active = null;
  }

  private schedule(ms: number) {
    const a = this.active;
    if (!a || this.disposed) return;
    a.timer = this.deps.setTimer(() => void this.poll(a.id), ms);
  }

  private planNow(): Plan {
    return planWorkflow(this.deps.nodes(), this.deps.connections(), readerOf(this.deps.env()));
  }

  // One look at the run; the next follows while it runs.
  async poll(id: string): Promise<void> {
    if (this.active?.id !== id || this.disposed) return;
    let run: RunRecord;
    try {
      run = await this.deps.api.get(id);
    } catch (err) {
      if (this.active?.id !== id) return;
      if (isNotFound(err)) {
        this.deps.saveRecord(undefined);
        this.end(this.planNow(), {}, T.BG_BREAKPOINT, 'error');
        return;
      }
      this.schedule(POLL_MS);
      return;
    }
    if (this.active?.id !== id) return;
    const plan = this.planNow();
    this.writeStates(plan, this.statesOf(run));
    await this.writeAll(run, 1);
    if (this.active?.id !== id) return;
    if (run.status === 'running') {
      this.schedule(POLL_MS);
      return;
    }
    await this.finish(run, plan);
  }

  private statesOf(run: RunRecord): Record<string, string> {
    const out: Record<string, string> = {};
    for (const r of run.results ?? []) if (r?.id) out[r.id] = SHOWN[r.status] ?? r.status;
    return out;
  }

  // Writes every finished output not yet written; returns how many could not be written.
  private async writeAll(run: RunRecord, tries: number): Promise<number> {
    const steps = new Map((run.steps ?? []).map((s) => [s.id, s]));
    let missing = 0;
    for (const r of run.results ?? []) {
      if (r?.status !== 'success') continue;
      let ok = false;
      for (let i = 0; i < tries && !ok; i++) ok = await this.writeBack(r.id, r.node_id, r.outputs, steps.get(r.id));
      if (!ok) missing++;
    }
    return missing;
  }

  private async writeBack(
    stepId: string,
    nodeId: string | undefined,
    outputs: string[] | undefined,
    step: Parameters<typeof outputKindOf>[0],
  ): Promise<boolean> {
    const a = this.active;
    if (!a) return false;
    if (a.written.has(stepId)) return true;
    const ref = outputs?.[0];
    if (!nodeId || !ref) return true;
    a.written.add(stepId);
    try {
      const kind = outputKindOf(step, stepId);
      const out = await this.deps.store(kind, ref);
      const placed = placeOutput(this.deps.nodes(), this.deps.connections(), nodeId, kind, out);
      // the node was deleted meanwhile: nothing to fill, never again
      if (placed) {
        this.deps.setNodes((list) => applyPlaced(list, placed));
        const c = placed.connection;
        if (c) this.deps.setConnections((list) => [...list, c]);
      }
      this.deps.saveRecord({ id: a.id, written: [...a.written], done: false });
      return true;
    } catch {
      a.written.delete(stepId);
      return false;
    }
  }

  private async finish(run: RunRecord, plan: Plan) {
    const states = this.statesOf(run);
    if (run.status === 'success') {
      const missing = await this.writeAll(run, FINISH_TRIES);
      const written = [...(this.active?.written ?? [])];
      if (missing > 0) {
        this.deps.saveRecord({ id: run.id, written, done: false });
        this.end(plan, states, T.BG_UNWRITTEN(missing), 'error');
        return;
      }
      this.deps.saveRecord({ id: run.id, written, done: true });
      this.end(plan, states, T.BG_SUCCESS, 'success');
      return;
    }
    this.deps.saveRecord({ id: run.id, written: [...(this.active?.written ?? [])], done: true });
    if (run.status === 'stopped') this.end(plan, states, T.BG_STOPPED, 'info');
    else this.end(plan, states, T.BG_BREAKPOINT, 'error');
  }

  private end(plan: Plan, states: Record<string, string>, toast: string, level: 'success' | 'info' | 'error') {
    this.clearActive();
    this.setRunning(false);
    this.writeStates(plan, states, true);
    this.deps.messages[level](toast);
  }

  // On opening: follow the recorded run or the first running one.
  async resume(): Promise<void> {
    if (this.active || this.running || this.disposed) return;
    const take = await chooseRun(this.deps.record(), {
      get: async (id) => {
        try {
          return await this.deps.api.get(id);
        } catch (err) {
          if (isNotFound(err)) return null;
          throw err;
        }
      },
      list: () => this.deps.api.list(this.canvasId),
    }).catch(() => null);
    if (!take || this.disposed || this.active || this.running) return;
    if (take.dropRecord) this.deps.saveRecord(undefined);
    if (take.kind === 'none') return;
    this.follow(take.run.id, take.written);
    if (take.run.status === 'running') {
      this.writeStates(this.planNow(), this.statesOf(take.run));
      this.deps.messages.info(T.RESUMED);
      this.schedule(0);
      return;
    }
    await this.writeAll(take.run, 1);
    if (this.isActive(take.run.id)) await this.finish(take.run, this.planNow());
  }

  stop() {
    const a = this.active;
    if (a) {
      this.deps.api.stop(a.id).catch(() => undefined);
      this.deps.messages.info(T.STOP_SENT);
      return;
    }
    this.stopRequested = true;
    this.deps.messages.info(T.STOP_AFTER_UNIT);
  }

  dispose() {
    this.disposed = true;
    this.clearActive();
  }
}
