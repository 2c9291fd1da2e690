// Shared pieces of the page benchmarks: loomhall, the stand-in, the built page with floor pages
// beside it, a signed-in browser context per round, frame times from requestAnimationFrame and
// the figures printed beside their floor.
import { fileURLToPath } from 'node:url';
import { servePage, startServices } from './services.mjs';
import { FakeShell, launchBrowser } from './browser.mjs';
import { signInByPassword } from './page.mjs';

export const VIEW = { width: 1280, height: 800 };
const dist = fileURLToPath(new URL('../dist', import.meta.url));

export const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))] : NaN;
};
export const median = (xs) => pct(xs, 50);

// One warm-up pair, then `rounds` rounds alternating floor and app, so a change of the machine's
// load falls on both. Each round function gets the round's index (`warmUp` for the warm-up).
export async function alternateRounds(rounds, floorRound, appRound, warmUp = -1) {
  await floorRound(warmUp);
  await appRound(warmUp);
  const runs = { app: [], floor: [] };
  for (let i = 0; i < rounds; i++) {
    runs.floor.push(await floorRound(i));
    runs.app.push(await appRound(i));
  }
  return runs;
}

// The frame recorder and a watch that notes when `selector` first matches `count` elements after
// window.__clickAt was set, both installed before any page script. `attributes`: the count may
// come from attribute changes too (the watch stops once it has seen it).
// With `painted`, the time is taken once the frame showing them has been produced (a task queued
// from that frame's animation callback runs after its style, layout and paint).
export function watchScript(selector, count, { attributes = true, painted = false } = {}) {
  return `(() => {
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
  const watch = new MutationObserver(() => {
    if (window.__drawnAt === null && window.__clickAt !== undefined &&
        document.querySelectorAll(${JSON.stringify(selector)}).length >= ${count}) {
      watch.disconnect();
      if (${painted}) requestAnimationFrame(() => setTimeout(() => { window.__drawnAt = performance.now(); }));
      else window.__drawnAt = performance.now();
    }
  });
  watch.observe(document, { childList: true, subtree: true, attributes: ${attributes} });
})();`;
}

// The floor pages' start: the base and the session, as the application gets them.
export const FLOOR_BOOT = `
const shell = window.__QUILLFEN__;
const base = String(await shell.invoke('server_base')).trim().replace(/\\/+$/, '');
const token = await shell.invoke('secret_get', { key: 'canvas.token' });
const get = (path) => fetch(base + path, { headers: { Authorization: 'Bearer ' + token } }).then((r) => r.json());
`;

// BENCH_CPU_SLOWDOWN=N runs each page's main thread N times slower, as a busy or slower machine
// does: a frame's work that fits the 60 Hz clock here and would not there shows as late frames.
export const CPU_SLOWDOWN = Number(process.env.BENCH_CPU_SLOWDOWN || 1);
export async function slowDown(page) {
  if (CPU_SLOWDOWN > 1)
    await (await page.context().newCDPSession(page)).send('Emulation.setCPUThrottlingRate', { rate: CPU_SLOWDOWN });
}

// `files`: further files the floor pages load, by path.
export async function startBench(binDir, floors, files = {}) {
  const services = await startServices({ binDir });
  const extra = { ...files };
  for (const [path, f] of Object.entries(floors)) {
    extra[`${path}.html`] = {
      type: 'text/html; charset=utf-8',
      body: `<!doctype html><html lang="zh-CN"><head><meta charset="UTF-8"><title>floor</title><style>${f.css}</style>
<script type="module" src="${path}.js"></script></head><body>${f.body}</body></html>`,
    };
    extra[`${path}.js`] = { type: 'text/javascript', body: FLOOR_BOOT + f.js };
  }
  const page0 = await servePage(dist, extra);
  const browser = await launchBrowser();
  const signIn = await fetch(services.base + '/api/auth/login/password', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ phone: '13800000001', password: 'demo-pass-1' }),
  }).then((r) => r.json());
  const auth = { Authorization: `Bearer ${signIn.token}` };
  // A context holding the session as the shell and browser storage keep it.
  async function context(watch) {
    const shell = new FakeShell(services.base);
    shell.secrets.set('canvas.token', signIn.token);
    const ctx = await browser.newContext({ viewport: VIEW });
    await shell.attach(ctx);
    await ctx.addInitScript(
      ([u]) => {
        if (!localStorage.getItem('canvas.token.app')) {
          localStorage.setItem('canvas.token.app', 'canvas');
          localStorage.setItem('canvas.user', u);
        }
      },
      [JSON.stringify(signIn.user)],
    );
    await ctx.addInitScript(watch);
    ctx.on('page', slowDown);
    return ctx;
  }
  const close = async () => {
    await browser.close();
    await page0.close();
    await services.stop();
  };
  return { services, page0, browser, auth, context, close };
}

// Input at a hand's pace: the i-th of `events` is sent `everyMs` after the one before it, on the
// clock, so a late event does not put the later ones back and a slow page meets as many events
// a second as a fast one (sent as fast as they are taken, they fold into few frames).
export async function paced(events, everyMs) {
  const t0 = performance.now();
  for (let i = 0; i < events.length; i++) {
    const wait = t0 + i * everyMs - performance.now();
    if (wait > 0) await new Promise((r) => setTimeout(r, wait));
    await events[i]();
  }
}
// a mouse reports its place about every 8 ms; a wheel spun briskly gives a notch every 25 ms
export const MOVE_MS = 8;
export const NOTCH_MS = 25;

