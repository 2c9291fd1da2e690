// The asset library with 5,000 assets (4,000 images, 1,000 texts): from the click on the home
// page's tile to the first page of cards, then a page of 100 cards scrolled by the wheel. Beside
// it a floor page that fetches the same list and draws the same pages as plain cards.
// Usage: node tools/assets_bench.mjs BIN_DIR [ROUNDS]
import { clickAndTime, report, scrollFrames, startBench, watchScript } from './page_bench.mjs';

const binDir = process.argv[2];
const rounds = Number(process.argv[3] || 5);
const IMAGES = 4000;
const TEXTS = 1000;
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64',
);

const FLOOR = {
  css: `html,body{margin:0;height:100%;font:14px sans-serif}#top{height:72px}#s{position:absolute;top:72px;bottom:0;left:0;right:0;overflow:auto}
#g{max-width:1216px;margin:0 auto;display:grid;grid-template-columns:repeat(auto-fill,minmax(230px,1fr));gap:14px}
.c{border:1px solid #ddd;border-radius:14px;overflow:hidden;background:#fff}.v{aspect-ratio:4/3;background:#eee;overflow:hidden}
.v img{width:100%;height:100%;object-fit:cover;display:block}.b{padding:10px 12px;display:flex;flex-direction:column;gap:4px}`,
  body: `<div id="top"><button id="tile">公共素材库</button></div><div id="s"><div id="g"></div></div>`,
  js: `
let assets = [];
const grid = document.getElementById('g');
const card = (f) => {
  const c = document.createElement('div');
  c.className = 'c';
  c.dataset.assetId = f.id;
  const v = document.createElement('div');
  v.className = 'v';
  if (f.mime.startsWith('image/')) {
    const img = document.createElement('img');
    img.loading = 'lazy';
    img.src = base + '/api/files/' + f.id + '/raw';
    v.append(img);
  }
  const b = document.createElement('div');
  b.className = 'b';
  for (const t of [f.title || f.name, f.source || '未标注来源', f.mime, '无标签']) {
    const s = document.createElement('span');
    s.textContent = t;
    b.append(s);
  }
  c.append(v, b);
  return c;
};
window.__showPage = (n) => grid.replaceChildren(...assets.slice(0, n).map(card));
document.getElementById('tile').onclick = async () => {
  const list = await get('/api/files');
  assets = list.filter((f) => /^(image|video|text)\\//.test(f.mime) || /\\.(md|markdown|txt)$/i.test(f.name));
  window.__showPage(10);
};
`,
};

const bench = await startBench(binDir, { '/floor-assets': FLOOR });
try {
  const { services, page0, auth } = bench;
  // The library, uploaded a few files at a time; every file has bytes of its own.
  const upload = async (i) => {
    const form = new FormData();
    const image = i < IMAGES;
    const bytes = image
      ? Buffer.concat([PNG, Buffer.from(`#${i}`)])
      : Buffer.from(`# 文本 ${i}\n一段说明文字,用来检索。`);
    form.append(
      'file',
      new Blob([bytes], { type: image ? 'image/png' : 'text/markdown' }),
      image ? `图${i}.png` : `文本${i}.md`,
    );
    const res = await fetch(services.base + '/api/files', { method: 'POST', headers: auth, body: form });
    if (!res.ok) throw new Error(`upload ${i}: ${res.status}`);
  };
  let next = 0;
  await Promise.all(
    Array.from({ length: 8 }, async () => {
      while (next < IMAGES + TEXTS) await upload(next++);
    }),
  );

  // Requests the page has open, so a measurement starts on a settled page.
  async function settled(page, open) {
    const end = Date.now() + 120000;
    let quietSince = Date.now();
    while (Date.now() < end) {
      if (open.size) quietSince = Date.now();
      else if (Date.now() - quietSince > 500) return;
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  async function once(kind) {
    const ctx = await bench.context(watchScript('[data-asset-id]', 10));
    const page = await ctx.newPage();
    const open = new Set();
    page.on('request', (r) => open.add(r));
    page.on('requestfinished', (r) => open.delete(r));
    page.on('requestfailed', (r) => open.delete(r));
    let paintMs;
    if (kind === 'floor') {
      await page.goto(`${page0.url}/floor-assets.html`);
      await page.locator('#tile').waitFor();
      paintMs = await clickAndTime(page, page.locator('#tile'));
      await page.evaluate(() => window.__showPage(100));
    } else {
      await page.goto(page0.url + '/');
      await page.locator('.home-tiles').getByText('公共素材库').waitFor();
      await settled(page, open);
      paintMs = await clickAndTime(page, page.locator('.home-tiles').getByText('公共素材库'));
      await settled(page, open);
      await page.locator('.ant-pagination-options .ant-select').click();
      await page.locator('.ant-select-item-option').filter({ hasText: '100 条/页' }).click();
    }
    await page.waitForFunction(() => document.querySelectorAll('[data-asset-id]').length >= 100);
    await settled(page, open);
    const frames = await scrollFrames(page);
    await ctx.close();
    return { paintMs, frames };
  }

  await once('floor');
  await once('app');
  const runs = { app: [], floor: [] };
  for (let i = 0; i < rounds; i++) {
    runs.floor.push(await once('floor'));
    runs.app.push(await once('app'));
  }
  report(
    `asset library of ${IMAGES + TEXTS} assets (${IMAGES} images, ${TEXTS} texts), ${rounds} alternating rounds`,
    runs,
    {
      paintLabel: 'tile click until the first page of 10 cards is drawn',
      paintRatio: 3,
      p95Ratio: 1.25,
    },
  );
} finally {
  await bench.close();
}
