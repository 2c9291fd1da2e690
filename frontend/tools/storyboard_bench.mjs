// A 100-shot script (10 characters, 5 scenes) from the import dialog's "导入" click until
// loomhall has answered the PUT holding every card, beside a floor page that parses the same
// script with one regular expression, draws the cards as plain divs and PUTs the same document.
// Each round on a fresh canvas; medians of the rounds.
// Usage: node tools/storyboard_bench.mjs BIN_DIR [ROUNDS]
import { alternateRounds, median, startBench } from './page_bench.mjs';

const binDir = process.argv[2];
const rounds = Number(process.argv[3] || 5);
const SHOTS = 100;
const TARGET_MS = 1200;
const STORE_MS = 400;
const FLOOR_FACTOR = 6;

const SCRIPT = Array.from(
  { length: SHOTS },
  (_, i) =>
    `## 镜头 ${i + 1}\n- 景别: 中景\n- 内外景: 内景\n- 场景: 场景${i % 5}\n` +
    `- 角色: 角色${i % 10}、角色${(i + 3) % 10}\n- 画面: 第 ${i + 1} 镜的画面\n- 台词: 「第 ${i + 1} 句」\n`,
).join('\n');

const FLOOR_JS = `
const put = (id, doc) => fetch(base + '/api/canvas/' + id + '?title=' + encodeURIComponent(doc.title), {
  method: 'PUT',
  headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' },
  body: JSON.stringify(doc),
});
window.__run = async (id, script) => {
  const t0 = performance.now();
  const re = /^## 镜头 (\\d+)\\n- 景别: (.*)\\n- 内外景: (.*)\\n- 场景: (.*)\\n- 角色: (.*)\\n- 画面: (.*)\\n- 台词: (.*)$/gm;
  const nodes = [];
  const connections = [];
  const cards = new Map();
  const card = (type, name, y, field) => {
    if (!cards.has(name)) {
      const n = { id: type + cards.size, type, title: name, position: { x: 280 * cards.size, y }, width: 240, height: 140, metadata: { [field]: name } };
      cards.set(name, n);
      nodes.push(n);
    }
    return cards.get(name);
  };
  let i = 0;
  for (const m of script.matchAll(re)) {
    const shot = { id: 'shot' + i, type: 'shot', title: '镜头', position: { x: 320 * i, y: 470 }, width: 200, height: 220,
      metadata: { shotNumber: Number(m[1]), shotType: m[2], shotScene: m[3], shotDialogue: m[6] + ' ' + m[7], content: m[6], prompt: m[6] } };
    nodes.push(shot);
    for (const name of m[5].split('、')) connections.push({ id: 'c' + connections.length, fromNodeId: card('character', name, -80, 'characterName').id, toNodeId: shot.id });
    connections.push({ id: 'c' + connections.length, fromNodeId: card('scene', m[4], 140, 'sceneName').id, toNodeId: shot.id });
    i++;
  }
  const layer = document.getElementById('layer');
  layer.replaceChildren(...nodes.map((n) => {
    const d = document.createElement('div');
    d.className = 'n';
    d.style.transform = 'translate(' + n.position.x + 'px,' + n.position.y + 'px)';
    d.textContent = n.title;
    return d;
  }));
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const res = await put(id, { id, title: '底线分镜', nodes, connections, viewport: { x: 0, y: 0, k: 0.5 } });
  if (!res.ok) throw new Error('PUT ' + res.status);
  return { ms: performance.now() - t0, bytes: JSON.stringify({ nodes, connections }).length };
};
window.__ready = true;
`;

