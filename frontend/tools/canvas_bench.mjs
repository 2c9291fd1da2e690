// Canvases in the editor, each opened from its project card until the nodes in view are drawn,
// then panned by a middle drag (and zoomed by the wheel), with frame times taken from
// requestAnimationFrame. Beside each a floor page that fetches the same document and draws its
// nodes as plain elements in one transformed layer, driven by the same input; the floor draws
// no connections and no grid. Rounds alternate.
// - 2,000 nodes, 1,000 connections, the dotted grid: fitted, then near k 1 (open under 1.5 s).
// - 10,000 nodes, 5,000 connections, the dotted grid, at k 0.25: panned (open under 2 s).
// Usage: node tools/canvas_bench.mjs BIN_DIR [ROUNDS]
import { fileURLToPath } from 'node:url';
import { servePage, startServices } from './services.mjs';
import { FakeShell, launchBrowser } from './browser.mjs';
import { signInByPassword } from './page.mjs';

const binDir = process.argv[2];
const rounds = Number(process.argv[3] || 3);
const dist = fileURLToPath(new URL('../dist', import.meta.url));
const P95_RATIO = 1.25;
const NEAR_ONE_FPS = 60;
const VIEW = { width: 1280, height: 800 };
// the editor mounts the nodes that overlap the view grown by this much (world units)
const DRAW_MARGIN = 280;

function makeCanvas({ title, count, links, cols, viewport }) {
  const nodes = Array.from({ length: count }, (_, i) => ({
    id: `n${i}`,
    type: 'text',
    title: `节点 ${i}`,
    position: { x: (i % cols) * 240, y: Math.floor(i / cols) * 160 },
    width: 200,
    height: 120,
    metadata: { content: '', status: 'idle' },
  }));
  // half to the right-hand neighbour, half down a row and three columns across
  const connections = Array.from({ length: links }, (_, i) => {
    const from = (2 * i) % count;
    const to = i % 2 ? (from + 1) % count : (from + cols + 3) % count;
    return { id: `c${i}`, fromNodeId: `n${from}`, toNodeId: `n${to}` };
  });
  const rows = Math.ceil(count / cols);
  const bw = (cols - 1) * 240 + 200;
  const bh = (rows - 1) * 160 + 120;
  // fitted the way the editor fits: 80 pixels of margin, never beyond 1
  const k0 = Math.min(1, (VIEW.width - 160) / bw, (VIEW.height - 160) / bh);
  const fitted = { x: VIEW.width / 2 - (bw / 2) * k0, y: VIEW.height / 2 - (bh / 2) * k0, k: k0 };
  const v =
    viewport === 'fitted'
      ? fitted
      : { x: VIEW.width / 2 - (bw / 2) * viewport.k, y: VIEW.height / 2 - (bh / 2) * viewport.k, k: viewport.k };
  const r = {
    x: -v.x / v.k - DRAW_MARGIN,
    y: -v.y / v.k - DRAW_MARGIN,
    w: VIEW.width / v.k + 2 * DRAW_MARGIN,
    h: VIEW.height / v.k + 2 * DRAW_MARGIN,
  };
  const inView = nodes.filter(
    (n) =>
      n.position.x < r.x + r.w &&
      n.position.x + n.width > r.x &&
      n.position.y < r.y + r.h &&
      n.position.y + n.height > r.y,
  ).length;
  return { title, nodes, connections, viewport: v, k0, inView };
}

const CANVASES = [
  {
    ...makeCanvas({ title: '性能画布', count: 2000, links: 1000, cols: 50, viewport: 'fitted' }),
    openTarget: 1500,
    phases: [
      ['fitted', 'fitted'],
      ['nearOne', 'near k 1'],
    ],
  },
  {
    ...makeCanvas({ title: '万节点画布', count: 10000, links: 5000, cols: 100, viewport: { k: 0.25 } }),
    openTarget: 2000,
    phases: [['pan', 'panned at k 0.25']],
  },
];