// Frame times while the mouse wheel scrolls down and back up over the page's middle, a notch at a
// time as a hand turns it.
export async function scrollFrames(page, steps = 60, delta = 120) {
  await page.mouse.move(VIEW.width / 2, VIEW.height / 2);
  await page.evaluate(() => window.__startFrames());
  await paced(
    Array.from({ length: steps }, (_, i) => () => page.mouse.wheel(0, i < steps / 2 ? delta : -delta)),
    NOTCH_MS,
  );
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  return page.evaluate(() => window.__stopFrames());
}

export async function clickAndTime(page, locator) {
  await page.evaluate(() => {
    window.__clickAt = performance.now();
  });
  await locator.click();
  await page.waitForFunction(() => window.__drawnAt !== null, null, { timeout: 60000 });
  return page.evaluate(() => window.__drawnAt - window.__clickAt);
}

export const fmt = (n) => n.toFixed(1).padStart(7);

// Frame times of app and floor rounds side by side: p50/p95 over all frames, each round's p95,
// and the p95 ratio of each app round against the floor round beside it (every one within
// `target`). `app` and `floor` hold one list of frame times per round. Gives the app's figures.
export function reportFrames(label, app, floor, target) {
  const row = (runs) => {
    const all = runs.flat();
    return { p50: median(all), p95: pct(all, 95), perRun: runs.map((r) => pct(r, 95)) };
  };
  const a = row(app);
  const f = row(floor);
  const ratios = a.perRun.map((p, i) => p / f.perRun[i]);
  const worst = Math.max(...ratios);
  console.log(`frame times ${label}${CPU_SLOWDOWN > 1 ? `, main thread ${CPU_SLOWDOWN}x slower` : ''} (ms)`);
  console.log(
    `  app    p50 ${fmt(a.p50)}  p95 ${fmt(a.p95)}   per-run p95: ${a.perRun.map((x) => x.toFixed(1)).join(' ')}`,
  );
  console.log(
    `  floor  p50 ${fmt(f.p50)}  p95 ${fmt(f.p95)}   per-run p95: ${f.perRun.map((x) => x.toFixed(1)).join(' ')}`,
  );
  console.log(
    `  ratio  p95 ${(a.p95 / f.p95).toFixed(2)}, per run: ${ratios.map((x) => x.toFixed(2)).join(' ')}   (target at most ${target}x in every run)  ${worst <= target ? 'ok' : 'OVER'}`,
  );
  return a;
}

// Prints the first-paint and frame-time figures of app and floor rounds with their ratios.
export function report(title, runs, { paintLabel, paintRatio, p95Ratio }) {
  const paintApp = median(runs.app.map((r) => r.paintMs));
  const paintFloor = median(runs.floor.map((r) => r.paintMs));
  const paint = paintApp / paintFloor;
  console.log(title);
  console.log(`${paintLabel} (median of rounds)`);
  console.log(`  app    ${fmt(paintApp)} ms   runs: ${runs.app.map((r) => r.paintMs.toFixed(0)).join(' ')}`);
  console.log(`  floor  ${fmt(paintFloor)} ms   runs: ${runs.floor.map((r) => r.paintMs.toFixed(0)).join(' ')}`);
  console.log(`  ratio  ${paint.toFixed(2)}   (target at most ${paintRatio}x)  ${paint <= paintRatio ? 'ok' : 'OVER'}`);
  const frames = (list) => list.map((r) => r.frames);
  reportFrames('while scrolling', frames(runs.app), frames(runs.floor), p95Ratio);
}

// A page that signed in through its own form, with a new single canvas of `nodes` stored and
// opened in its editor. `watch`: a script installed before any page script.
export async function openedCanvas(browser, services, page0, { title, nodes, viewport, watch }) {
  const shell = new FakeShell(services.base);
  const context = await browser.newContext({ viewport: VIEW });
  await shell.attach(context);
  if (watch) await context.addInitScript(watch);
  const page = await context.newPage();
  await page.goto(page0.url + '/');
  await signInByPassword(page);
  const token = shell.secrets.get('canvas.token');
  const auth = { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' };
  const project = await fetch(services.base + '/api/projects', {
    method: 'POST',
    headers: auth,
    body: JSON.stringify({ type: 'single', title }),
  }).then((r) => r.json());
  const canvasId = project.canvases[0].id;
  const put = await fetch(`${services.base}/api/canvas/${canvasId}?title=${encodeURIComponent(title)}`, {
    method: 'PUT',
    headers: auth,
    body: JSON.stringify({ id: canvasId, title, nodes, connections: [], viewport }),
  });
  if (!put.ok) throw new Error(`storing the canvas failed: ${put.status}`);
  await page.reload();
  await page.getByText(title, { exact: true }).first().click();
  await page.locator(`[data-canvas-editor="${canvasId}"]`).waitFor();
  return { page, shell, token, canvasId };
}
