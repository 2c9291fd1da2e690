// Exercises the host from its own origin and reports what it saw to the test's server.
const out = {};
const set = (id, text) => { document.getElementById(id).textContent = text; };
const bridge = window.__QUILLFEN__;

try {
  out.base = await bridge.invoke('server_base');
  set('base', out.base);
} catch (e) {
  out.baseError = String(e);
  set('base', '失败: ' + out.baseError);
}

if (out.base) {
  try {
    const h = await fetch(out.base + '/api/health');
    out.health = { status: h.status, body: await h.json() };
    set('health', h.status + ' ' + JSON.stringify(out.health.body));
  } catch (e) { out.healthError = String(e); set('health', '失败: ' + e); }
  try {
    const me = await fetch(out.base + '/api/auth/me');
    out.me = { status: me.status, body: await me.text() };
    set('me', me.status + ' ' + out.me.body);
  } catch (e) { out.meError = String(e); set('me', '失败: ' + e); }
}

try {
  const r = await fetch(window.TEST_REPORT + '/stream');
  const reader = r.body.getReader();
  const decoder = new TextDecoder();
  let chunks = 0, text = '';
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    chunks++;
    text += decoder.decode(value, { stream: true });
  }
  out.stream = { chunks, text };
  set('stream', chunks + ' 块: ' + text.replace(/ +/g, ' '));
} catch (e) { out.streamError = String(e); set('stream', '失败: ' + e); }

out.secure = window.isSecureContext;
out.viewTransitions = typeof document.startViewTransition === 'function';
try {
  const d = await crypto.subtle.digest('SHA-256', new TextEncoder().encode('abc'));
  out.sha256 = [...new Uint8Array(d)].map((b) => b.toString(16).padStart(2, '0')).join('');
} catch (e) { out.sha256Error = String(e); }
set('secure', out.secure + ' / ' + (out.sha256 || out.sha256Error));

try {
  localStorage.setItem('quillfen.test', '已保存');
  out.localStorage = localStorage.getItem('quillfen.test');
} catch (e) { out.localStorageError = String(e); }
try {
  out.imported = (await import('./mod.js')).value;
} catch (e) { out.importError = String(e); }
set('storage', (out.localStorage || out.localStorageError) + ' / ' + (out.imported || out.importError));

for (const [key, cmd, args] of [['refused', 'plugin:fs|read_dir', { path: '/' }], ['unknown', 'no_such_command', null]]) {
  try { out[key] = 'answered: ' + JSON.stringify(await bridge.invoke(cmd, args)); } catch (e) { out[key] = String(e); }
}
set('refused', out.refused + ' / ' + out.unknown);

set('state', '完成');
// Give the window a frame to paint before the test takes its picture.
await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 200)));
await fetch(window.TEST_REPORT + '/report', { method: 'POST', body: JSON.stringify(out) });