// The floor: fetch, draw plain divs, move one layer per frame from the same wheel and drag.
const FLOOR_HTML = `<!doctype html><html lang="zh-CN"><head><meta charset="UTF-8"><title>floor</title>
<style>html,body{margin:0;height:100%;overflow:hidden}#s{position:relative;width:100%;height:100%;overflow:hidden;background:#eeedf8}
#l{position:absolute;left:0;top:0;transform-origin:0 0;will-change:transform}
.n{position:absolute;left:0;top:0;box-sizing:border-box;border:1px solid #ccc;border-radius:18px;background:#f4f3fb;font-size:13px;padding:12px}</style>
<script type="module" src="/floor-canvas.js"></script></head><body><div id="s"><div id="l"></div></div></body></html>`;
const FLOOR_JS = `
const t0 = performance.now();
const shell = window.__QUILLFEN__;
const base = String(await shell.invoke('server_base')).trim().replace(/\\/+$/, '');
const token = await shell.invoke('secret_get', { key: 'canvas.token' });
const id = new URLSearchParams(location.search).get('id');
const doc = await fetch(base + '/api/canvas/' + id, { headers: { Authorization: 'Bearer ' + token } }).then((r) => r.json());
const s = document.getElementById('s');
const layer = document.getElementById('l');
let v = { ...doc.viewport };
const frag = document.createDocumentFragment();
for (const n of doc.nodes) {
  const d = document.createElement('div');
  d.className = 'n';
  d.dataset.nodeId = n.id;
  d.style.transform = 'translate(' + n.position.x + 'px,' + n.position.y + 'px)';
  d.style.width = n.width + 'px';
  d.style.height = n.height + 'px';
  d.textContent = n.title;
  frag.append(d);
}
layer.append(frag);
let pending = false;
const draw = () => { layer.style.transform = 'translate(' + v.x + 'px,' + v.y + 'px) scale(' + v.k + ')'; };
const push = () => { if (pending) return; pending = true; requestAnimationFrame(() => { pending = false; draw(); }); };
draw();
s.addEventListener('wheel', (e) => {
  e.preventDefault();
  const k = Math.min(5, Math.max(0.05, v.k * Math.pow(1.1, -e.deltaY / 100)));
  const b = s.getBoundingClientRect();
  const px = e.clientX - b.left, py = e.clientY - b.top;
  v = { x: px - ((px - v.x) / v.k) * k, y: py - ((py - v.y) / v.k) * k, k };
  push();
}, { passive: false });
let pan = null;
s.addEventListener('pointerdown', (e) => { if (e.button !== 1) return; e.preventDefault(); s.setPointerCapture(e.pointerId); pan = { x: e.clientX, y: e.clientY, vx: v.x, vy: v.y }; });
s.addEventListener('pointermove', (e) => { if (!pan) return; v = { x: pan.vx + e.clientX - pan.x, y: pan.vy + e.clientY - pan.y, k: v.k }; push(); });
s.addEventListener('pointerup', () => { pan = null; });
s.addEventListener('mousedown', (e) => { if (e.button === 1) e.preventDefault(); });
requestAnimationFrame(() => { window.__openMs = performance.now() - t0; });
`;

// Frame recorder and the "nodes in view drawn" watch, installed before any page script.
const watch = (expect) => `(() => {
  window.__frames = null;
  window.__startFrames = () => {
    window.__frames = [];
    let last = performance.now();
    const tick = (t) => {
      if (!window.__frames) return;
      window.__frames.push(t - last);
      last = t;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame((t) => { last = t; requestAnimationFrame(tick); });
  };
  window.__stopFrames = () => { const f = window.__frames || []; window.__frames = null; return f; };
  window.__drawnAt = null;
  const seen = () => {
    if (window.__drawnAt === null && window.__clickAt !== undefined &&
        document.querySelectorAll('[data-canvas-layer] [data-node-id]').length >= ${expect}) {
      window.__drawnAt = performance.now();
    }
  };
  new MutationObserver(seen).observe(document, { childList: true, subtree: true });
})();`;

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))] : NaN;
};
const median = (xs) => pct(xs, 50);

