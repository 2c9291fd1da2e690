// A batch of 20 rows handed over to loomhall: from the batch dialog's submit click until loomhall
// has answered the 20th run's creation, beside the same loomhall requests (recorded from that
// round, in the same order) made from Node. Per row, medians of the rounds.
// Usage: node tools/batch_bench.mjs BIN_DIR [ROUNDS]
import { median, startBench, VIEW } from './page_bench.mjs';
import { FakeShell } from './browser.mjs';
import { signInByPassword } from './page.mjs';

const binDir = process.argv[2];
const rounds = Number(process.argv[3] || 3);
const ROWS = 20;
const FACTOR = 2;
const SLACK_MS = 50;
const TITLE = '批量计时模板';

const bench = await startBench(binDir, {});
try {
  const { services, page0, auth } = bench;
  const json = { ...auth, 'Content-Type': 'application/json' };
  const project = await fetch(services.base + '/api/projects', {
    method: 'POST',
    headers: json,
    body: JSON.stringify({ type: 'single', title: TITLE }),
  }).then((r) => r.json());
  const canvasId = project.canvases[0].id;
  const card = (id, type, x, metadata) => ({
    id,
    type,
    title: id,
    position: { x, y: 80 },
    width: 260,
    height: 180,
    metadata,
  });
  const nodes = [
    card('p', 'config', 80, { generationMode: 'image', composerContent: '{{店名}} 的红色海报', status: 'idle' }),
    card('pi', 'image', 500, { status: 'idle' }),
  ];
  const put = await fetch(`${services.base}/api/canvas/${canvasId}?title=${encodeURIComponent(TITLE)}`, {
    method: 'PUT',
    headers: json,
    body: JSON.stringify({
      id: canvasId,
      title: TITLE,
      nodes,
      connections: [{ id: 'k', fromNodeId: 'p', toNodeId: 'pi' }],
      viewport: { x: 0, y: 0, k: 1 },
    }),
  });
  if (!put.ok) throw new Error(`storing the canvas failed: ${put.status}`);

  // signed in through the page, as a user is: the platform's models come with the session
  const shell = new FakeShell(services.base);
  const ctx = await bench.browser.newContext({ viewport: VIEW });
  await shell.attach(ctx);
  const page = await ctx.newPage();
  page.on('pageerror', (err) => console.error('page error:', String(err)));
  await page.goto(page0.url + '/');
  await signInByPassword(page);
  await page.getByText(TITLE, { exact: true }).first().click();
  await page.locator(`[data-canvas-editor="${canvasId}"]`).waitFor();
  await page.getByRole('button', { name: '打开画布菜单' }).click();
  await page.getByRole('menuitem', { name: '另存为模板' }).click();
  await page.getByText('已另存为模板', { exact: false }).waitFor();
  await page.goto(page0.url + '/');

  const rows = (round) => Array.from({ length: ROWS }, (_, i) => `店${round}-${i + 1}`).join('\n');
  async function appRound(round) {
    const card = page.locator('[data-templates] [data-template-id]').first();
    await card.waitFor();
    await card.getByRole('button', { name: '批量生成' }).click();
    const dialog = page.getByRole('dialog', { name: /批量生成 · / });
    await dialog.locator('[data-batch-input]').fill(rows(round));
    const submit = dialog.getByRole('button', { name: `提交 ${ROWS} 个离线运行` });
    await submit.waitFor();
    const seen = [];
    let made = 0;
    let t0 = 0;
    const done = new Promise((resolve) => {
      const on = async (req) => {
        const url = new URL(req.url());
        if (url.origin !== new URL(services.base).origin || !t0) return;
        const headers = await req.allHeaders();
        seen.push({ method: req.method(), url: req.url(), body: req.postData(), type: headers['content-type'] });
        if (req.method() === 'POST' && url.pathname === '/api/workflow-runs' && ++made === ROWS) {
          page.off('requestfinished', on);
          resolve(performance.now());
        }
      };
      page.on('requestfinished', on);
    });
    t0 = performance.now();
    await submit.click();
    let timer;
    const end = await Promise.race([
      done,
      new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`only ${made} of ${ROWS} runs were created`)), 60000);
      }),
    ]);
    clearTimeout(timer);
    await dialog.waitFor({ state: 'detached' });
    return { ms: end - t0, requests: seen };
  }

  async function floorRound(requests) {
    const t0 = performance.now();
    for (const r of requests) {
      const res = await fetch(r.url, {
        method: r.method,
        headers: {
          Authorization: `Bearer ${shell.secrets.get('canvas.token')}`,
          ...(r.type ? { 'Content-Type': r.type } : {}),
        },
        body: r.body ?? undefined,
      });
      await res.arrayBuffer();
    }
    return { ms: performance.now() - t0 };
  }

  const warm = await appRound(-1);
  await floorRound(warm.requests);
  const runs = { app: [], floor: [] };
  for (let i = 0; i < rounds; i++) {
    const a = await appRound(i);
    runs.app.push(a);
    runs.floor.push(await floorRound(a.requests));
  }
  const perRow = (list) => median(list.map((r) => r.ms / ROWS));
  const a = perRow(runs.app);
  const f = perRow(runs.floor);
  const fmt = (n) => n.toFixed(1).padStart(7);
  const target = FACTOR * f + SLACK_MS;
  console.log(`batch hand-over of ${ROWS} rows, per row; medians of ${rounds} rounds`);
  console.log(
    `  app    ${fmt(a)} ms   rounds: ${runs.app.map((r) => r.ms.toFixed(0)).join(' ')} ms   loomhall requests: ${runs.app.map((r) => r.requests.length).join(' ')}`,
  );
  console.log(
    `  floor  ${fmt(f)} ms   rounds: ${runs.floor.map((r) => r.ms.toFixed(0)).join(' ')} ms (same requests from Node)`,
  );
  console.log(`  target ${fmt(target)} ms   (${FACTOR}x the floor + ${SLACK_MS} ms)  ${a <= target ? 'ok' : 'OVER'}`);
} finally {
  await bench.close();
}
