// The image tools and the document import on heavy input, beside floor pages doing only the
// necessary work in plain script:
// - crop of a 4096 x 4096 picture, from "确认裁剪" until the cut is stored; the floor fetches
//   the picture, decodes it with createImageBitmap, draws the area, encodes with convertToBlob
//   and posts it to /api/files;
// - 2 x 2 split of the same picture, from "生成子节点" until the four pieces are stored; the floor
//   does the same for each piece;
// - a 5 MB docx (800,000 characters and a 4.7 MB picture) from the resource picker's "确认添加"
//   until its text node is drawn; the floor fetches it and runs mammoth's extractRawText.
// Medians of alternating rounds, printed beside the 1.5x target.
// Usage: node tools/media_bench.mjs BIN_DIR [ROUNDS]
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { docx, png } from './fixtures.mjs';
import { median, startBench, watchScript } from './page_bench.mjs';

const binDir = process.argv[2];
const rounds = Number(process.argv[3] || 5);
const TARGET = 1.5;
const SIDE = 4096;
const CROP = { x: 0.12, y: 0.12, width: 0.76, height: 0.76 };
const DOC_CHARS = 800_000;
const DOC_PICTURE = 4.7 * 1024 * 1024;

// A photo-like picture: smooth gradients with a little noise, so it neither compresses to
// nothing nor is pure noise. Each seed gives other pixels: the page skips storing a picture it
// stored before, so every round cuts a picture of its own.
function picture(side, seed) {
  const raw = Buffer.alloc(side * (1 + side * 3));
  for (let y = 0; y < side; y++) {
    const row = y * (1 + side * 3);
    for (let x = 0; x < side; x++) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      const n = (seed >>> 28) - 8;
      const i = row + 1 + x * 3;
      raw[i] = Math.max(0, Math.min(255, ((x * 255) / side + n) | 0));
      raw[i + 1] = Math.max(0, Math.min(255, ((y * 255) / side + n) | 0));
      raw[i + 2] = Math.max(0, Math.min(255, (((x + y) * 127) / side + n) | 0));
    }
  }
  return Buffer.from(png(side, side, raw, { level: 6 }));
}

// Paragraphs of varied text adding up to `chars` characters, and an incompressible picture.
function bigDocx(chars, pictureBytes) {
  const words = ['画布', '节点', '生成', '图片', '视频', '配置', '模型', '素材', '分镜', '角色', 'story', 'scene'];
  const paras = [];
  let total = 0;
  for (let i = 0; total < chars; i++) {
    let p = `第${i}段:`;
    while (p.length < 200) p += words[(i * 7 + p.length) % words.length];
    p = p.slice(0, Math.min(200, chars - total));
    total += p.length;
    paras.push(p);
  }
  const pic = Buffer.alloc(pictureBytes);
  let seed = 11;
  for (let i = 0; i < pic.length; i++) {
    seed = (seed * 1664525 + 1013904223) >>> 0;
    pic[i] = seed >>> 24;
  }
  const doc = docx(paras, { picture: pic });
  return { bytes: Buffer.from(doc), chars: total };
}

// The floor page: window.__crop(fileId, boxes) and window.__doc(fileId), each giving its time.
const FLOOR_JS = `
const auth = { Authorization: 'Bearer ' + token };
const raw = (id) => fetch(base + '/api/files/' + id + '/raw', { headers: auth });
window.__crop = async (id, boxes) => {
  const t0 = performance.now();
  const bmp = await createImageBitmap(await (await raw(id)).blob());
  for (const b of boxes) {
    const c = new OffscreenCanvas(b.w, b.h);
    c.getContext('2d').drawImage(bmp, b.x, b.y, b.w, b.h, 0, 0, b.w, b.h);
    const png = await c.convertToBlob({ type: 'image/png' });
    const form = new FormData();
    form.append('file', new File([png], 'piece.png', { type: 'image/png' }));
    const res = await fetch(base + '/api/files', { method: 'POST', headers: auth, body: form });
    if (!res.ok) throw new Error('store ' + res.status);
  }
  bmp.close();
  return performance.now() - t0;
};
window.__doc = async (id) => {
  const t0 = performance.now();
  const buf = await (await raw(id)).arrayBuffer();
  const out = await window.mammoth.extractRawText({ arrayBuffer: buf });
  return { ms: performance.now() - t0, chars: out.value.length };
};
await import('/floor-media-mammoth.js');
window.__ready = true;
`;

