// Slot limiting: a fixed number of slots, granted in the order they are asked for.
// For work the browser limits (live WebGL contexts, connections to one host).
export interface Slots {
  // `grant` runs once a slot is free; the returned function gives the slot back (or leaves the
  // queue). Calling it again does nothing.
  acquire: (grant: () => void) => () => void;
  live: () => number;
}

export function createSlots(max: number): Slots {
  let live = 0;
  const waiting: Array<() => void> = [];
  const next = () => {
    while (live < max && waiting.length) {
      live += 1;
      waiting.shift()!();
    }
  };
  const acquire = (grant: () => void) => {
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
  };
  return { acquire, live: () => live };
}