const bench = await startBench(binDir, {
  '/floor-storyboard': {
    css: '.n{position:absolute;width:200px;height:120px;border:1px solid #999;border-radius:8px}',
    body: '<div id="layer" style="position:absolute;transform:scale(0.2);transform-origin:0 0"></div>',
    js: FLOOR_JS,
  },
});
try {
  const { services, page0, auth } = bench;
  const json = { ...auth, 'Content-Type': 'application/json' };
  // A canvas holding one shot card, so the editor offers the import.
  const newCanvas = async (title) => {
    const project = await fetch(services.base + '/api/projects', {
      method: 'POST',
      headers: json,
      body: JSON.stringify({ type: 'single', title }),
    }).then((r) => r.json());
    const id = project.canvases[0].id;
    const shot = {
      id: 'first',
      type: 'shot',
      title: '镜头',
      position: { x: -400, y: 360 },
      width: 200,
      height: 220,
      metadata: { shotNumber: 1 },
    };
    const res = await fetch(`${services.base}/api/canvas/${id}?title=${encodeURIComponent(title)}`, {
      method: 'PUT',
      headers: json,
      body: JSON.stringify({ id, title, nodes: [shot], connections: [], viewport: { x: 600, y: 200, k: 0.5 } }),
    });
    if (!res.ok) throw new Error(`storing the canvas failed: ${res.status}`);
    return id;
  };

  const app = await (await bench.context('')).newPage();
  async function appRound(i) {
    const title = `分镜计时 ${i}`;
    const id = await newCanvas(title);
    await app.goto(page0.url + '/');
    await app.getByText(title, { exact: true }).first().click();
    await app.locator(`[data-canvas-editor="${id}"]`).waitFor();
    await app.getByRole('button', { name: '导入分镜', exact: true }).click();
    const dialog = app.getByRole('dialog', { name: '导入分镜剧本' });
    await dialog.getByRole('textbox').fill(SCRIPT);
    const saved = new Promise((resolve) => {
      const on = (req) => {
        const path = new URL(req.url()).pathname;
        if (req.method() !== 'PUT' || path !== `/api/canvas/${id}`) return;
        const doc = JSON.parse(req.postData() || '{}');
        if ((doc.nodes ?? []).filter((n) => n.type === 'shot').length < SHOTS) return;
        app.off('requestfinished', on);
        resolve({ at: performance.now(), bytes: req.postData().length });
      };
      app.on('requestfinished', on);
    });
    const button = dialog.getByRole('button', { name: '导入', exact: true });
    await button.waitFor();
    const t0 = performance.now();
    await button.click();
    const done = await saved;
    return { ms: done.at - t0, bytes: done.bytes };
  }

  const floor = await (await bench.context('')).newPage();
  await floor.goto(`${page0.url}/floor-storyboard.html`);
  await floor.waitForFunction(() => window.__ready === true);
  async function floorRound(i) {
    const id = await newCanvas(`底线分镜 ${i}`);
    return floor.evaluate(([c, s]) => window.__run(c, s), [id, SCRIPT]);
  }

  const runs = await alternateRounds(rounds, floorRound, appRound);
  const a = median(runs.app.map((r) => r.ms));
  const f = median(runs.floor.map((r) => r.ms));
  const fmt = (n) => n.toFixed(0).padStart(6);
  console.log(`storyboard import of ${SHOTS} shots, 10 characters, 5 scenes; medians of ${rounds} rounds`);
  console.log(
    `  app    ${fmt(a)} ms   runs: ${runs.app.map((r) => r.ms.toFixed(0)).join(' ')}   PUT ${runs.app[0].bytes} bytes`,
  );
  console.log(
    `  floor  ${fmt(f)} ms   runs: ${runs.floor.map((r) => r.ms.toFixed(0)).join(' ')}   document ${runs.floor[0].bytes} bytes`,
  );
  const over = (a - STORE_MS) / f;
  console.log(`  time   ${fmt(a)} ms   (target under ${TARGET_MS} ms)  ${a < TARGET_MS ? 'ok' : 'OVER'}`);
  console.log(
    `  ratio  ${over.toFixed(2)}   ((app - ${STORE_MS} ms store delay) / floor, target at most ${FLOOR_FACTOR}x)  ${over <= FLOOR_FACTOR ? 'ok' : 'OVER'}`,
  );
} finally {
  await bench.close();
}