const services = await startServices({ binDir });
const page0 = await servePage(dist, {
  '/floor-canvas.html': { type: 'text/html; charset=utf-8', body: FLOOR_HTML },
  '/floor-canvas.js': { type: 'text/javascript', body: FLOOR_JS },
});
const browser = await launchBrowser();
try {
  // loomhall keeps one sign-in: each floor round signs in afresh, each app round through its page
  const login = () =>
    fetch(services.base + '/api/auth/login/password', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ phone: '13800000001', password: 'demo-pass-1' }),
    }).then((r) => r.json());
  // Each round starts from the stored document: an app round may have saved its view.
  const store = async (c) => {
    const auth = { Authorization: `Bearer ${(await login()).token}`, 'Content-Type': 'application/json' };
    if (!c.id) {
      const project = await fetch(services.base + '/api/projects', {
        method: 'POST',
        headers: auth,
        body: JSON.stringify({ type: 'single', title: c.title }),
      }).then((r) => r.json());
      c.id = project.canvases[0].id;
    }
    const put = await fetch(`${services.base}/api/canvas/${c.id}?title=${encodeURIComponent(c.title)}`, {
      method: 'PUT',
      headers: auth,
      body: JSON.stringify({
        id: c.id,
        title: c.title,
        nodes: c.nodes,
        connections: c.connections,
        viewport: c.viewport,
        backgroundMode: 'dots',
      }),
    });
    if (!put.ok) throw new Error(`storing ${c.title} failed: ${put.status}`);
  };
  for (const c of CANVASES) await store(c);

  const cx = VIEW.width / 2;
  const cy = VIEW.height / 2;
  const pan = async (page) => {
    await page.mouse.move(cx - 200, cy);
    await page.mouse.down({ button: 'middle' });
    // back and forth as a hand drags: 7 pixels a step, turning every 400
    const tri = (i) => {
      const t = (i * 7) % 800;
      return t < 400 ? t : 800 - t;
    };
    for (let i = 0; i < 120; i++) await page.mouse.move(cx - 200 + tri(i), cy + Math.sin(i / 8) * 120);
    await page.mouse.up({ button: 'middle' });
  };
  const zoom = async (page) => {
    await page.mouse.move(cx + 100, cy - 50);
    for (let i = 0; i < 60; i++) await page.mouse.wheel(0, i % 20 < 10 ? -40 : 40);
  };
  const measure = async (page, fn) => {
    await page.evaluate(() => window.__startFrames());
    await fn();
    return page.evaluate(() => window.__stopFrames());
  };

  // Drives the same input on either page and gives frame times per phase.
  async function drive(page, c) {
    const out = {};
    for (const [key] of c.phases) {
      if (key === 'nearOne') {
        await page.mouse.move(cx, cy);
        const steps = Math.round(Math.log(1 / c.k0) / Math.log(1.1));
        for (let i = 0; i < steps; i++) await page.mouse.wheel(0, -100);
        await new Promise((r) => setTimeout(r, 300));
      }
      out[key] = await measure(page, async () => {
        await pan(page);
        if (key !== 'pan') await zoom(page);
      });
    }
    return out;
  }

  async function once(kind, c) {
    await store(c);
    const shell = new FakeShell(services.base);
    if (kind === 'floor') shell.secrets.set('canvas.token', (await login()).token);
    const context = await browser.newContext({ viewport: VIEW });
    await shell.attach(context);
    await context.addInitScript(watch(kind === 'floor' ? c.nodes.length : c.inView));
    const page = await context.newPage();
    let openMs;
    if (kind === 'floor') {
      await page.goto(`${page0.url}/floor-canvas.html?id=${c.id}`);
      await page.waitForFunction(() => window.__openMs !== undefined, null, { timeout: 60000 });
      openMs = await page.evaluate(() => window.__openMs);
    } else {
      // the canvas library reads every listed canvas before a canvas opens
      const listed = CANVASES.map((x) =>
        page.waitForResponse((r) => r.request().method() === 'GET' && r.url().endsWith(`/api/canvas/${x.id}`), {
          timeout: 60000,
        }),
      );
      await page.goto(page0.url + '/');
      await signInByPassword(page);
      const card = page.getByText(c.title, { exact: true }).first();
      await card.waitFor({ timeout: 30000 });
      // the clock starts with the card's click, once the library has loaded (the 10,000-node
      // canvas included) and settled
      await Promise.all(listed);
      await page.waitForLoadState('networkidle');
      await page.evaluate(() => {
        window.__clickAt = performance.now();
      });
      await card.click();
      await page
        .waitForFunction(() => window.__drawnAt !== null, null, { timeout: 60000 })
        .catch(async (err) => {
          const n = await page.evaluate(() => document.querySelectorAll('[data-canvas-layer] [data-node-id]').length);
          await page.screenshot({ path: '/tmp/editor-pure-bench.png' });
          throw new Error(`${c.title}: ${n} of ${c.inView} nodes drawn: ${err.message}`);
        });
      openMs = await page.evaluate(() => window.__drawnAt - window.__clickAt);
    }
    // frames are taken from a settled page: the first paint's tiles are rastered by then
    await new Promise((r) => setTimeout(r, 500));
    const frames = await drive(page, c);
    await context.close();
    return { openMs, ...frames };
  }

  const fmt = (n) => n.toFixed(1).padStart(7);
  for (const c of CANVASES) {
    await once('floor', c);
    await once('app', c);
    const runs = { app: [], floor: [] };
    for (let i = 0; i < rounds; i++) {
      runs.floor.push(await once('floor', c));
      runs.app.push(await once('app', c));
    }
    const row = (list, key) => {
      const all = list.flatMap((r) => r[key]);
      return { p50: median(all), p95: pct(all, 95), perRun: list.map((r) => pct(r[key], 95)) };
    };
    console.log(
      `\n${c.title}: ${c.nodes.length} nodes, ${c.connections.length} connections, dotted grid (the floor: nodes only); ` +
        `${rounds} alternating rounds, window ${VIEW.width}x${VIEW.height}, opened at k ${c.viewport.k.toFixed(3)} with ${c.inView} nodes in view`,
    );
    const openApp = median(runs.app.map((r) => r.openMs));
    const openFloor = median(runs.floor.map((r) => r.openMs));
    console.log(`open from the card until the nodes in view are drawn (median)`);
    console.log(
      `  app    ${fmt(openApp)} ms   runs: ${runs.app.map((r) => r.openMs.toFixed(0)).join(' ')}   (target under ${c.openTarget} ms)  ${openApp < c.openTarget ? 'ok' : 'OVER'}`,
    );
    console.log(
      `  floor  ${fmt(openFloor)} ms   runs: ${runs.floor.map((r) => r.openMs.toFixed(0)).join(' ')}   (draws all ${c.nodes.length})`,
    );
    for (const [key, label] of c.phases) {
      const a = row(runs.app, key);
      const f = row(runs.floor, key);
      const ratios = a.perRun.map((p, i) => p / f.perRun[i]);
      const worst = Math.max(...ratios);
      console.log(`frame times while ${key === 'pan' ? 'panning' : 'panning and zooming'}, ${label} (ms)`);
      console.log(
        `  app    p50 ${fmt(a.p50)}  p95 ${fmt(a.p95)}   per-run p95: ${a.perRun.map((x) => x.toFixed(1)).join(' ')}`,
      );
      console.log(
        `  floor  p50 ${fmt(f.p50)}  p95 ${fmt(f.p95)}   per-run p95: ${f.perRun.map((x) => x.toFixed(1)).join(' ')}`,
      );
      console.log(
        `  ratio  p95 per run: ${ratios.map((x) => x.toFixed(2)).join(' ')}   (target at most ${P95_RATIO}x in every run)  ${worst <= P95_RATIO ? 'ok' : 'OVER'}`,
      );
      if (key === 'nearOne') {
        const fps = 1000 / a.p50;
        console.log(
          `  app fps near k 1 (from p50)  ${fps.toFixed(1)}   (target ${NEAR_ONE_FPS})  ${fps >= NEAR_ONE_FPS - 1 ? 'ok' : 'UNDER'}`,
        );
      }
    }
  }
} finally {
  await browser.close();
  await page0.close();
  await services.stop();
}
