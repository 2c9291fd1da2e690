// The file commands an outside agent's tools use, then the clipboard as another program sets
// it: the test changes the clipboard between the steps and lets the page go on.
const bridge = window.__QUILLFEN__;
const set = (id, text) => { document.getElementById(id).textContent = text; };
const attempt = async (fn) => {
  try { return { value: await fn() }; } catch (e) { return { error: String(e) }; }
};
const report = (body) => fetch(window.TEST_REPORT + '/report', { method: 'POST', body: JSON.stringify(body) });
const go = async (step) => {
  while ((await fetch(window.TEST_REPORT + '/go/' + step)).status !== 200)
    await new Promise((r) => setTimeout(r, 50));
};
const invoke = (cmd, args) => attempt(() => bridge.invoke(cmd, args));
const join = (...paths) => bridge.invoke('plugin:path|join', { paths });

const paths = {};
for (const directory of ['home', 'data', 'document', 'download', 'constructor'])
  paths[directory] = await invoke('plugin:path|resolve_directory', { directory });
const home = paths.home.value;
const inbox = await join(home, '.quillfen', 'inbox');
paths.inbox = inbox;
paths.dots = await invoke('plugin:path|join', { paths: [inbox, '..', 'inbox', './a.png'] });
paths.absoluteLater = await invoke('plugin:path|join', { paths: [home, '/etc', 'passwd'] });
paths.notText = await invoke('plugin:path|join', { paths: [home, 7] });
set('paths', JSON.stringify(paths));

const files = { stat: {}, read: {} };
const outside = home.replace(/\/home$/, '/outside/secret.txt');
const dataInbox = await join(paths.data.value, 'Quillfen', 'inbox', 'b.txt');
const dataOther = await join(paths.data.value, 'other.txt');
const targets = {
  file: await join(inbox, 'a.png'),
  link: await join(inbox, 'link.png'),
  linkOut: await join(inbox, 'outside.txt'),
  folder: await join(inbox, 'sub'),
  missing: await join(inbox, 'missing.png'),
  escape: inbox + '/../../../outside/secret.txt',
  outside,
  dataInbox,
  dataOther,
};
for (const [name, path] of Object.entries(targets)) {
  files.stat[name] = await invoke('plugin:fs|stat', { path });
  files.read[name] = await invoke('plugin:fs|read_file', { path });
}
// Written into the user's documents and read back through the same scope; the home folder's
// own files (keys among them) are not the page's.
const exported = await join(paths.document.value, '导出.txt');
files.homeRoot = await invoke('plugin:fs|write_file', { path: await join(home, '导出.txt'), data: 'YQ==' });
files.ssh = await invoke('plugin:fs|read_file', { path: await join(home, '.ssh', 'id_ed25519') });
files.written = await invoke('plugin:fs|write_file', { path: exported, data: btoa(String.fromCharCode(...new TextEncoder().encode('导出内容'))) });
files.readBack = await invoke('plugin:fs|read_file', { path: exported });
files.writeThroughLink = await invoke('plugin:fs|write_file', { path: targets.linkOut, data: btoa('overwritten') });
files.writeEtc = await invoke('plugin:fs|write_file', { path: '/etc/quillfen-files-test', data: 'YQ==' });
files.badBase64 = await invoke('plugin:fs|write_file', { path: exported, data: '导出' });
files.afterBad = await invoke('plugin:fs|read_file', { path: exported });
set('files', JSON.stringify(files));
await report({ paths, files });

// The clipboard: empty, a picture, a picture too large, one whose header alone is too large,
// then text.
const read = async () => ({
  image: await invoke('plugin:clipboard-manager|read_image'),
  text: await invoke('plugin:clipboard-manager|read_text'),
});
const clipboard = { empty: await read() };
for (const step of ['image', 'large', 'huge', 'text']) {
  set('clipboard', JSON.stringify(clipboard));
  await report({ step: 'waiting ' + step });
  await go(step);
  clipboard[step] = await read();
}
set('clipboard', JSON.stringify(clipboard, (k, v) => (k === 'rgba' ? v.length + ' 个字符' : v)));
set('state', '完成');
// Drawn before the report, so the test's picture shows the outcome.
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
await report({ clipboard });
