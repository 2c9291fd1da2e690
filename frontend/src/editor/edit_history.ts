// The editor's undo history: edits settle into one step 180 ms after the last change; at most 50
// steps are kept. The viewport is not part of a step.
export const HISTORY_DELAY_MS = 180;
export const HISTORY_LIMIT = 50;

export class EditHistory<S extends object> {
  private past: S[] = [];
  private future: S[] = [];
  private committed: S | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private latest: (() => S) | null = null;
  private applying = false;

  constructor(
    private readonly onFlags: (canUndo: boolean, canRedo: boolean) => void,
    private readonly same: (a: S, b: S) => boolean = (a, b) => a === b,
    private readonly delay = HISTORY_DELAY_MS,
    private readonly limit = HISTORY_LIMIT,
  ) {}

  get canUndo(): boolean {
    return this.past.length > 0;
  }
  get canRedo(): boolean {
    return this.future.length > 0;
  }

  reset(s: S): void {
    this.cancel();
    this.past = [];
    this.future = [];
    this.committed = s;
    this.applying = false;
    this.flags();
  }

  // A snapshot field changed; `current` reads the state when the step settles.
  changed(current: () => S): void {
    if (this.applying || this.committed === null) return;
    if (this.same(current(), this.committed)) return;
    this.cancel();
    this.latest = current;
    this.timer = setTimeout(() => this.commit(), this.delay);
  }

  // Settles a pending step now (an undo right after an edit undoes that edit).
  flush(): void {
    if (this.timer !== null) this.commit();
  }

  undo(): S | null {
    this.flush();
    return this.move(this.past, this.future);
  }
  redo(): S | null {
    this.flush();
    return this.move(this.future, this.past);
  }

  // Called once the restored state is in place: later changes count as edits again.
  applied(s: S): void {
    this.committed = s;
    this.applying = false;
    this.flags();
  }

  dispose(): void {
    this.cancel();
  }

  private move(from: S[], to: S[]): S | null {
    const taken = from.pop();
    if (taken === undefined || this.committed === null) {
      if (taken !== undefined) from.push(taken);
      return null;
    }
    to.push(this.committed);
    this.committed = taken;
    this.applying = true;
    return taken;
  }

  private commit(): void {
    const read = this.latest;
    this.cancel();
    if (!read || this.committed === null) return;
    const now = read();
    if (this.same(now, this.committed)) return;
    this.past.push(this.committed);
    if (this.past.length > this.limit) this.past.splice(0, this.past.length - this.limit);
    this.future.length = 0;
    this.committed = now;
    this.flags();
  }

  private cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private flags(): void {
    this.onFlags(this.canUndo, this.canRedo);
  }
}
