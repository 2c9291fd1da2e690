// Work handed out a few pieces a frame: each asker is called in its turn, at most `perFrame` in
// one animation frame, first asked first served. An asker that no longer needs its turn cancels.
type Frame = (run: () => void) => number;

export class FrameSlots {
  private waiting = new Set<() => void>();
  private frame = 0;

  constructor(
    private readonly perFrame: number,
    private readonly schedule: Frame = (run) => requestAnimationFrame(run),
  ) {}

  ask(grant: () => void): () => void {
    const turn = () => grant();
    this.waiting.add(turn);
    this.next();
    return () => {
      this.waiting.delete(turn);
    };
  }

  private next(): void {
    if (this.frame || !this.waiting.size) return;
    this.frame = this.schedule(() => {
      this.frame = 0;
      let n = 0;
      for (const turn of this.waiting) {
        if (n++ >= this.perFrame) break;
        this.waiting.delete(turn);
        turn();
      }
      this.next();
    });
  }
}
