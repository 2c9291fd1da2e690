// Shared pieces of the canvas benchmarks: the grid-laid test canvases, the floor page (plain
// divs, and SVG paths when asked, in one transformed layer, moved by plain script at most once
// a frame), the alternating app and floor rounds and the figures printed beside their floor.
import { fileURLToPath } from 'node:url';
import { servePage, startServices } from './services.mjs';
import { FakeShell, launchBrowser } from './browser.mjs';
import { signInByPassword } from './page.mjs';
import {
  MOVE_MS,
  NOTCH_MS,
  VIEW,
  fmt,
  median,
  paced,
  pct,
  reportFrames as printFrames,
  slowDown,
  watchScript,
} from './page_bench.mjs';

export { MOVE_MS, NOTCH_MS, VIEW, fmt, median, paced, pct };
export const P95_RATIO = 1.25;
const dist = fileURLToPath(new URL('../dist', import.meta.url));
// the editor mounts the nodes that overlap the view grown by this much (world units)
const DRAW_MARGIN = 280;
// the grid the canvases are laid on: a node every STEP_X by STEP_Y, NODE_W by NODE_H large
export const GRID = { stepX: 240, stepY: 160, nodeW: 200, nodeH: 120 };

export function makeCanvas({ title, count, links, cols, viewport }) {
  const nodes = Array.from({ length: count }, (_, i) => ({
    id: `n${i}`,
    type: 'text',
    title: `节点 ${i}`,
    position: { x: (i % cols) * GRID.stepX, y: Math.floor(i / cols) * GRID.stepY },
    width: GRID.nodeW,
    height: GRID.nodeH,
    metadata: { content: '', status: 'idle' },
  }));
  // half to the right-hand neighbour, half down a row and three columns across
  const connections = Array.from({ length: links }, (_, i) => {
    const from = (2 * i) % count;
    const to = i % 2 ? (from + 1) % count : (from + cols + 3) % count;
    return { id: `c${i}`, fromNodeId: `n${from}`, toNodeId: `n${to}` };
  });
  const rows = Math.ceil(count / cols);
  const bw = (cols - 1) * GRID.stepX + GRID.nodeW;
  const bh = (rows - 1) * GRID.stepY + GRID.nodeH;
  // fitted the way the editor fits: 80 pixels of margin, never beyond 1
  const k0 = Math.min(1, (VIEW.width - 160) / bw, (VIEW.height - 160) / bh);
  const fitted = { x: VIEW.width / 2 - (bw / 2) * k0, y: VIEW.height / 2 - (bh / 2) * k0, k: k0 };
  // fitted, centred at k, or as given
  const v =
    viewport === 'fitted'
      ? fitted
      : viewport.x !== undefined
        ? viewport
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
  return { title, nodes, connections, cols, rows, viewport: v, k0, inView };
}

