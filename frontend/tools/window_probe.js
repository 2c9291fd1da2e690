// Loaded before the page in the real window by bench/window.sh (window_bench.mjs): takes the
// bench's orders from its loopback server, measures in the page (times, key latencies, frame
// times) and answers. The same probe runs in the application and in the floor page; `window.
// benchPage` (set by the floor page, else the application's below) says how each does the work.
(() => {
  const server = window.BENCH_SERVER;
  const pause = (ms) => new Promise((done) => setTimeout(done, ms));
  const post = (path, body) => fetch(server + path, { method: 'POST', body: JSON.stringify(body) });
  const until = async (what, fn, limit = 60000) => {
    const since = performance.now();
    for (;;) {
      const v = fn();
      if (v) return v;
      if (performance.now() - since > limit) throw new Error('timed out waiting for ' + what);
      await pause(10);
    }
  };
  // The page's own frame callbacks are counted (QF_WINDOW_DEBUG); the probe's go through `frame`.
  const frame = requestAnimationFrame.bind(window);
  let asked = 0;
  if (window.BENCH_DEBUG) window.requestAnimationFrame = (fn) => (asked++, frame(fn));
  const rectOf = (el) => {
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2, width: r.width, height: r.height };
  };
  const inView = (el) => {
    const r = el.getBoundingClientRect();
    return r.right > 0 && r.bottom > 0 && r.left < innerWidth && r.top < innerHeight && r.width > 0;
  };
  // A picture counts as drawn once its pixels are there: an <img> decoded and ready to paint (a
  // loaded one may still be decoded only when painted), or a node picture drawn into its canvas.
  const decoded = new WeakMap();
  const drawn = (el) => {
    if (el.tagName !== 'IMG') return el.getAttribute('data-picture') === 'drawn';
    if (!decoded.has(el)) {
      decoded.set(el, false);
      el.decode().then(
        () => decoded.set(el, true),
        () => decoded.delete(el),
      );
    }
    return decoded.get(el) === true;
  };

  let pointer = null;
  addEventListener('pointermove', (e) => (pointer = { x: e.clientX, y: e.clientY }), true);
  // A run's wall time counts from the press on its button.
  let pressedAt = 0;
  addEventListener('pointerdown', (e) => (pressedAt = e.timeStamp), true);
  // An element once a click at its middle would land on it: an opening panel takes no pointer
  // until it has settled, and a slower window settles later.
  const settled = (what, find) => {
    let last = '';
    let since = 0;
    return until(what + ', settled', () => {
      const el = find();
      if (!el) return null;
      const r = rectOf(el);
      const place = JSON.stringify(r);
      if (place !== last) [last, since] = [place, performance.now()];
      // still over several frames, not two looks within one
      if (performance.now() - since < 250) return null;
      const hit = document.elementFromPoint(r.x, r.y);
      return hit && el.contains(hit) ? el : null;
    });
  };
  const afterFrame = () => new Promise((done) => frame(() => frame(done)));
  const bare = (s) => s.replace(/\s+/g, '');

  // Key latency: from the key's event time to the first frame after the text changed.
  const keys = [];
  let keyAt = null;
  addEventListener('keydown', (e) => (keyAt = e.timeStamp), true);
  addEventListener(
    'input',
    () => {
      const at = keyAt;
      keyAt = null;
      if (at !== null) frame(() => keys.push(performance.now() - at));
    },
    true,
  );

  // Frame times while recording.
  let frames = null;
  const record = (last) =>
    frame((t) => {
      if (!frames) return;
      if (last !== undefined) frames.push(t - last);
      record(t);
    });

  const app = {
    kind: 'app',
    async signedIn() {
      for (;;) {
        if (document.querySelector('[aria-label^="账号"]')) return 'home';
        if (document.querySelector('input[type="password"]')) return 'signin';
        await pause(100);
      }
    },
    home: () => until('the signed-in home page', () => document.querySelector('[aria-label^="账号"]')).then(() => true),
    async open(title, skip = []) {
      const card = await until('the canvas card', () =>
        [...document.querySelectorAll('body *')].find(
          (e) => e.childElementCount === 0 && e.textContent === title && inView(e),
        ),
      );
      const start = performance.now();
      card.click();
      const editor = await until('the editor', () => document.querySelector('[data-canvas-editor]'));
      const shown = performance.now() - start;
      const want = () =>
        [...editor.querySelectorAll('[data-node-type="image"]')]
          .filter((n) => inView(n) && !skip.includes(n.getAttribute('data-node-id')))
          .map((n) => n.querySelector('img, canvas'));
      await until('the visible pictures', () => {
        const list = want();
        return list.length > 0 && list.every((p) => p && drawn(p)) && list;
      });
      return { shown, drawn: performance.now() - start, pictures: want().length };
    },
    async promptAt() {
      const node = await until(
        'a picture node',
        () => [...document.querySelectorAll('[data-node-type="image"]')].filter(inView)[2],
      );
      return { node: rectOf(node), id: node.getAttribute('data-node-id') };
    },
    async fieldAt(id) {
      const field = await settled('the prompt field', () =>
        document.querySelector(
          `[data-canvas-node-panel="${id}"] [contenteditable="true"], [data-canvas-node-panel="${id}"] textarea`,
        ),
      );
      return rectOf(field);
    },
    async nodeAt(id) {
      const node = await until('node ' + id, () => document.querySelector(`[data-node-id="${id}"]`));
      return rectOf(node);
    },
    // The run button of a node by its label, on its card or in its panel (whose one primary
    // button is the run when it shows only an icon), once settled: an opening panel may move the
    // view to make room for itself.
    async runAt(id, label) {
      const button = await settled('the run button', () => {
        const all = [
          ...document.querySelectorAll(`[data-canvas-node-panel="${id}"] button, [data-node-id="${id}"] button`),
        ].filter((b) => !b.disabled);
        return (
          all.find((b) => bare(b.textContent) === label || b.getAttribute('aria-label') === label) ||
          all.find((b) => b.closest('[data-canvas-node-panel]') && b.classList.contains('ant-btn-primary'))
        );
      });
      return rectOf(button);
    },
    // What is on the canvas before a run, so that what the run adds is told apart.
    arm(id) {
      const node = document.querySelector(`[data-node-id="${id}"]`);
      armed = {
        pictures: new Set(node ? [...node.querySelectorAll('img, canvas')] : []),
        nodes: new Set([...document.querySelectorAll('[data-node-id]')].map((n) => n.getAttribute('data-node-id'))),
      };
    },
    pictureOf(id) {
      const node = document.querySelector(`[data-node-id="${id}"]`);
      return node && [...node.querySelectorAll('img, canvas')].find((p) => !armed.pictures.has(p) && drawn(p));
    },
    // The answer lands in a text node the run adds (or in the node itself).
    answerIn(id, answer) {
      const fresh = [...document.querySelectorAll('[data-node-type="text"]')].filter(
        (n) => !armed.nodes.has(n.getAttribute('data-node-id')) || n.getAttribute('data-node-id') === id,
      );
      return fresh.some((n) => bare(n.textContent).includes(answer));
    },
    panAt() {
      return { x: innerWidth / 2, y: innerHeight / 2 + 200 };
    },
  };

  // What changes on the page between two looks (QF_WINDOW_DEBUG): the running animations and the
  // mutated elements, by a short name of each.
  const nameOf = (el) => {
    if (!el || el.nodeType !== 1) el = el && el.parentElement;
    if (!el) return '?';
    const node = el.closest('[data-node-id]');
    const cls = typeof el.className === 'string' ? el.className.split(' ')[0] : '';
    return `${node ? 'node ' + node.getAttribute('data-node-type') + ' ' : ''}${el.tagName.toLowerCase()}${cls ? '.' + cls : ''}`;
  };
  let changed = new Map();
  let styled = new Set();
  if (window.BENCH_DEBUG)
    new MutationObserver((list) => {
      for (const m of list) {
        changed.set(nameOf(m.target), (changed.get(nameOf(m.target)) || 0) + 1);
        // style rules written while the page runs restyle the whole page: which ones
        const sheet = m.target.nodeName === 'STYLE' ? m.target : [...m.addedNodes].find((n) => n.nodeName === 'STYLE');
        if (sheet) styled.add(sheet.textContent.slice(0, 80));
      }
    }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  // animations seen at any look every 50 ms since the last census
  const seen = new Map();
  if (window.BENCH_DEBUG)
    setInterval(() => {
      for (const a of document.getAnimations()) {
        const k = `${a.animationName || a.transitionProperty || a.constructor.name} on ${nameOf(a.effect?.target)}`;
        seen.set(k, (seen.get(k) || 0) + 1);
      }
    }, 50);
  const census = () => {
    const looks = [...seen];
    seen.clear();
    const animations = document
      .getAnimations()
      .map((a) => `${a.animationName || a.constructor.name} on ${nameOf(a.effect?.target)}`);
    const mutations = [...changed].sort((a, b) => b[1] - a[1]).slice(0, 15);
    changed = new Map();
    const styles = [...styled];
    styled = new Set();
    const frames = asked;
    asked = 0;
    return {
      animations: [...new Set(animations)].slice(0, 20),
      count: animations.length,
      looks,
      frames,
      mutations,
      styles,
    };
  };

  let armed = null;
  const orders = {
    hello: async () => ({ kind: page().kind, width: innerWidth, height: innerHeight }),
    signedIn: () => page().signedIn(),
    // QF_WINDOW_THEME=dark: the application's dark theme, switched in the editor's header
    dark: async () => {
      const button = await until('the theme switch', () =>
        document.querySelector('button[aria-label="切换到深色主题"], button[aria-label="切换到浅色主题"]'),
      );
      if (button.getAttribute('aria-label') === '切换到深色主题') button.click();
      await until('the dark theme', () => document.querySelector('button[aria-label="切换到浅色主题"]'));
      await afterFrame();
      return true;
    },
    home: () => (page().home ? page().home() : true),
    pointer: async () => pointer,
    open: ({ title, skip }) => page().open(title, skip),
    promptAt: () => page().promptAt(),
    fieldAt: ({ node }) => page().fieldAt(node),
    panAt: async () => page().panAt(),
    // The close button of an open node panel: a key in its field stays in the field.
    closeAt: async () => {
      const b = document.querySelector('[data-canvas-node-panel] button[aria-label="关闭"]');
      return b && inView(b) ? rectOf(b) : null;
    },
    census: async () => census(),
    // The session the program keeps: the bench resets its canvas with it.
    token: () => window.__QUILLFEN__.invoke('secret_get', { key: 'canvas.token' }),
    nodeAt: ({ node }) => page().nodeAt(node),
    runAt: ({ node, label }) => page().runAt(node, label),
    // QF_WINDOW_EXPERIMENT's style sheet, added once before the scenarios it is for
    experiment: async () => {
      if (window.BENCH_EXPERIMENT && !document.getElementById('exp')) {
        const st = document.createElement('style');
        st.id = 'exp';
        st.textContent = window.BENCH_EXPERIMENT;
        document.head.appendChild(st);
        await afterFrame();
      }
      return true;
    },
    arm: async (order) => {
      pressedAt = 0;
      await orders.experiment();
      await page().arm(order.node, order);
      return true;
    },
    picture: async ({ node }) => {
      await until('the picture', () => pressedAt && page().pictureOf(node));
      await afterFrame();
      return performance.now() - pressedAt;
    },
    answer: async ({ node, answer }) => {
      const want = bare(answer);
      await until('the answer', () => pressedAt && page().answerIn(node, want));
      await afterFrame();
      return performance.now() - pressedAt;
    },
    keysStart: async () => {
      keys.length = 0;
      return true;
    },
    keys: async ({ count }) => {
      await until('every key drawn', () => keys.length >= count, 30000);
      return keys.slice();
    },
    framesStart: async () => {
      frames = [];
      record();
      return true;
    },
    framesStop: async () => {
      const list = frames;
      frames = null;
      return list;
    },
  };
  const page = () => window.benchPage || app;

  const serve = async () => {
    for (;;) {
      let order;
      try {
        const r = await fetch(server + '/order');
        if (r.status !== 200) {
          await pause(50);
          continue;
        }
        order = await r.json();
      } catch {
        await pause(200);
        continue;
      }
      try {
        await post('/answer', { id: order.id, value: await orders[order.do](order) });
      } catch (e) {
        await post('/answer', { id: order.id, error: `${order.do}: ${e && e.message ? e.message : e}` });
      }
    }
  };
  void serve();
})();
