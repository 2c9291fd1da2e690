// Asks the host to emit events, reports what arrived, asks for the window actions, then moves to
// a page of another origin.
const bridge = window.__QUILLFEN__;
const got = [];
bridge.listen('test://ping', (e) => got.push(e));
const stop = bridge.listen('test://stopped', (e) => got.push(e));
stop();
const answer = await bridge.invoke('test_emit', { text: '你好 </script> "引号" \u2028' });
await new Promise((r) => setTimeout(r, 300));
document.getElementById('state').textContent = '收到 ' + got.length + ' 个事件';
// A member named "__proto__" arrives as a member, not as the payload's prototype.
const own = got.map((e) => Object.hasOwn(e.payload.nested, '__proto__') && !('polluted' in e.payload.nested));
await fetch(window.TEST_REPORT + '/report', { method: 'POST', body: JSON.stringify({ answer, got, own }) });

// The window actions, once the test has moved the input focus away.
for (;;) {
  const r = await fetch(window.TEST_REPORT + '/go/focus');
  if (r.status === 200) break;
  await new Promise((done) => setTimeout(done, 50));
}
const attempt = (cmd, args) => bridge.invoke(cmd, args).then((value) => ({ value }), (error) => ({ error: String(error) }));
const windows = {
  unminimize: await attempt('plugin:window|unminimize'),
  focus: await attempt('plugin:window|set_focus', {}),
  named: await attempt('plugin:window|set_focus', { label: 'main' }),
  other: await attempt('plugin:window|set_focus', { label: 'other' }),
  badLabel: await attempt('plugin:window|unminimize', { label: 7 }),
};
await fetch(window.TEST_REPORT + '/report', { method: 'POST', body: JSON.stringify({ windows }) });
location.href = window.TEST_REPORT + '/remote.html';
