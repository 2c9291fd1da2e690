// Test shim of the desktop program's bridge: never shipped. Secrets and the service base live in
// the test process, reached through bindings the test exposes (__shim_call).
(() => {
  // the program injects its bridge into the top frame only
  if (window.__QUILLFEN__ || window !== window.top) return;
  const api = {
    invoke(cmd, args) {
      return window.__shim_call(String(cmd), args === undefined ? null : args).then((r) => {
        if (!r.ok) throw r.value;
        return r.value;
      });
    },
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => set.delete(handler);
    },
  };
  const listeners = new Map();
  // The test's stand-in for the program's events: emits {event, payload} to the page's listeners.
  Object.defineProperty(window, '__shim_emit', {
    value: (event, payload) => {
      for (const h of [...(listeners.get(event) ?? [])]) h({ event, payload });
      return (listeners.get(event) ?? new Set()).size;
    },
  });
  Object.defineProperty(window, '__QUILLFEN__', { value: Object.freeze(api) });
})();
