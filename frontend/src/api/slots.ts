// A fixed number of slots, granted by priority (lower first) and within one priority in the order
// they are asked for: for work the browser limits (live WebGL contexts, connections to one host).
export interface Slots {
  // `grant` runs once a slot is free; the returned function gives the slot back (or leaves the
  // queue). Calling it again does nothing.
  acquire: (grant: () => void, priority?: number) => () => void;
  live: () => number;
}

// `batched`: slots are handed out a microtask after they are asked for, so all that one task asks
// for (the pictures of a canvas that just opened) compete by priority, not by who asked first.
export function createSlots(max: number, { batched = false }: { batched?: boolean } = {}): Slots {
  let live = 0;
  let planned = false;
  const waiting: Array<{ run: () => void; priority: number }> = [];
  const next = () => {
    while (live < max && waiting.length) {
      live += 1;
      waiting.shift()!.run();
    }
  };
  const acquire = (grant: () => void, priority = 0) => {
    let held = false;
    let done = false;
    const entry = {
      priority,
      run: () => {
        held = true;
        grant();
      },
    };
    const at = waiting.findIndex((w) => w.priority > priority);
    waiting.splice(at < 0 ? waiting.length : at, 0, entry);
    if (!batched) next();
    else if (!planned) {
      planned = true;
      queueMicrotask(() => {
        planned = false;
        next();
      });
    }
    return () => {
      if (done) return;
      done = true;
      if (held) {
        live -= 1;
        next();
        return;
      }
      const i = waiting.indexOf(entry);
      if (i >= 0) waiting.splice(i, 1);
    };
  };
  return { acquire, live: () => live };
}
