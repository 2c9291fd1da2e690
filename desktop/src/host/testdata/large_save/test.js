// A film of window.TEST_SIZE bytes saved as the editor saves large files: the save chooser,
// then the file opened with its size, written in 4 MiB pieces sent as bytes and closed.
const bridge = window.__QUILLFEN__;
const state = (text) => { document.getElementById('state').textContent = text; };
const report = (body) => fetch(window.TEST_REPORT + '/report', { method: 'POST', body: JSON.stringify(body) });
const go = async (step) => {
  while ((await fetch(window.TEST_REPORT + '/go/' + step)).status !== 200)
    await new Promise((r) => setTimeout(r, 50));
};
const PIECE = 4 << 20;

const film = await (await fetch(window.TEST_REPORT + '/bytes/' + window.TEST_SIZE)).blob();
state('已下载 ' + film.size + ' 字节');
await report({ size: film.size });
await go('save');
const out = { size: film.size, pieces: 0 };
try {
  out.path = await bridge.invoke('plugin:dialog|save', { defaultPath: '成片.mp4', title: 'Save Film' });
  const rid = await bridge.invoke('plugin:fs|open', { path: out.path, size: film.size });
  for (let at = 0; at < film.size; at += PIECE) {
    out.written = await bridge.invokeBytes('plugin:fs|write', { rid }, film.slice(at, at + PIECE));
    out.pieces += 1;
    state('已写入 ' + out.written + ' 字节');
  }
  out.closed = await bridge.invoke('plugin:resources|close', { rid });
  state('已保存');
  // The road of the bytes keeps the bridge's checks: a closed handle, a request without the
  // call's header.
  out.stale = await bridge.invokeBytes('plugin:fs|write', { rid }, new Blob(['x'])).then(
      () => 'written', (e) => String(e));
  const bare = await fetch('/__quillfen__/call?cmd=plugin%3Afs%7Cwrite&args=%7B%22rid%22%3A1%7D',
      { method: 'POST', body: 'x' });
  out.unmarked = [bare.status, await bare.text()];
} catch (e) {
  out.error = String(e);
  state(out.error);
}
await report(out);
