// Runs twice: first from /index.html (commands, links, requests), then after navigating to a
// route that has no file, which the program must answer with the entry page.
const bridge = window.__QUILLFEN__;
const set = (id, text) => { document.getElementById(id).textContent = text; };
const attempt = async (fn) => {
  try { return { value: await fn() }; } catch (e) { return { error: String(e) }; }
};
const DEEP = '/projects/p1/canvas/c1';
set('path', location.pathname);

if (location.pathname !== DEEP) {
  const out = {};
  const secrets = {};
  secrets.missing = await attempt(() => bridge.invoke('secret_get', { key: 'canvas.token' }));
  secrets.set = await attempt(() => bridge.invoke('secret_set', { key: 'canvas.token', value: 'tok-会话-1' }));
  secrets.keep = await attempt(() => bridge.invoke('secret_set', { key: 'keep.me', value: 'sk-保留的值' }));
  secrets.got = await attempt(() => bridge.invoke('secret_get', { key: 'canvas.token' }));
  secrets.deleted = await attempt(() => bridge.invoke('secret_delete', { key: 'canvas.token' }));
  secrets.afterDelete = await attempt(() => bridge.invoke('secret_get', { key: 'canvas.token' }));
  secrets.badKey = await attempt(() => bridge.invoke('secret_get', { key: '../secret.key' }));
  secrets.tooLong = await attempt(() => bridge.invoke('secret_set', { key: 'big', value: 'x'.repeat(65537) }));
  secrets.noValue = await attempt(() => bridge.invoke('secret_set', { key: 'big' }));
  out.secrets = secrets;
  set('secrets', JSON.stringify(secrets));

  // Each link is clicked as a user would; whatever the program leaves alone is stopped here,
  // after its listener, so the test page stays where it is.
  const cases = [
    { name: 'blank-https', href: 'https://example.com/blank', target: '_blank' },
    { name: 'blank-mailto', href: 'mailto:team@example.com', target: '_blank' },
    { name: 'ctrl-http', href: 'http://example.com/ctrl', ctrlKey: true },
    { name: 'shift-tel', href: 'tel:+861012345678', shiftKey: true },
    { name: 'inside-link', href: 'https://example.com/inside', target: '_blank', inner: true },
    { name: 'plain-https', href: 'https://example.com/plain' },
    { name: 'blank-meta', href: 'https://example.com/meta', target: '_blank', metaKey: true },
    { name: 'blank-alt', href: 'https://example.com/alt', target: '_blank', altKey: true },
    { name: 'blank-middle', href: 'https://example.com/middle', target: '_blank', button: 1 },
    { name: 'blank-file', href: 'file:///etc/passwd', target: '_blank' },
    { name: 'blank-relative', href: '/other.html', target: '_blank' },
    { name: 'blank-handled', href: 'https://example.com/handled', target: '_blank', handled: true },
    { name: 'no-href', target: '_blank' },
  ];
  const sandbox = document.getElementById('sandbox');
  const seen = {};
  let current = null;
  window.addEventListener('click', (e) => {
    if (current) seen[current] = e.defaultPrevented;
    e.preventDefault();
  });
  for (const c of cases) {
    const a = document.createElement('a');
    if (c.href) a.href = c.href;
    if (c.target) a.target = c.target;
    a.textContent = c.name;
    const inner = document.createElement('span');
    if (c.inner) a.appendChild(inner);
    if (c.handled) a.addEventListener('click', (e) => e.preventDefault());
    sandbox.appendChild(a);
    current = c.name;
    (c.inner ? inner : a).dispatchEvent(new MouseEvent('click', {
      bubbles: true, cancelable: true, button: c.button || 0,
      ctrlKey: !!c.ctrlKey, shiftKey: !!c.shiftKey, metaKey: !!c.metaKey, altKey: !!c.altKey,
    }));
  }
  current = null;
  out.prevented = seen;
  out.directFile = await attempt(() => bridge.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' }));
  set('links', JSON.stringify(seen));

  const connect = {};
  connect.blob = await attempt(async () => (await fetch(URL.createObjectURL(new Blob(['来自 blob'])))).text());
  connect.data = await attempt(async () => (await fetch('data:text/plain;charset=utf-8,%E6%9D%A5%E8%87%AA%20data')).text());
  out.connect = connect;
  set('connect', JSON.stringify(connect));

  out.other = await attempt(async () => (await fetch('/other')).text());
  set('other', out.other.value ? '已回退到 other.html' : out.other.error);

  // The save chooser answers the test's keys: Return takes the proposed name, Escape cancels.
  const files = {};
  files.saved = await attempt(() => bridge.invoke('plugin:dialog|save', { defaultPath: '我的资产.zip', title: 'Save A' }));
  if (files.saved.value)
    files.written = await attempt(() => bridge.invoke('plugin:fs|write_file', { path: files.saved.value, data: btoa('PK\x05\x06') }));
  files.cancelled = await attempt(() => bridge.invoke('plugin:dialog|save', { title: 'Save B' }));
  files.etc = await attempt(() => bridge.invoke('plugin:fs|write_file', { path: '/etc/quillfen-shell-test', data: 'YQ==' }));
  out.files = files;
  set('files', JSON.stringify(files));

  sessionStorage.setItem('first', JSON.stringify(out));
  location.assign(DEEP + '?from=test');
} else {
  const out = JSON.parse(sessionStorage.getItem('first'));
  out.deep = { path: location.pathname, entry: document.getElementById('entry') !== null, bridge: !!bridge };
  out.deep.kept = await attempt(() => bridge.invoke('secret_get', { key: 'keep.me' }));
  set('secrets', JSON.stringify(out.secrets));
  set('links', JSON.stringify(out.prevented));
  set('connect', JSON.stringify(out.connect));
  set('other', out.other.value ? '已回退到 other.html' : out.other.error);
  set('files', JSON.stringify(out.files));
  set('state', '完成');
  await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 200)));
  await fetch(window.TEST_REPORT + '/report', { method: 'POST', body: JSON.stringify(out) });
}
