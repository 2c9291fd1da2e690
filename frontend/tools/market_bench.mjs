// The home page with 500 official and 48 community templates: from "返回主页" on another page to
// 40 market cards, then the market scrolled by the wheel. Beside it a floor page that fetches
// the same two lists and draws them as plain cards.
// Usage: node tools/market_bench.mjs BIN_DIR [ROUNDS]
import { clickAndTime, report, scrollFrames, startBench, watchScript } from './page_bench.mjs';

const binDir = process.argv[2];
const rounds = Number(process.argv[3] || 5);
const OFFICIAL = 500;
const COMMUNITY = 48;
const CATEGORIES = ['电商', '短视频', '海报', '分镜', '角色设计', '其他'];
const OUTPUTS = ['图片', '视频', '全套', '文案'];
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64',
);

const FLOOR = {
  css: `html,body{margin:0;height:100%;font:14px sans-serif}#top{height:72px}#s{position:absolute;top:72px;bottom:0;left:0;right:0;overflow:auto}
#g{max-width:1216px;margin:0 auto;display:grid;grid-template-columns:repeat(auto-fill,minmax(220px,1fr));gap:16px}
.c{border:1px solid #ddd;border-radius:14px;overflow:hidden;background:#fff}.v{aspect-ratio:4/3;background:#eee;overflow:hidden}
.v img{width:100%;height:100%;object-fit:cover;display:block}.b{padding:10px 12px;display:flex;flex-direction:column;gap:4px}`,
  body: `<div id="top"><button id="home">返回主页</button></div><div id="s"><div id="g"></div></div>`,
  js: `
const grid = document.getElementById('g');
const card = (image, name, text, meta) => {
  const c = document.createElement('div');
  c.className = 'c market-card';
  const v = document.createElement('div');
  v.className = 'v';
  if (image) {
    const img = document.createElement('img');
    img.loading = 'lazy';
    img.src = image;
    v.append(img);
  }
  const b = document.createElement('div');
  b.className = 'b';
  for (const t of [name, text, meta]) {
    const s = document.createElement('span');
    s.textContent = t;
    b.append(s);
  }
  c.append(v, b);
  return c;
};
document.getElementById('home').onclick = async () => {
  const [community, official] = await Promise.all([
    get('/api/market/templates?size=48'),
    get('/api/market/official-templates'),
  ]);
  const items = community.data || community.items || [];
  grid.replaceChildren(
    ...items.map((i) => card(i.icon, i.name, i.description, i.category)),
    ...official.data.filter((t) => t.image).map((t) => card(t.image, t.title, t.summary || t.prompt, t.category)),
  );
};
`,
};

const bench = await startBench(binDir, { '/floor-market': FLOOR });
try {
  const { services } = bench;
  const standin = (path, body) =>
    fetch(services.homeUrl + path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    }).then((r) => r.json());
  const probe = await standin('/_seed/market/items', { identifier: 'bench-probe', name: 'probe', status: 0 });
  const filesBase = probe.data.files_base;
  await fetch(`${filesBase}/objects/bench/cover.png`, {
    method: 'PUT',
    headers: { 'Content-Type': 'image/png' },
    body: PNG,
  });
  const image = (i) => `${filesBase}/objects/bench/cover.png?${i}`;
  await standin('/_seed/market/official', {
    templates: Array.from({ length: OFFICIAL }, (_, i) => ({
      id: i + 1,
      template_key: `bench-${i}`,
      title: `官方模板 ${i}`,
      category: CATEGORIES[i % CATEGORIES.length],
      scene: '门店',
      output: OUTPUTS[i % OUTPUTS.length],
      prompt: `为【街角咖啡】做第 ${i} 张海报,竖版 3:4`,
      brief: '',
      summary: `第 ${i} 个官方模板的说明`,
      image: image(i),
      video: '',
      ratio: 0.75,
    })),
  });
  for (let i = 0; i < COMMUNITY; i++) {
    await standin('/_seed/market/items', {
      identifier: `community-${i}`,
      name: `社区模板 ${i}`,
      description: `第 ${i} 个社区模板`,
      category: CATEGORIES[i % CATEGORIES.length],
      icon: image(OFFICIAL + i),
      installs: i,
    });
  }

  async function once(kind) {
    const ctx = await bench.context(watchScript('.market-card', 40));
    const page = await ctx.newPage();
    let paintMs;
    if (kind === 'floor') {
      await page.goto(`${page0url()}/floor-market.html`);
      await page.locator('#home').waitFor();
      paintMs = await clickAndTime(page, page.locator('#home'));
    } else {
      await page.goto(page0url() + '/');
      await page.locator('.market-card').nth(39).waitFor({ timeout: 60000 });
      await page.getByRole('button', { name: '快捷菜单' }).click();
      await page.getByRole('menuitem', { name: '执行看板' }).click();
      await page.locator('[data-page="runs"]').waitFor();
      paintMs = await clickAndTime(page, page.getByRole('link', { name: '返回主页' }));
      await page.locator('.market-card').first().scrollIntoViewIfNeeded();
    }
    const frames = await scrollFrames(page);
    await ctx.close();
    return { paintMs, frames };
  }
  const page0url = () => bench.page0.url;

  await once('floor');
  await once('app');
  const runs = { app: [], floor: [] };
  for (let i = 0; i < rounds; i++) {
    runs.floor.push(await once('floor'));
    runs.app.push(await once('app'));
  }
  report(
    `home page with ${OFFICIAL} official and ${COMMUNITY} community templates, ${rounds} alternating rounds`,
    runs,
    {
      paintLabel: '"返回主页" until 40 market cards are drawn',
      paintRatio: 3,
      p95Ratio: 1.5,
    },
  );
} finally {
  await bench.close();
}