const require = createRequire(import.meta.url);
const mammothJs = readFileSync(require.resolve('mammoth/mammoth.browser.min.js'), 'utf8');

const doc = bigDocx(DOC_CHARS, DOC_PICTURE);

const bench = await startBench(
  binDir,
  { '/floor-media': { css: '', body: '', js: FLOOR_JS } },
  { '/floor-media-mammoth.js': { type: 'text/javascript', body: mammothJs } },
);
const { services, page0, auth } = bench;
const loom = (path, init = {}) =>
  fetch(services.base + path, { ...init, headers: { ...auth, ...(init.headers ?? {}) } }).then(async (r) => {
    if (!r.ok) throw new Error(`${path}: ${r.status} ${await r.text()}`);
    return r.json();
  });
const store = async (name, bytes, type) => {
  const form = new FormData();
  form.append('file', new Blob([bytes], { type }), name);
  return loom('/api/files', { method: 'POST', body: form });
};

// one stored picture per round, shared by that round's app and floor
const pictures = [];
async function pictureFor(round) {
  if (!pictures[round]) {
    const png = picture(SIDE, round * 7919 + 7);
    if (round === 0)
      console.log(`picture ${(png.length / 1e6).toFixed(1)} MB, docx ${(doc.bytes.length / 1e6).toFixed(1)} MB`);
    pictures[round] = await store(`大图-${round}.png`, png, 'image/png');
  }
  return pictures[round];
}
const docFile = await store('大文档.docx', doc.bytes, '');
const project = await loom('/api/projects', {
  method: 'POST',
  headers: { 'Content-Type': 'application/json' },
  body: JSON.stringify({ type: 'single', title: '图片工具计时' }),
});
const canvasId = project.canvases[0].id;
const TITLE = '图片工具计时';
const source = (pic) => ({
  id: 'big',
  type: 'image',
  title: '大图',
  position: { x: 0, y: 0 },
  width: 400,
  height: 400,
  metadata: {
    content: `${services.base}/api/files/${pic.id}/raw`,
    storageKey: `file:${pic.id}`,
    status: 'success',
    naturalWidth: SIDE,
    naturalHeight: SIDE,
    mimeType: 'image/png',
  },
});
// each round starts from the picture alone, or from an empty canvas for the document
const reset = (nodes) =>
  loom(`/api/canvas/${canvasId}?force=1&title=${encodeURIComponent(TITLE)}`, {
    method: 'PUT',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({
      id: canvasId,
      title: TITLE,
      nodes,
      connections: [],
      viewport: { x: 440, y: 200, k: 1 },
    }),
  });

const cropBoxes = () => {
  const x = Math.floor(CROP.x * SIDE);
  const w = Math.ceil(CROP.width * SIDE);
  return [{ x, y: x, w, h: w }];
};
const splitBoxes = () => {
  const h = SIDE / 2;
  return [0, 1].flatMap((r) => [0, 1].map((c) => ({ x: c * h, y: r * h, w: h, h })));
};

async function openCanvas(watch) {
  const ctx = await bench.context(watch);
  const page = await ctx.newPage();
  await page.goto(page0.url + '/');
  await page.getByText(TITLE, { exact: true }).first().click();
  await page.locator(`[data-canvas-editor="${canvasId}"]`).waitFor({ timeout: 60000 });
  return { ctx, page };
}

// The time from the confirm click until the last of `stores` POSTs to /api/files has answered.
async function appTool(pic, tool, dialogName, confirm, ready, stores) {
  await reset([source(pic)]);
  const { ctx, page } = await openCanvas('');
  await page.locator('[data-node-id="big"] img').waitFor();
  await page.locator('[data-node-id="big"]').click({ position: { x: 40, y: 40 } });
  await page.locator('[data-node-toolbar="big"]').getByRole('button', { name: tool }).click();
  const dialog = page.getByRole('dialog', { name: dialogName });
  await ready(dialog);
  const stored = [];
  const all = new Promise((resolve) =>
    page.on('response', (r) => {
      if (r.request().method() === 'POST' && new URL(r.url()).pathname === '/api/files') {
        stored.push(r);
        if (stored.length === stores) resolve();
      }
    }),
  );
  const t0 = Date.now();
  await dialog.getByRole('button', { name: confirm }).click();
  await all;
  const ms = Date.now() - t0;
  await ctx.close();
  return ms;
}