// The floor: fetch, draw plain divs (and with ?paths=1 one SVG path per connection), move the
// layer from the same wheel and middle drag; a left press on the plane sweeps a marquee, on a
// node drags the selection. Every change waits for the next frame and is written once there.
const FLOOR_HTML = `<!doctype html><html lang="zh-CN"><head><meta charset="UTF-8"><title>floor</title>
<style>html,body{margin:0;height:100%;overflow:hidden}#s{position:relative;width:100%;height:100%;overflow:hidden;background:#eeedf8;user-select:none}
#l{position:absolute;left:0;top:0;transform-origin:0 0;will-change:transform}
#p{position:absolute;left:0;top:0;width:1px;height:1px;overflow:visible;pointer-events:none}
#p path{fill:none;stroke:#a9a6c8;stroke-width:2;stroke-opacity:.82}
#m{position:absolute;left:0;top:0;display:none;border:1px solid #6c5ce7;background:rgba(108,92,231,.08);pointer-events:none}
.n{position:absolute;left:0;top:0;box-sizing:border-box;border:1px solid #ccc;border-radius:18px;background:#f4f3fb;font-size:13px;padding:12px}
.n.s{border-color:#6c5ce7}</style>
<script type="module" src="/floor-canvas.js"></script></head><body><div id="s"><div id="l"></div></div></body></html>`;
const FLOOR_JS = `
const t0 = performance.now();
const shell = window.__QUILLFEN__;
const base = String(await shell.invoke('server_base')).trim().replace(/\\/+$/, '');
const token = await shell.invoke('secret_get', { key: 'canvas.token' });
const q = new URLSearchParams(location.search);
const doc = await fetch(base + '/api/canvas/' + q.get('id'), { headers: { Authorization: 'Bearer ' + token } }).then((r) => r.json());
const s = document.getElementById('s');
const layer = document.getElementById('l');
let v = { ...doc.viewport };
const SVG = 'http://www.w3.org/2000/svg';
const byId = new Map();
const frag = document.createDocumentFragment();
const place = (n) => { n.el.style.transform = 'translate(' + n.x + 'px,' + n.y + 'px)'; };
for (const d of doc.nodes) {
  const el = document.createElement('div');
  el.className = 'n';
  el.dataset.nodeId = d.id;
  el.style.width = d.width + 'px';
  el.style.height = d.height + 'px';
  el.textContent = d.title;
  const n = { id: d.id, x: d.position.x, y: d.position.y, w: d.width, h: d.height, el, links: [] };
  place(n);
  byId.set(d.id, n);
  frag.append(el);
}
const curve = (c) => {
  const ax = c.a.x + c.a.w, ay = c.a.y + c.a.h / 2, bx = c.b.x, by = c.b.y + c.b.h / 2;
  const h = Math.max(0.5 * Math.abs(bx - ax), 50);
  c.el.setAttribute('d', 'M ' + ax + ' ' + ay + ' C ' + (ax + h) + ' ' + ay + ', ' + (bx - h) + ' ' + by + ', ' + bx + ' ' + by);
};
if (q.get('paths') === '1') {
  const svg = document.createElementNS(SVG, 'svg');
  svg.id = 'p';
  for (const d of doc.connections) {
    const a = byId.get(d.fromNodeId), b = byId.get(d.toNodeId);
    if (!a || !b) continue;
    const c = { a, b, el: document.createElementNS(SVG, 'path') };
    curve(c);
    a.links.push(c);
    b.links.push(c);
    svg.append(c.el);
  }
  frag.prepend(svg);
}
const box = document.createElement('div');
box.id = 'm';
frag.append(box);
layer.append(frag);
const toWorld = (e) => { const b = s.getBoundingClientRect(); return { x: (e.clientX - b.left - v.x) / v.k, y: (e.clientY - b.top - v.y) / v.k }; };
let selected = new Set();
const select = (next) => {
  for (const n of selected) if (!next.has(n)) n.el.classList.remove('s');
  for (const n of next) if (!selected.has(n)) n.el.classList.add('s');
  selected = next;
  window.__selected = selected.size;
};
let gesture = null;
let pending = false;
const draw = () => {
  layer.style.transform = 'translate(' + v.x + 'px,' + v.y + 'px) scale(' + v.k + ')';
  if (gesture?.kind === 'marquee') {
    const x = Math.min(gesture.a.x, gesture.b.x), y = Math.min(gesture.a.y, gesture.b.y);
    const w = Math.abs(gesture.b.x - gesture.a.x), h = Math.abs(gesture.b.y - gesture.a.y);
    box.style.display = 'block';
    box.style.transform = 'translate(' + x + 'px,' + y + 'px)';
    box.style.width = w + 'px';
    box.style.height = h + 'px';
    const next = new Set();
    for (const n of byId.values()) if (n.x < x + w && n.x + n.w > x && n.y < y + h && n.y + n.h > y) next.add(n);
    select(next);
  } else if (gesture?.kind === 'drag') {
    const touched = new Set();
    for (const [n, p] of gesture.starts) {
      n.x = p.x + gesture.dx;
      n.y = p.y + gesture.dy;
      place(n);
      for (const c of n.links) touched.add(c);
    }
    for (const c of touched) curve(c);
  }
};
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
s.addEventListener('pointerdown', (e) => {
  if (e.button === 1) {
    e.preventDefault();
    s.setPointerCapture(e.pointerId);
    gesture = { kind: 'pan', x: e.clientX, y: e.clientY, vx: v.x, vy: v.y };
  } else if (e.button === 0) {
    s.setPointerCapture(e.pointerId);
    const n = byId.get(e.target.closest?.('.n')?.dataset.nodeId);
    if (!n) {
      const p = toWorld(e);
      select(new Set());
      gesture = { kind: 'marquee', a: p, b: p };
      return;
    }
    if (!selected.has(n)) select(new Set([n]));
    const starts = new Map([...selected].map((m) => [m, { x: m.x, y: m.y }]));
    gesture = { kind: 'drag', x: e.clientX, y: e.clientY, starts, dx: 0, dy: 0 };
  }
});
s.addEventListener('pointermove', (e) => {
  if (gesture?.kind === 'pan') v = { x: gesture.vx + e.clientX - gesture.x, y: gesture.vy + e.clientY - gesture.y, k: v.k };
  else if (gesture?.kind === 'marquee') gesture.b = toWorld(e);
  else if (gesture?.kind === 'drag') { gesture.dx = (e.clientX - gesture.x) / v.k; gesture.dy = (e.clientY - gesture.y) / v.k; }
  else return;
  push();
});
s.addEventListener('pointerup', () => {
  if (gesture && gesture.kind !== 'pan') draw();
  gesture = null;
  box.style.display = 'none';
});
s.addEventListener('mousedown', (e) => { if (e.button === 1) e.preventDefault(); });
requestAnimationFrame(() => { window.__openMs = performance.now() - t0; });
`;

