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
    listen() {
      return () => {};
    },
  };
  Object.defineProperty(window, '__QUILLFEN__', { value: Object.freeze(api) });
})();
