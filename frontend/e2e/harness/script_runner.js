// A page for the browser tests of the model call scripts: the real runner, built with the
// page's own build settings, driven by the test through `window.harness`.
import { runModelScript, setScriptConfirmer } from '../../src/generation/scripts/index.ts';
import { baseFromQuery, setBackendBase } from '../../src/host/backend_base.ts';
import { api } from '../../src/api/client.ts';

const base = baseFromQuery(location.search);
if (base) setBackendBase(base);

const runs = new Map();
const harness = {
  asked: [],
  // What the confirmation answers: true ("运行") or false ("取消").
  answer: true,
  results: {},
  ticks: 0,
  signIn: (phone, password) => api.loginPassword(phone, password).then(() => true),
  start(id, request) {
    const controller = new AbortController();
    const deltas = [];
    runs.set(id, controller);
    harness.results[id] = { state: 'running', deltas };
    runModelScript({ ...request, signal: controller.signal, onDelta: (t) => deltas.push(t) }).then(
      (value) => Object.assign(harness.results[id], { state: 'done', value }),
      (err) => Object.assign(harness.results[id], { state: 'failed', name: err.name, message: err.message }),
    );
  },
  stop: (id) => runs.get(id)?.abort(),
};
setScriptConfirmer(async (title, options) => {
  harness.asked.push({ title, ...options });
  return harness.answer;
});
window.harness = harness;

// The page's own loop: it keeps counting while a script runs, unless the script blocks it.
const tick = () => {
  harness.ticks++;
  document.getElementById('ticks').textContent = String(harness.ticks);
  setTimeout(tick, 10);
};
tick();
