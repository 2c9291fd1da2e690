// What the probes that walk the built front end in the real window share: reports to the
// test's page server (each with the fields of `tag`), waits for the test's go-ahead
// (GET /go/<step>), and every message the page shows, in order. A wait that lasts a minute
// tells the test what the page shows, with what `stuck` adds.
window.probeKit = ({ tag = {}, stuck = () => ({}) } = {}) => {
  const report = (body) =>
    fetch(window.TEST_REPORT + '/report', { method: 'POST', body: JSON.stringify({ ...tag, ...body }) });
  const pause = (ms) => new Promise((done) => setTimeout(done, ms));
  const messages = [];
  new MutationObserver(() => {
    for (const m of document.querySelectorAll('.ant-message')) {
      const t = m.innerText.trim();
      if (t && messages[messages.length - 1] !== t) messages.push(t);
    }
  }).observe(document.documentElement, { subtree: true, childList: true, characterData: true });
  // Waits for fn to give something, which it returns.
  const until = async (fn) => {
    const since = performance.now();
    let told = false;
    for (;;) {
      const v = fn();
      if (v) return v;
      if (!told && performance.now() - since > 60000) {
        told = true;
        report({
          step: 'probe-stuck',
          waiting: String(fn),
          messages,
          ...stuck(),
          page: document.body.innerText.slice(0, 3000),
        });
      }
      await pause(50);
    }
  };
  const waitFor = async (step) => {
    for (;;) {
      const r = await fetch(window.TEST_REPORT + '/go/' + step);
      if (r.status === 200) return;
      await pause(100);
    }
  };
  return { report, pause, until, waitFor, messages };
};
