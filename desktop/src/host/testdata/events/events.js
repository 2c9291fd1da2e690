// Asks the host to emit events, reports what arrived, then moves to a page of another origin.
const bridge = window.__QUILLFEN__;
const got = [];
bridge.listen('test://ping', (e) => got.push(e));
const stop = bridge.listen('test://stopped', (e) => got.push(e));
stop();
const answer = await bridge.invoke('test_emit', { text: '你好 </script> "引号" \u2028' });
await new Promise((r) => setTimeout(r, 300));
document.getElementById('state').textContent = '收到 ' + got.length + ' 个事件';
await fetch(window.TEST_REPORT + '/report', { method: 'POST', body: JSON.stringify({ answer, got }) });
location.href = window.TEST_REPORT + '/remote.html';
