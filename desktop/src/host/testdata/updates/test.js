// Drives the update commands against the stand-in's scripted manifests, one run per start of
// the program (the installer moves the page to its next run in config.js):
//   run 1: check, the refused packages, then two installs at once of the good one;
//   run 2: reports the restart, then installs a package whose installer fails;
//   run 3: reports the second restart.
const bridge = window.__QUILLFEN__;
const log = (t) => { document.getElementById('log').textContent += t + '\n'; };
const report = (body) => fetch(window.TEST_REPORT + '/report', { method: 'POST', body: JSON.stringify(body) });
const attempt = async (fn) => {
  try { return { value: await fn() }; } catch (e) { return { error: String(e) }; }
};
const run = window.RUN || 1;
document.getElementById('run').textContent = '第 ' + run + ' 次运行';

const events = [];
bridge.listen('client-update://status', (e) => { events.push({ status: e.payload }); log('状态 ' + e.payload); });
bridge.listen('client-update://progress', (e) => events.push({ progress: e.payload }));
const identity = { installId: 'inst-1', accountId: '0', channel: 'beta' };
const base = await attempt(() => bridge.invoke('server_base'));
const health = base.value ? await attempt(async () => (await fetch(base.value + '/api/health')).status) : base;

// Installs until the status says the download is done, then reports what it saw.
const installAndReport = async (name, args) => {
  const seen = events.length;
  bridge.listen('client-update://status', (e) => {
    if (e.payload === '下载完成，正在安装…') report({ step: name, run, events: events.slice(seen) });
  });
  return bridge.invoke('install_update', args);
};

if (run === 1) {
  const out = { step: 'refused', run, base, health };
  const info = await attempt(() => bridge.invoke('check_update', identity));
  out.info = info.value ? JSON.stringify(info.value) : info;
  out.refused = {};
  for (const name of ['tampered', 'otherKey', 'alteredComment', 'downgraded', 'cut']) {
    const before = events.length;
    const r = await attempt(() => bridge.invoke('install_update', identity));
    out.refused[name] = { result: r, events: events.slice(before) };
    log(name + ' ' + JSON.stringify(r));
  }
  out.healthAfter = await attempt(async () => (await fetch(base.value + '/api/health')).status);
  await report(out);
  const first = installAndReport('good', identity);
  const second = await attempt(() => bridge.invoke('install_update', identity));
  await report({ step: 'second', run, second });
  await first;
} else if (run === 2) {
  await report({ step: 'restarted', run, base, health });
  await installAndReport('failing', {});
} else {
  await report({ step: 'restarted', run, base, health });
}