// Frame times while `fn` drives the page.
export async function measure(page, fn) {
  await page.evaluate(() => window.__startFrames());
  await fn();
  return page.evaluate(() => window.__stopFrames());
}

// loomhall, the stand-in, the built page with the floor beside it, one browser, and the
// canvases stored. `round(kind, c, drive)` opens canvas `c` in the app (from its card) or on the
// floor, lets `drive(page, { kind, c })` give frame times by phase and closes it again.
export async function startCanvasBench(binDir, canvases, { floorPaths = false } = {}) {
  const services = await startServices({ binDir });
  const page0 = await servePage(dist, {
    '/floor-canvas.html': { type: 'text/html; charset=utf-8', body: FLOOR_HTML },
    '/floor-canvas.js': { type: 'text/javascript', body: FLOOR_JS },
  });
  const browser = await launchBrowser();
  // loomhall keeps one sign-in: each floor round signs in afresh, each app round through its page
  const login = () =>
    fetch(services.base + '/api/auth/login/password', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ phone: '13800000001', password: 'demo-pass-1' }),
    }).then((r) => r.json());
  // Each round starts from the stored document: an app round may have saved its view or moves.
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
  for (const c of canvases) await store(c);

  async function round(kind, c, drive) {
    await store(c);
    const shell = new FakeShell(services.base);
    if (kind === 'floor') shell.secrets.set('canvas.token', (await login()).token);
    const context = await browser.newContext({ viewport: VIEW });
    await shell.attach(context);
    await context.addInitScript(
      watchScript('[data-canvas-layer] [data-node-id]', kind === 'floor' ? c.nodes.length : c.inView, {
        attributes: false,
      }),
    );
    const page = await context.newPage();
    await slowDown(page);
    let openMs;
    if (kind === 'floor') {
      await page.goto(`${page0.url}/floor-canvas.html?id=${c.id}${floorPaths ? '&paths=1' : ''}`);
      await page.waitForFunction(() => window.__openMs !== undefined, null, { timeout: 60000 });
      openMs = await page.evaluate(() => window.__openMs);
    } else {
      // the canvas library reads every listed canvas before a canvas opens
      const listed = canvases.map((x) =>
        page.waitForResponse((r) => r.request().method() === 'GET' && r.url().endsWith(`/api/canvas/${x.id}`), {
          timeout: 60000,
        }),
      );
      await page.goto(page0.url + '/');
      await signInByPassword(page);
      const card = page.getByText(c.title, { exact: true }).first();
      await card.waitFor({ timeout: 30000 });
      // the clock starts with the card's click, once the library has loaded (the largest canvas
      // included) and settled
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
          await page.screenshot({ path: '/tmp/canvas-bench.png' });
          throw new Error(`${c.title}: ${n} of ${c.inView} nodes drawn: ${err.message}`);
        });
      openMs = await page.evaluate(() => window.__drawnAt - window.__clickAt);
    }
    // frames are taken from a settled page: the first paint's tiles are rastered by then
    await new Promise((r) => setTimeout(r, 500));
    const frames = await drive(page, { kind, c });
    await context.close();
    return { openMs, ...frames };
  }

  // A warm-up pair, then `rounds` alternating floor and app rounds.
  async function alternate(c, rounds, drive) {
    await round('floor', c, drive);
    await round('app', c, drive);
    const runs = { app: [], floor: [] };
    for (let i = 0; i < rounds; i++) {
      runs.floor.push(await round('floor', c, drive));
      runs.app.push(await round('app', c, drive));
    }
    return runs;
  }

  const close = async () => {
    await browser.close();
    await page0.close();
    await services.stop();
  };
  return { alternate, close };
}

// The frame times of phase `key` in app and floor rounds beside each other.
export function reportFrames(runs, key, label) {
  const phase = (list) => list.map((r) => r[key]);
  return printFrames(label, phase(runs.app), phase(runs.floor), P95_RATIO);
}
