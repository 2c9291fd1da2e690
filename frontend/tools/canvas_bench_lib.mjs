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
// BENCH_ONLY=a,b: only the canvases whose titles are listed (all when unset).
export function onlyChosen(canvases) {
  const only = (process.env.BENCH_ONLY || '').split(',').filter(Boolean);
  return only.length ? canvases.filter((c) => only.includes(c.title)) : canvases;
}
const dist = fileURLToPath(new URL('../dist', import.meta.url));
// the editor mounts the nodes that overlap the view grown by this much (world units)
const DRAW_MARGIN = 280;
// the grid the canvases are laid on: a node every STEP_X by STEP_Y, NODE_W by NODE_H large
export const GRID = { stepX: 240, stepY: 160, nodeW: 200, nodeH: 120 };

export function makeCanvas({ title, count, links, cols, viewport, step = GRID }) {
  const nodes = Array.from({ length: count }, (_, i) => ({
    id: `n${i}`,
    type: 'text',
    title: `节点 ${i}`,
    position: { x: (i % cols) * step.stepX, y: Math.floor(i / cols) * step.stepY },
    width: step.nodeW,
    height: step.nodeH,
    metadata: { content: '', status: 'idle' },
  }));
  // half to the right-hand neighbour, half down a row and three columns across
  const connections = Array.from({ length: links }, (_, i) => {
    const from = (2 * i) % count;
    const to = i % 2 ? (from + 1) % count : (from + cols + 3) % count;
    return { id: `c${i}`, fromNodeId: `n${from}`, toNodeId: `n${to}` };
  });
  const rows = Math.ceil(count / cols);
  const bw = (cols - 1) * step.stepX + step.nodeW;
  const bh = (rows - 1) * step.stepY + step.nodeH;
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
  return { title, nodes, connections, cols, rows, viewport: v, k0, inView, step };
}

// The scene a user makes: cards of the product's own types at their real size (340 x 240 on a
// grid of 380 x 280), most of them text with a title and a paragraph, every third a picture from
// the library (1920 x 1920 and smaller), a few videos and groups; connections as on the plain
// grid. Pictures and clips are named by index here and stored in the library when the bench
// starts (`media`).
export const SCENE = { stepX: 380, stepY: 280, nodeW: 340, nodeH: 240 };
export const SCENE_PICTURES = [1920, 1920, 1920, 1920, 1280, 1280, 960, 640];
const PARAGRAPH =
  '清晨的码头上,渔船陆续靠岸,卖鱼的吆喝声此起彼伏。镜头从远处的灯塔缓缓推近,掠过湿漉漉的石阶,停在一位正在补网的老人手上。';
