// The desktop program's bridge for unit tests: commands answer from `answers` (a value, a
// promise, or a function of the arguments giving one; an Error rejects with its message, as the
// shell rejects with its text) and the test sends the events.
type Handler = (e: { event: string; payload: unknown }) => void;

export function fakeBridge(answers: Record<string, unknown>) {
  const calls: { cmd: string; args: unknown }[] = [];
  const listeners = new Map<string, Set<Handler>>();
  window.__QUILLFEN__ = {
    invoke: async (cmd: string, args?: unknown) => {
      calls.push({ cmd, args });
      let a = answers[cmd];
      if (typeof a === 'function') a = (a as (x: unknown) => unknown)(args);
      a = await a;
      // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors
      if (a instanceof Error) return Promise.reject(a.message);
      return a;
    },
    listen: (event: string, handler: Handler) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)!.delete(handler);
    },
  };
  const emit = (event: string, payload: unknown) => {
    for (const h of listeners.get(event) ?? []) h({ event, payload });
  };
  const count = (event: string) => listeners.get(event)?.size ?? 0;
  const called = (cmd: string) => calls.filter((c) => c.cmd === cmd);
  return { calls, emit, count, called, answers };
}
