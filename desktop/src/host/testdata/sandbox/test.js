// The page may not build code from text; a worker from sandbox/ may, but cannot connect.
const out = {};
try {
  out.pageFunction = new Function('return 6 * 7')();
} catch (e) {
  out.pageFunction = e.name;
}
try {
  const worker = new Worker('sandbox/probe.js');
  out.worker = await new Promise((resolve) => {
    worker.onmessage = (e) => resolve(e.data);
    worker.onerror = (e) => resolve({ error: e.message || 'error' });
    worker.postMessage(window.TEST_REPORT + '/report');
  });
} catch (e) {
  out.worker = { error: String(e) };
}
document.getElementById('state').textContent = JSON.stringify(out);
await fetch(window.TEST_REPORT + '/report', { method: 'POST', body: JSON.stringify(out) });
