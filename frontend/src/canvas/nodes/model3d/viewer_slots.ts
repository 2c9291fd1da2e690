// Browsers keep only a few WebGL contexts alive; past that the oldest is lost. Viewers wait for
// one of a fixed number of slots instead.
export const MAX_LIVE_VIEWERS = 8;

let live = 0;
const waiting: Array<() => void> = [];

function next() {
  while (live < MAX_LIVE_VIEWERS && waiting.length) {
    live += 1;
    waiting.shift()!();
  }
}

// `grant` runs once a slot is free; the returned function gives the slot back (or leaves the queue).
export function acquireViewerSlot(grant: () => void): () => void {
  let held = false;
  let done = false;
  const run = () => {
    held = true;
    grant();
  };
  waiting.push(run);
  next();
  return () => {
    if (done) return;
    done = true;
    if (held) {
      live -= 1;
      next();
      return;
    }
    const i = waiting.indexOf(run);
    if (i >= 0) waiting.splice(i, 1);
  };
}

export function liveViewerCount(): number {
  return live;
}