export function makeScene({ title, count, links, cols, viewport }) {
  const grid = makeCanvas({ title, count, links, cols, viewport, step: SCENE });
  const nodes = grid.nodes.map((n, i) => {
    const card = { ...n, title: `镜头草稿 ${i}` };
    if (i % 250 === 7) return { ...card, type: 'group', title: `分组 ${i}`, metadata: { status: 'idle' } };
    if (i % 97 === 11) return { ...card, type: 'video', media: { clip: i % 3 }, metadata: { status: 'success' } };
    if (i % 3 === 1) {
      const side = SCENE_PICTURES[i % SCENE_PICTURES.length];
      return {
        ...card,
        type: 'image',
        media: { picture: i % SCENE_PICTURES.length, side },
        metadata: { status: 'success' },
      };
    }
    return { ...card, metadata: { status: 'idle', content: `## 第 ${i} 场\n\n${PARAGRAPH}` } };
  });
  return { ...grid, nodes, scene: true };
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
.n.s{border-color:#6c5ce7}
.n b{display:block;font-size:14px;margin-bottom:6px}.n p{margin:0;line-height:23px;white-space:pre-wrap;overflow:hidden}
.n.p{padding:0;background:transparent}.n.p img{width:100%;height:100%;object-fit:contain;display:block}
.n.g{border-style:dashed;background:rgba(244,243,251,.6)}.far .n b,.far .n p{display:none}</style>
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
  const m = d.metadata || {};
  const file = typeof m.content === 'string' && m.content.startsWith('file:') ? m.content.slice(5) : '';
  if (d.type === 'image' && file) {
    el.classList.add('p');
    const img = document.createElement('img');
    img.src = base + '/api/files/' + file + '/raw';
    img.draggable = false;
    el.append(img);
  } else if (d.type === 'video' && file) {
    el.classList.add('p');
    const img = document.createElement('img');
    img.src = base + '/api/files/' + file + '/poster';
    img.draggable = false;
    el.append(img);
  } else if (d.type === 'group') {
    el.classList.add('g');
    el.textContent = d.title;
  } else {
    const h = document.createElement('b');
    h.textContent = d.title;
    el.append(h);
    if (m.content) {
      const t = document.createElement('p');
      t.textContent = String(m.content).replace(/^#+ /gm, '');
      el.append(t);
    }
  }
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
// far out the cards' text is a few pixels high: drawn as the editor may, without it
let far = null;
const draw = () => {
  layer.style.transform = 'translate(' + v.x + 'px,' + v.y + 'px) scale(' + v.k + ')';
  const nowFar = far ? v.k < 0.33 : v.k < 0.3;
  if (nowFar !== far) layer.classList.toggle('far', (far = nowFar));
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

// The scenes' pictures and clips in loomhall's library, uploaded once and named in the cards.
async function storeMedia(services, login, canvases) {
  const scenes = canvases.filter((c) => c.scene);
  if (!scenes.length) return;
  const auth = { Authorization: `Bearer ${(await login()).token}` };
  const upload = async (url, name, type) => {
    const bytes = await (await fetch(url)).arrayBuffer();
    const form = new FormData();
    form.append('file', new Blob([bytes], { type }), name);
    const up = await fetch(services.base + '/api/files', { method: 'POST', headers: auth, body: form });
    if (up.status !== 201) throw new Error(`upload ${name}: ${up.status} ${await up.text()}`);
    return (await up.json()).id;
  };
  const pictures = [];
  for (const [i, side] of SCENE_PICTURES.entries())
    pictures.push(
      await upload(`${services.filesBase}/files/scene-${i}.png?w=${side}&h=${side}`, `场景图${i}.png`, 'image/png'),
    );
  const clips = [];
  for (const [i, colour] of ['red', 'blue', 'green'].entries())
    clips.push(
      await upload(`${services.filesBase}/files/scene-${i}.mp4?clip=${colour}`, `场景片${i}.mp4`, 'video/mp4'),
    );
  for (const c of scenes) {
    c.nodes = c.nodes.map(({ media, ...n }) => {
      if (!media) return n;
      const id = media.picture !== undefined ? pictures[media.picture] : clips[media.clip];
      const m = { ...n.metadata, content: `file:${id}`, storageKey: `file:${id}` };
      if (media.picture !== undefined)
        Object.assign(m, { naturalWidth: media.side, naturalHeight: media.side, mimeType: 'image/png' });
      else Object.assign(m, { mimeType: 'video/mp4' });
      return { ...n, metadata: m };
    });
  }
}

// BENCH_TRACE=1: each measured gesture of the app's rounds is traced (BENCH_TRACE=floor: the
// floor's), and what its time went to is printed after it on stderr: the trace events of the
// threads that draw the page by name, and the page's script by function, the largest first.
const TRACE = process.env.BENCH_TRACE === 'floor' ? 'floor' : process.env.BENCH_TRACE ? 'app' : null;
const TRACE_TOP = 18;
const STYLE = process.env.BENCH_STYLE || '';
const traced = new WeakSet();

async function startTrace(page) {
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on('Tracing.dataCollected', (e) => events.push(...e.value));
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  await cdp.send('Profiler.start');
  await cdp.send('Tracing.start', {
    categories: 'devtools.timeline,disabled-by-default-devtools.timeline,blink,cc,v8.execute',
    transferMode: 'ReportEvents',
  });
  return async () => {
    const done = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
    await cdp.send('Tracing.end');
    await done;
    const { profile } = await cdp.send('Profiler.stop');
    await cdp.detach();
    return { events, profile };
  };
}

function printTrace(label, { events, profile }) {
  const threads = new Map();
  for (const e of events)
    if (e.ph === 'M' && e.name === 'thread_name') threads.set(`${e.pid}:${e.tid}`, e.args?.name ?? '?');
  const byName = new Map();
  for (const e of events) {
    if (e.ph !== 'X' || !e.dur) continue;
    const thread = threads.get(`${e.pid}:${e.tid}`) ?? '?';
    if (!/CrRendererMain|Compositor|VizCompositor/.test(thread)) continue;
    const key = `${thread} ${e.name}`;
    const r = byName.get(key) ?? { ms: 0, n: 0 };
    r.ms += e.dur / 1000;
    r.n++;
    byName.set(key, r);
  }
  const self = new Map();
  const nodes = new Map(profile.nodes.map((n) => [n.id, n]));
  const dt = profile.timeDeltas ?? [];
  profile.samples?.forEach((id, i) => {
    const f = nodes.get(id)?.callFrame;
    if (!f) return;
    const key = `${f.functionName || '(anon)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (dt[i + 1] ?? 0) / 1000);
  });
  const top = (m, f) => [...m.entries()].sort((a, b) => f(b[1]) - f(a[1])).slice(0, TRACE_TOP);
  console.error(`trace ${label}: events by thread and name (inclusive ms, count)`);
  for (const [k, r] of top(byName, (r) => r.ms))
    console.error(`  ${r.ms.toFixed(1).padStart(8)} ${String(r.n).padStart(6)}  ${k}`);
  console.error(`trace ${label}: script self time by function (ms)`);
  for (const [k, ms] of top(self, (x) => x)) console.error(`  ${ms.toFixed(1).padStart(8)}  ${k}`);
}

// Frame times while `fn` drives the page, traced as BENCH_TRACE asks.
export async function measure(page, fn, label = '') {
  const stop = traced.has(page) ? await startTrace(page) : null;
  await page.evaluate(() => window.__startFrames());
  await fn();
  const frames = await page.evaluate(() => window.__stopFrames());
  if (stop) printTrace(label, await stop());
  return frames;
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
  await storeMedia(services, login, canvases);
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
    if (kind === TRACE) traced.add(page);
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
    // BENCH_STYLE: a style sheet over the app's rounds, to see what a piece of the page costs
    // (e.g. BENCH_STYLE='.canvas-zoom-control{display:none}')
    if (kind === 'app' && STYLE) await page.addStyleTag({ content: STYLE });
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

// A gesture measured per move. While `fn` sends the moves, the page notes when each pointer move
// came in and, at each frame, where the element `selector` is drawn; afterwards each move is
// matched to the first update that showed it (or a later move): `want(i)` is where move i puts
// the element ([left, top] or [right, bottom], per `corner`). Gives, per move, how long the
// screen had gone without an update when it was shown (counted from the later of the update
// before and the first move that update had not shown), and the time from the move to that
// frame. The element is read as each frame begins, on either page alike.
export async function measureMoves(page, { selector, corner, want, moves }, fn) {
  await page.evaluate((sel) => {
    const st = { sent: [], shown: [], on: true };
    window.__moves = st;
    if (!window.__moveListener) {
      window.__moveListener = true;
      addEventListener('pointermove', (e) => window.__moves?.on && window.__moves.sent.push(e.timeStamp), {
        capture: true,
      });
    }
    let last = '';
    const tick = (t) => {
      if (!st.on) return;
      const r = document.querySelector(sel)?.getBoundingClientRect();
      const v = r ? [r.left, r.top, r.right, r.bottom] : null;
      const key = v ? v.map((x) => x.toFixed(1)).join() : '';
      if (key !== last) st.shown.push({ t, v });
      last = key;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }, selector);
  await fn();
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const { sent, shown } = await page.evaluate(() => {
    window.__moves.on = false;
    return window.__moves;
  });
  if (sent.length !== moves) throw new Error(`${sent.length} of ${moves} moves reached the page`);
  const at = corner === 'end' ? [2, 3] : [0, 1];
  const TOL = 3;
  // each update: the latest move already sent that puts the element where it is drawn
  let lastMove = 0;
  const updates = [];
  for (const u of shown) {
    if (!u.v) continue;
    let upTo = 0;
    while (upTo < sent.length && sent[upTo] <= u.t) upTo++;
    for (let j = upTo - 1; j >= lastMove; j--) {
      const w = want(j);
      if (Math.abs(u.v[at[0]] - w[0]) <= TOL && Math.abs(u.v[at[1]] - w[1]) <= TOL) {
        // the screen owed an update from the later of the last update and the first move it had
        // not shown yet: a pause of the hand is no wait of the screen
        const prev = updates[updates.length - 1];
        const owed = prev ? Math.max(prev.t, sent[prev.move + 1]) : sent[0];
        updates.push({ t: u.t, move: j, gap: u.t - owed });
        lastMove = j;
        break;
      }
    }
  }
  const gaps = [];
  const latency = [];
  let k = 0;
  for (let i = 0; i < sent.length; i++) {
    while (k < updates.length && updates[k].move < i) k++;
    const u = updates[k];
    if (!u) break;
    latency.push(u.t - sent[i]);
    gaps.push(u.gap);
  }
  return { gaps, latency, updates: updates.length, shownMoves: latency.length, moves };
}

// Per-move figures of app and floor rounds beside each other: each round's p95 of the time
// without an update when a move was shown, its ratio to the floor round beside it (every one
// within `P95_RATIO`), the move-to-shown time and the updates the gesture made.
export function reportMoves(runs, key, label) {
  const row = (list) => list.map((r) => r[key]);
  const a = row(runs.app);
  const f = row(runs.floor);
  const p = (xs) => pct(xs, 95);
  const ratios = a.map((r, i) => p(r.gaps) / p(f[i].gaps));
  const worst = Math.max(...ratios);
  const line = (rs) =>
    `gap p95 per run: ${rs.map((r) => p(r.gaps).toFixed(1)).join(' ')}   move-to-shown p50/p95: ${rs
      .map((r) => `${median(r.latency).toFixed(0)}/${p(r.latency).toFixed(0)}`)
      .join(' ')}   updates: ${rs.map((r) => r.updates).join(' ')} of ${rs[0]?.moves} moves`;
  console.log(`per move ${label} (ms: how long the screen went without an update when a move was shown)`);
  console.log(`  app    ${line(a)}`);
  console.log(`  floor  ${line(f)}`);
  console.log(
    `  ratio  gap p95 per run: ${ratios.map((x) => x.toFixed(2)).join(' ')}   (target at most ${P95_RATIO}x in every run)  ${worst <= P95_RATIO ? 'ok' : 'OVER'}`,
  );
}
