// A platform image from the "生成" click in a node's panel until its picture has loaded in the
// node, beside a floor page that makes the platform calls directly on loomhall: create the
// generation, list generations and cards at once and every 1.5 s until the card succeeds, then
// load the raw file. The gateway answers after 1 s. Rounds alternate; each prints its list
// requests too.
// Usage: node tools/generation_bench.mjs BIN_DIR [ROUNDS]
import { fileURLToPath } from 'node:url';
import { servePage, startServices } from './services.mjs';
import { FakeShell, launchBrowser } from './browser.mjs';
import { alternateRounds, openedCanvas } from './page_bench.mjs';

const binDir = process.argv[2];
const rounds = Number(process.argv[3] || 7);
const dist = fileURLToPath(new URL('../dist', import.meta.url));
const TARGET_RATIO = 1.25;
const GATEWAY_MS = 1000;
const TITLE = '生成计时画布';
const MODEL = 'seedream-4.0';
// the size the page sends for a 1:1 image on this model
const SIZE = '1920x1920';
const GATEWAY = '/api/v1/model-gateway/v1/images/generations';
const VIEW = { width: 1280, height: 800 };

const FLOOR_HTML = `<!doctype html><html lang="zh-CN"><head><meta charset="UTF-8"><title>floor</title>
<script type="module" src="/floor-generation.js"></script></head><body></body></html>`;
const FLOOR_JS = `
const shell = window.__QUILLFEN__;
const base = String(await shell.invoke('server_base')).trim().replace(/\\/+$/, '');
const token = await shell.invoke('secret_get', { key: 'canvas.token' });
const headers = { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' };
const json = (path, init) => fetch(base + path, { headers, ...init }).then((r) => r.json());
window.__run = async (prompt) => {
  const t0 = performance.now();
  let lists = 0;
  const body = JSON.stringify({ type: 'image', model: '${MODEL}', prompt, params: { n: 1, size: '${SIZE}' } });
  const gen = await json('/api/generations', { method: 'POST', body });
  let card;
  for (;;) {
    lists += 2;
    const [, cards] = await Promise.all([json('/api/generations?type=image'), json('/api/generation-cards')]);
    card = cards.find((c) => c.generation_id === gen.id && c.status === 'success');
    if (card) break;
    await new Promise((r) => setTimeout(r, 1500));
  }
  const img = new Image();
  img.src = base + '/api/files/' + card.file_id + '/raw';
  await img.decode();
  return { ms: performance.now() - t0, lists };
};
window.__ready = true;
`;

// When a node's picture has loaded, in the page's clock.
const WATCH = `(() => {
  window.__loaded = {};
  document.addEventListener('load', (e) => {
    const img = e.target;
    if (!(img instanceof HTMLImageElement)) return;
    const frame = img.closest('[data-node-id]');
    if (frame && window.__loaded[frame.dataset.nodeId] === undefined) window.__loaded[frame.dataset.nodeId] = performance.now();
  }, true);
})();`;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const isList = (url) => {
  const u = new URL(url);
  return u.pathname === '/api/generations' || u.pathname === '/api/generation-cards';
};

const services = await startServices({ binDir });
const page0 = await servePage(dist, {
  '/floor-generation.html': { type: 'text/html; charset=utf-8', body: FLOOR_HTML },
  '/floor-generation.js': { type: 'text/javascript', body: FLOOR_JS },
});
const browser = await launchBrowser();
try {
  const standin = (path, body) =>
    fetch(services.homeUrl + path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
  const total = rounds + 1;
  await standin('/_standin/scripts', { method: 'POST', path: GATEWAY, delay_ms: GATEWAY_MS, times: 2 * total });

  const nodes = Array.from({ length: total }, (_, i) => ({
    id: `img${i}`,
    type: 'image',
    title: `图片 ${i}`,
    // clear of the tool bar at the left edge
    position: { x: 140 + (i % 4) * 300, y: 40 + Math.floor(i / 4) * 420 },
    width: 260,
    height: 180,
    metadata: { content: '', status: 'idle' },
  }));
  // The app signs in through its page; the floor page uses the same session (loomhall keeps one).
  const { page, token } = await openedCanvas(browser, services, page0, {
    title: TITLE,
    nodes,
    viewport: { x: 0, y: 0, k: 0.8 },
    watch: WATCH,
  });

  const floorShell = new FakeShell(services.base);
  floorShell.secrets.set('canvas.token', token);
  const floorContext = await browser.newContext({ viewport: VIEW });
  await floorShell.attach(floorContext);
  const floor = await floorContext.newPage();
  await floor.goto(`${page0.url}/floor-generation.html`);
  await floor.waitForFunction(() => window.__ready === true);

  const listsOf = (p) => {
    const seen = [];
    const on = (req) => req.method() === 'GET' && isList(req.url()) && seen.push(req.url());
    p.on('request', on);
    return () => {
      p.off('request', on);
      return seen.length;
    };
  };

  async function appRound(i) {
    const id = `img${i}`;
    await page.locator(`[data-node-id="${id}"]`).click({ position: { x: 20, y: 20 } });
    const panel = page.locator(`[data-canvas-node-panel="${id}"]`);
    await panel.waitFor();
    await panel.locator('[contenteditable]').click();
    await page.keyboard.type(`计时图片 ${i} ${Date.now()}`);
    const count = listsOf(page);
    await panel.getByRole('button', { name: '生成' }).waitFor();
    await page.evaluate((nodeId) => {
      window.__clickAt = performance.now();
      document.querySelector(`[data-canvas-node-panel="${nodeId}"] button.ant-btn-primary`).click();
    }, id);
    await page.waitForFunction((nodeId) => window.__loaded[nodeId] !== undefined, id, { timeout: 60000 });
    const ms = await page.evaluate((nodeId) => window.__loaded[nodeId] - window.__clickAt, id);
    return { ms, lists: count() };
  }

  async function floorRound(i) {
    const count = listsOf(floor);
    const r = await floor.evaluate((p) => window.__run(p), `底线图片 ${i} ${Date.now()}`);
    return { ms: r.ms, lists: count() };
  }

  const runs = await alternateRounds(rounds, floorRound, appRound, total - 1);
  const a = median(runs.app.map((r) => r.ms));
  const f = median(runs.floor.map((r) => r.ms));
  const la = median(runs.app.map((r) => r.lists));
  const lf = median(runs.floor.map((r) => r.lists));
  const fmt = (n) => n.toFixed(0).padStart(6);
  console.log(`platform image, gateway answering after ${GATEWAY_MS} ms; medians of ${rounds} alternating rounds`);
  console.log(
    `  app    ${fmt(a)} ms   runs: ${runs.app.map((r) => r.ms.toFixed(0)).join(' ')}   list requests: ${runs.app.map((r) => r.lists).join(' ')}`,
  );
  console.log(
    `  floor  ${fmt(f)} ms   runs: ${runs.floor.map((r) => r.ms.toFixed(0)).join(' ')}   list requests: ${runs.floor.map((r) => r.lists).join(' ')}`,
  );
  const ratio = a / f;
  console.log(
    `  ratio  ${ratio.toFixed(2)}   (target at most ${TARGET_RATIO}x)  ${ratio <= TARGET_RATIO ? 'ok' : 'OVER'}` +
      `   list requests ${la} vs ${lf}  ${la <= lf ? 'ok' : 'MORE'}`,
  );
} finally {
  await browser.close();
  await page0.close();
  await services.stop();
}
