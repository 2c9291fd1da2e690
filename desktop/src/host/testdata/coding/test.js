// The dock and chat commands in the real window. Between steps the page waits for the test
// (GET /go/<step>), which changes what is installed or running.
const bridge = window.__QUILLFEN__;
const log = (t) => { document.getElementById('log').textContent += t + '\n'; };
const report = (body) => fetch(window.TEST_REPORT + '/report', { method: 'POST', body: JSON.stringify(body) });
const attempt = async (fn) => {
  const start = performance.now();
  try {
    return { value: await fn(), ms: performance.now() - start };
  } catch (e) {
    return { error: String(e), ms: performance.now() - start };
  }
};
const waitFor = async (step) => {
  for (;;) {
    const r = await fetch(window.TEST_REPORT + '/go/' + step);
    if (r.status === 200) return;
    await new Promise((done) => setTimeout(done, 50));
  }
};

const dock = {};
// What the dock panel asks of the framework: the window's full-screen state, and the version.
dock.fullscreen = await attempt(() => bridge.invoke('plugin:window|is_fullscreen'));
dock.version = await attempt(() => bridge.invoke('plugin:app|version'));
dock.object = await attempt(() => bridge.invoke('coding_dock_publish', { slot: { x: 0, y: 0, width: 400, height: 600 } }));
await report({ step: 'published-object', dock });
await waitFor('array');
dock.array = await attempt(() => bridge.invoke('coding_dock_publish', { slot: [10, 20, 400, 600] }));
dock.noHeight = await attempt(() => bridge.invoke('coding_dock_publish', { slot: { x: 0, y: 0, width: 400 } }));
dock.noSlot = await attempt(() => bridge.invoke('coding_dock_publish', {}));
dock.state = await attempt(() => bridge.invoke('coding_dock_state'));
await report({ step: 'published-array', dock });
await waitFor('clear');
dock.cleared = await attempt(() => bridge.invoke('coding_dock_clear'));
dock.stateAfter = await attempt(() => bridge.invoke('coding_dock_state'));
await report({ step: 'cleared', dock });

await waitFor('running');
const running = await attempt(() => bridge.invoke('open_coding_chat'));
await report({ step: 'running', running });
await waitFor('missing');
const missing = await attempt(() => bridge.invoke('open_coding_chat'));
await report({ step: 'missing', missing });
await waitFor('installed');
const installed = await attempt(() => bridge.invoke('open_coding_chat'));
log(JSON.stringify(installed));
await report({ step: 'installed', installed });
