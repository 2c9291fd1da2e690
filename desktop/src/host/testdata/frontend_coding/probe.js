// Presses the canvas header's chat button of the built front end inside the real window, as a
// user would, and tells the test what the page showed. Loaded by the entry page before the
// application; the test opens the canvas (through the agent kit) and, between presses
// (GET /go/<step>), changes what is installed.
(() => {
  // Every state of the dock column the page shows, in order, from its first showing on.
  const docks = [];
  const dock = () => document.querySelector('[data-coding-dock]');
  const box = () => document.querySelector('.coding-dock-box');
  new MutationObserver(() => {
    const d = dock();
    const seen = d ? d.dataset.codingDock + ' ' + box()?.innerText.trim() : 'none';
    if (docks[docks.length - 1] !== seen && (docks.length || seen !== 'none')) docks.push(seen);
  }).observe(document.documentElement, { subtree: true, childList: true, characterData: true, attributes: true });
  const { report, pause, until, waitFor, messages } = window.probeKit({ stuck: () => ({ docks }) });
  // From the first press on, frames come late, as on a busy machine: the chat must still be
  // asked for only once the slot measured in the next frame has been published (or the page's
  // wait for it has run out).
  let lateFrames = false;
  const frame = window.requestAnimationFrame.bind(window);
  const cancelFrame = window.cancelAnimationFrame.bind(window);
  const late = new Map();
  let lateIds = 0;
  window.requestAnimationFrame = (cb) => {
    if (!lateFrames) return frame(cb);
    const id = -++lateIds;
    const run = (t) => {
      late.delete(id);
      cb(t);
    };
    late.set(id, { timer: setTimeout(() => late.set(id, { frame: frame(run) }), 300) });
    return id;
  };
  window.cancelAnimationFrame = (id) => {
    if (id >= 0) return cancelFrame(id);
    const p = late.get(id);
    if (p?.timer !== undefined) clearTimeout(p.timer);
    if (p?.frame !== undefined) cancelFrame(p.frame);
    late.delete(id);
  };
  const button = () => document.querySelector('button[aria-label="打开 Coding 对话"]');
  const rect = (el) => {
    const r = el.getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height };
  };
  const seen = (extra) => ({
    ...extra,
    messages: [...messages],
    docks: [...docks],
    window: { width: window.innerWidth, height: window.innerHeight },
    editor: document.querySelector('[data-canvas-editor]')?.dataset.canvasEditor ?? null,
  });

  const main = async () => {
    const first = await until(() => {
      const b = button();
      return b && !b.disabled && b;
    });
    await report(seen({ step: 'editor' }));
    await waitFor('press');
    lateFrames = true;
    // A second press while the first is pending is ignored.
    const pressed = performance.now();
    const pressedAt = Date.now();
    first.click();
    await pause(0);
    const pending = button()?.disabled === true;
    button()?.click();
    await until(() => messages.length > 0 && !dock());
    // Waiting alone would end only 20 s after the press.
    const withdrawnMs = performance.now() - pressed;
    await until(() => !button()?.disabled);
    await report(seen({ step: 'failed', pending, withdrawnMs, pressedAt }));

    await waitFor('again');
    docks.length = 0;
    const againAt = Date.now();
    button().click();
    const docked = await until(() => dock()?.dataset.codingDock === 'docked' && box());
    await until(() => !button()?.disabled);
    await report(seen({ step: 'docked', box: rect(docked), pressedAt: againAt }));
  };
  const start = () => main().catch((e) => report({ step: 'probe-failed', error: String(e), messages, docks }));
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
