// Clicks while a text answer streams in: the stand-in's gateway streams an answer of PIECES
// pieces (one character each by default) through loomhall into a text node, and the page is
// clicked at a hand's pace (a node, then another, each press changing the selection). Per click,
// the time from the press to the frame after it was handled; p95 while the answer streams beside
// the same clicks on the idle page. Target: under 100 ms while streaming.
// Usage: node tools/stream_bench.mjs BIN_DIR [PIECES] [PIECE_CHARS]
import { fileURLToPath } from 'node:url';
import { servePage, startServices } from './services.mjs';
import { launchBrowser } from './browser.mjs';
import { openedCanvas, paced, pct } from './page_bench.mjs';

const binDir = process.argv[2];
const PIECES = Number(process.argv[3] || 200_000);
const PIECE_CHARS = Number(process.argv[4] || 1);
const dist = fileURLToPath(new URL('../dist', import.meta.url));
const TARGET_MS = 100;
const CLICK_MS = 150;
const IDLE_CLICKS = 40;
const MAX_STREAM_CLICKS = 1200;
const TITLE = '流式点击画布';
const PROMPT = '流式长答 请写很长的一篇';

// Per press: from the event's own time to the frame after its handlers ran.
const WATCH = `(() => {
  window.__lat = [];
  document.addEventListener('pointerdown', (e) => {
    const t0 = e.timeStamp;
    requestAnimationFrame(() => setTimeout(() => window.__lat.push(performance.now() - t0)));
  }, true);
})();`;

const services = await startServices({ binDir });
const page0 = await servePage(dist);
const browser = await launchBrowser();
try {
  const card = (id, type, x, y, metadata) => ({
    id,
    type,
    title: id,
    position: { x, y },
    width: 340,
    height: 240,
    metadata: { status: 'idle', ...metadata },
  });
  // the answer's node, two nodes to click, and some company
  const nodes = [
    card('t', 'text', 160, 60, { fontSize: 14 }),
    card('a', 'text', 560, 60, { content: '第一张卡片' }),
    card('b', 'text', 560, 360, { content: '第二张卡片' }),
    ...Array.from({ length: 30 }, (_, i) =>
      card(`n${i}`, 'text', 960 + (i % 5) * 380, 60 + Math.floor(i / 5) * 300, { content: `卡片 ${i}` }),
    ),
  ];
  const { page } = await openedCanvas(browser, services, page0, {
    title: TITLE,
    nodes,
    viewport: { x: 0, y: 0, k: 1 },
    watch: WATCH,
  });
  await page.waitForLoadState('networkidle');

  const clickPlaces = [
    { x: 560 + 170, y: 60 + 200 },
    { x: 560 + 170, y: 360 + 200 },
  ];
  const clicks = (n) =>
    Array.from({ length: n }, (_, i) => () => page.mouse.click(clickPlaces[i % 2].x, clickPlaces[i % 2].y));
  const taken = () => page.evaluate(() => window.__lat.splice(0));

  await paced(clicks(IDLE_CLICKS), CLICK_MS);
  await page.waitForTimeout(300);
  const idle = await taken();

  // the answer, queued for the next stream whose request holds the prompt
  const piece = '字'.repeat(PIECE_CHARS);
  const queued = await fetch(services.homeUrl + '/standin-chat/next', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ pieces: Array.from({ length: PIECES }, () => piece), match: PROMPT.split(' ')[0] }),
  });
  if (!queued.ok) throw new Error(`scripting the answer failed: ${queued.status}`);

  await page.locator('[data-node-id="t"]').click({ position: { x: 40, y: 120 } });
  const panel = page.locator('[data-canvas-node-panel="t"]');
  await panel.locator('[contenteditable]').click();
  await page.keyboard.type(PROMPT);
  const run = panel.locator('[data-composer-exec] button[aria-label="生成"]');
  await page.waitForFunction((sel) => {
    const b = document.querySelector(sel);
    return !!b && !b.hasAttribute('disabled');
  }, '[data-canvas-node-panel="t"] [data-composer-exec] button[aria-label="生成"]');
  await page.waitForTimeout(300);
  await taken();
  const t0 = Date.now();
  await run.click();
  const ended = () =>
    page.evaluate(() => {
      const n = document.querySelector('[data-node-id="t"]');
      return (
        !!n &&
        !n.querySelector('[data-node-status="loading"], [data-node-streaming]') &&
        !!n.textContent?.includes('字')
      );
    });
  let sent = 0;
  const during = [];
  while (sent < MAX_STREAM_CLICKS && !(await ended())) {
    await paced(clicks(10), CLICK_MS);
    sent += 10;
    during.push(...(await taken()));
  }
  const streamMs = Date.now() - t0;
  await page.waitForTimeout(300);
  during.push(...(await taken()));
  const done = await ended();

  const f = (x) => `${x.toFixed(0).padStart(6)} ms`;
  console.log(
    `clicks while a text answer of ${PIECES} pieces of ${PIECE_CHARS} character(s) streams (` +
      `${done ? `drawn whole after ${(streamMs / 1000).toFixed(1)} s` : `not drawn whole after ${(streamMs / 1000).toFixed(1)} s`})`,
  );
  console.log(`  idle      p50 ${f(pct(idle, 50))}  p95 ${f(pct(idle, 95))}  (${idle.length} clicks)`);
  const p95 = pct(during, 95);
  console.log(
    `  streaming p50 ${f(pct(during, 50))}  p95 ${f(p95)}  max ${f(Math.max(...during))}  (${during.length} clicks)` +
      `   target p95 under ${TARGET_MS} ms  ${p95 < TARGET_MS ? 'ok' : 'OVER'}`,
  );
} catch (err) {
  await browser.contexts()[0]?.pages()[0]?.screenshot({ path: '/tmp/stream-bench.png' });
  throw err;
} finally {
  await browser.close();
  await page0.close();
  await services.stop();
}