async function floorCrop(pic, boxes) {
  const ctx = await bench.context('');
  const page = await ctx.newPage();
  await page.goto(page0.url + '/floor-media.html');
  await page.waitForFunction(() => window.__ready === true, null, { timeout: 60000 });
  const ms = await page.evaluate(([id, b]) => window.__crop(id, b), [pic.id, boxes]);
  await ctx.close();
  return ms;
}

async function appDoc() {
  await reset([]);
  const { ctx, page } = await openCanvas(watchScript('[data-node-type="text"]', 1, { painted: true }));
  await page.locator('[data-tool="tool-resource"]').click();
  const dialog = page.getByRole('dialog', { name: '从资源中选择' });
  await dialog.locator('[data-file-id]', { hasText: '大文档.docx' }).click();
  // a node left from an earlier round would stop the clock at once
  if (await page.locator('[data-node-type="text"]').count()) throw new Error('the canvas was not empty');
  // The clock starts at the press itself: the driver's click first waits for the page to be
  // idle and the button stable, and the picker may still be decoding its large thumbnails.
  await page.evaluate(() => {
    document.addEventListener(
      'pointerdown',
      () => {
        window.__clickAt ??= performance.now();
      },
      true,
    );
  });
  await dialog.getByRole('button', { name: '确认添加' }).click();
  await page.waitForFunction(() => window.__drawnAt !== null, null, { timeout: 120000 });
  const ms = await page.evaluate(() => window.__drawnAt - window.__clickAt);
  await ctx.close();
  return ms;
}

async function floorDoc() {
  const ctx = await bench.context('');
  const page = await ctx.newPage();
  await page.goto(page0.url + '/floor-media.html');
  await page.waitForFunction(() => window.__ready === true, null, { timeout: 60000 });
  const out = await page.evaluate((id) => window.__doc(id), docFile.id);
  await ctx.close();
  if (out.chars < doc.chars) throw new Error(`the floor read ${out.chars} of ${doc.chars} characters`);
  return out.ms;
}

const CASES = [
  {
    label: `crop of ${SIDE}², "确认裁剪" until stored`,
    app: (pic) =>
      appTool(
        pic,
        '裁剪并生成新节点',
        '裁剪图片',
        '确认裁剪',
        (d) => d.locator('[data-crop-size]').getByText('3113 x 3113').waitFor({ timeout: 60000 }),
        1,
      ),
    floor: (pic) => floorCrop(pic, cropBoxes()),
  },
  {
    label: `2 x 2 split of ${SIDE}², "生成子节点" until the four are stored`,
    app: (pic) =>
      appTool(
        pic,
        '按行列切分图片',
        '切分图片',
        '生成子节点',
        (d) => d.locator('[data-split-count]').getByText('4 个').waitFor({ timeout: 60000 }),
        4,
      ),
    floor: (pic) => floorCrop(pic, splitBoxes()),
  },
  {
    label: `docx of ${(doc.bytes.length / 1e6).toFixed(1)} MB, "确认添加" until its node is drawn`,
    app: appDoc,
    floor: floorDoc,
  },
];

const fmt = (n) => n.toFixed(0).padStart(7);
try {
  console.log(`\n${rounds} alternating rounds after a warm-up pair; medians (ms)`);
  for (const c of CASES) {
    await c.floor(await pictureFor(0));
    await c.app(await pictureFor(0));
    const runs = { app: [], floor: [] };
    for (let i = 1; i <= rounds; i++) {
      const pic = await pictureFor(i);
      runs.floor.push(await c.floor(pic));
      runs.app.push(await c.app(pic));
    }
    const a = median(runs.app);
    const f = median(runs.floor);
    const ratio = a / f;
    console.log(c.label);
    console.log(`  app    ${fmt(a)} ms   runs: ${runs.app.map((x) => x.toFixed(0)).join(' ')}`);
    console.log(`  floor  ${fmt(f)} ms   runs: ${runs.floor.map((x) => x.toFixed(0)).join(' ')}`);
    console.log(`  ratio  ${ratio.toFixed(2)}   (target at most ${TARGET}x)  ${ratio <= TARGET ? 'ok' : 'OVER'}`);
  }
} finally {
  await bench.close();
}
