// Small changes on a canvas that holds one very large answer: a text node of CHARS Chinese
// characters (3 bytes each in UTF-8) beside some ordinary nodes. Each round drags an ordinary
// node a little; per round, the time from the drop to the end of the save it causes, the longest
// main-thread block in that time (long tasks), and the saves sent in the quiet time after it.
// The floor: the page's 400 ms pause plus the same document PUT to loomhall from outside the
// page. Target: a small change saved within 1.25x that floor, no main-thread block over 200 ms,
// and one save per change.
// Usage: node tools/large_answer_bench.mjs BIN_DIR [CHARS] [ROUNDS] [DIST_DIR]
import { fileURLToPath } from 'node:url';
import { servePage, startServices } from './services.mjs';
import { launchBrowser } from './browser.mjs';
import { median, openedCanvas } from './page_bench.mjs';

const binDir = process.argv[2];
const CHARS = Number(process.argv[3] || 16_600_000);
const ROUNDS = Number(process.argv[4] || 6);
const dist = process.argv[5] || fileURLToPath(new URL('../dist', import.meta.url));
const SAVE_RATIO = 1.25;
const SAVE_DELAY_MS = 400;
const TARGET_BLOCK_MS = 200;
const QUIET_MS = 3000;
const SAVE_WAIT_MS = Number(process.env.BENCH_SAVE_WAIT_MS || 120_000);
const TITLE = '大段回答画布';

// Long tasks and the canvas saves, with page times.
const WATCH = `(() => {
  window.__long = [];
  window.__puts = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__long.push({ start: e.startTime, end: e.startTime + e.duration });
  }).observe({ type: 'longtask', buffered: true });
  const fetch0 = window.fetch.bind(window);
  window.fetch = (input, init) => {
    const url = String(input instanceof Request ? input.url : input);
    if (!(init && init.method === 'PUT' && url.includes('/api/canvas/'))) return fetch0(input, init);
    const put = { start: performance.now(), end: 0, ok: false };
    window.__puts.push(put);
    const p = fetch0(input, init);
    p.then((r) => { put.end = performance.now(); put.ok = r.ok; }, () => { put.end = performance.now(); });
    return p;
  };
  document.addEventListener('pointerup', () => { window.__drop = performance.now(); }, true);
})();`;

const services = await startServices({ binDir });
const page0 = await servePage(dist);
const browser = await launchBrowser();
try {
  const card = (id, x, y, content) => ({
    id,
    type: 'text',
    title: id,
    position: { x, y },
    width: 340,
    height: 240,
    metadata: { status: 'success', content, fontSize: 14 },
  });
  const nodes = [
    card('big', 160, 60, '长'.repeat(CHARS)),
    card('a', 560, 60, '第一张卡片'),
    ...Array.from({ length: 30 }, (_, i) =>
      card(`n${i}`, 960 + (i % 5) * 380, 60 + Math.floor(i / 5) * 300, `卡片 ${i}`),
    ),
  ];
  const { page, token, canvasId } = await openedCanvas(browser, services, page0, {
    title: TITLE,
    nodes,
    viewport: { x: 0, y: 0, k: 1 },
    watch: WATCH,
  });
  await page.waitForLoadState('networkidle');
  await page.waitForTimeout(QUIET_MS);
  const openingPuts = await page.evaluate(() => window.__puts.length);

  const rounds = [];
  for (let r = 0; r < ROUNDS; r++) {
    const box = await page.locator('[data-node-id="a"]').boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (let i = 1; i <= 8; i++) await page.mouse.move(x + i * 6 * (r % 2 ? -1 : 1), y + i * 3);
    const before = await page.evaluate(() => window.__puts.length);
    await page.mouse.up();
    await page.waitForFunction(
      (n) => window.__puts.length > n && window.__puts.slice(n).every((p) => p.end > 0),
      before,
      { timeout: SAVE_WAIT_MS, polling: 50 },
    );
    await page.waitForTimeout(QUIET_MS);
    rounds.push(
      await page.evaluate((n) => {
        const drop = window.__drop;
        const puts = window.__puts.slice(n);
        const end = Math.max(...puts.map((p) => p.end));
        const longest = Math.max(
          0,
          ...window.__long.filter((t) => t.end > drop && t.start < end).map((t) => t.end - Math.max(t.start, drop)),
        );
        return { saveMs: puts[0].end - drop, longest, puts: puts.length, ok: puts.every((p) => p.ok) };
      }, before),
    );
  }

  // the same document saved from outside the page
  const url = `${services.base}/api/canvas/${canvasId}`;
  const auth = { Authorization: `Bearer ${token}` };
  const stored = await fetch(url, { headers: auth }).then((r) => r.arrayBuffer());
  const direct = [];
  for (let i = 0; i < 3; i++) {
    const t0 = performance.now();
    const r = await fetch(url, {
      method: 'PUT',
      headers: { ...auth, 'Content-Type': 'application/json' },
      body: new Uint8Array(stored),
    });
    await r.arrayBuffer();
    if (!r.ok) throw new Error(`the direct save failed: ${r.status}`);
    direct.push(performance.now() - t0);
  }
  const floor = SAVE_DELAY_MS + median(direct);

  const f = (x) => `${x.toFixed(0).padStart(6)} ms`;
  const mb = ((CHARS * 3) / 1e6).toFixed(1);
  console.log(
    `small changes beside a text node of ${CHARS} characters (${mb} MB); saves while opening: ${openingPuts}`,
  );
  rounds.forEach((x, i) =>
    console.log(
      `  move ${i + 1}  drop to saved ${f(x.saveMs)}  longest block ${f(x.longest)}  saves ${x.puts}${x.ok ? '' : ' (failed)'}`,
    ),
  );
  const later = rounds.slice(1);
  const save = median(later.map((x) => x.saveMs));
  const block = Math.max(...later.map((x) => x.longest));
  const extra = rounds.some((x) => x.puts !== 1);
  console.log(
    `  after the first: median drop to saved ${f(save)}, floor ${f(floor)} (400 ms + a direct PUT), ` +
      `ratio ${(save / floor).toFixed(2)} (target at most ${SAVE_RATIO}x) ` +
      `${save <= floor * SAVE_RATIO ? 'ok' : 'OVER'}; longest block ${f(block)} (target under ${TARGET_BLOCK_MS} ms) ` +
      `${block < TARGET_BLOCK_MS ? 'ok' : 'OVER'}; one save per change ${extra ? 'NO' : 'ok'}`,
  );
} catch (err) {
  await browser.contexts()[0]?.pages()[0]?.screenshot({ path: '/tmp/large-answer-bench.png' });
  throw err;
} finally {
  await browser.close();
  await page0.close();
  await services.stop();
}
