// The canvas editor in headless Chromium against loomhall and the stand-in: opening, autosave,
// undo and redo, the view, clearing and the wipe guard.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { PASSWORD, PHONE, openPage, shots, signInByPassword, servicesForSuite } from '../tools/page.mjs';

const env = servicesForSuite();

// loomhall's own API as the demo user. loomhall keeps one sign-in, so once the page has signed
// in the calls use the page's token.
async function api() {
  const signIn = await fetch(env.services.base + '/api/auth/login/password', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ phone: PHONE, password: PASSWORD }),
  }).then((r) => r.json());
  let token = () => signIn.token;
  const call = async (method, path, body) => {
    const res = await fetch(env.services.base + path, {
      method,
      headers: { Authorization: `Bearer ${token()}`, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    return { status: res.status, body: text ? JSON.parse(text) : null };
  };
  return {
    call,
    useTokenOf: (shell) => (token = () => shell.secrets.get('canvas.token')),
    async project(title, doc) {
      const { status, body } = await call('POST', '/api/projects', { type: 'single', title });
      assert.equal(status, 201, JSON.stringify(body));
      const id = body.canvases[0].id;
      if (doc)
        assert.equal(
          (await call('PUT', `/api/canvas/${id}?title=${encodeURIComponent(title)}`, { id, title, ...doc })).status,
          200,
        );
      return id;
    },
    doc: async (id) => (await call('GET', `/api/canvas/${id}`)).body,
    versions: async (id) => (await call('GET', `/api/canvas/${id}/versions`)).body,
  };
}

const frame = (id, x, y, extra = {}) => ({
  id,
  type: 'text',
  title: `节点 ${id}`,
  position: { x, y },
  width: 200,
  height: 120,
  metadata: { content: '', status: 'idle' },
  ...extra,
});
// five to a row, so twenty fit the first view
const grid = (n, prefix = 'n') =>
  Array.from({ length: n }, (_, i) => frame(`${prefix}${i}`, (i % 5) * 240, Math.floor(i / 5) * 160));

// Saves the page sends, with their query and body.
function watchSaves(page) {
  const saves = [];
  page.on('request', (req) => {
    const url = new URL(req.url());
    if (req.method() !== 'PUT' || !url.pathname.startsWith('/api/canvas/')) return;
    saves.push({
      at: Date.now(),
      id: url.pathname.split('/').pop(),
      force: url.searchParams.get('force'),
      body: JSON.parse(req.postData() || 'null'),
    });
  });
  return saves;
}

// Stores the canvas, signs in, then opens the canvas from its project card on the home page.
async function openCanvas(title, prepare, { sidePanel = false } = {}) {
  const loomhall = await api();
  const id = await prepare(loomhall);
  const opened = await openPage(env, { sidePanel });
  const { page, shell } = opened;
  const saves = watchSaves(page);
  await signInByPassword(page);
  await page.getByText(title, { exact: true }).first().click();
  await page.locator(`[data-canvas-editor="${id}"]`).waitFor();
  loomhall.useTokenOf(shell);
  return { ...opened, loomhall, id, saves };
}

const layerTransform = (page) =>
  page.locator('[data-canvas-layer]').evaluate((el) => {
    const m = /translate\(([-\d.e]+)px, ([-\d.e]+)px\) scale\(([-\d.e]+)\)/.exec(el.style.transform);
    return { x: Number(m[1]), y: Number(m[2]), k: Number(m[3]) };
  });

const until = async (what, fn, ms = 8000) => {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
};
const settle = (ms) => new Promise((r) => setTimeout(r, ms));

async function openAppearance(page) {
  await page.getByRole('button', { name: '画布外观' }).click();
  return page.getByRole('dialog', { name: '画布外观' });
}

describe('canvas editor in headless Chromium', () => {
  test('a "lines" canvas opens as dots, draws its nodes and writes no version until an edit', async () => {
    const title = '线条画布';
    const { page, loomhall, id, saves, check, context } = await openCanvas(title, (l) =>
      l.project(title, {
        nodes: grid(3),
        connections: [{ id: 'c1', fromNodeId: 'n0', toNodeId: 'n1' }],
        backgroundMode: 'lines',
      }),
    );
    await until('three frames', async () => (await page.locator('[data-node-id]').count()) === 3);
    assert.equal(await page.locator('[data-background]').getAttribute('data-background'), 'dots');
    assert.match(await page.locator('[data-node-id="n1"]').textContent(), /文本节点/);
    assert.equal(await page.locator('path[data-connection-id="c1"]').count(), 1);
    await page.screenshot({ path: join(shots, 'canvas-opened.png') });
    await settle(1500);
    assert.equal(saves.length, 0, 'opening sends no save');
    assert.equal((await loomhall.versions(id)).length, 1);

    const menu = await openAppearance(page);
    await menu.getByRole('switch', { name: '图片信息' }).click();
    await until('the save', () => saves.length === 1);
    await until('a second version', async () => (await loomhall.versions(id)).length === 2);
    const doc = await loomhall.doc(id);
    assert.equal(doc.showImageInfo, true);
    assert.equal(doc.backgroundMode, 'dots');
    await check();
    await context.close();
  });

  test('three appearance changes within 150 ms give one save and one undo step; undo and redo keep the view', async () => {
    const title = '外观画布';
    const { page, loomhall, id, saves, check, context } = await openCanvas(title, (l) =>
      l.project(title, { nodes: grid(4), viewport: { x: 0, y: 0, k: 1 } }),
    );
    await page.locator('[data-node-id]').first().waitFor();
    const menu = await openAppearance(page);
    const before = await layerTransform(page);
    await menu.evaluate((el) => {
      const option = (text) => [...el.querySelectorAll('.ant-segmented-item')].find((o) => o.textContent === text);
      option('线').click();
      option('空白').click();
      el.querySelector('[role="switch"]').click();
    });
    await until('the save', () => saves.length >= 1);
    await page.screenshot({ path: join(shots, 'canvas-appearance.png') });
    await settle(900);
    assert.equal(saves.length, 1, 'one save for the burst');
    assert.equal(saves[0].body.backgroundMode, 'blank');
    assert.equal(saves[0].body.showImageInfo, true);

    const undo = page.getByRole('button', { name: '撤销' });
    const redo = page.getByRole('button', { name: '重做' });
    assert.equal(await redo.isDisabled(), true);
    await undo.click();
    assert.equal(await undo.isDisabled(), true, 'the burst was one step');
    await until('the undo saved', () => saves.length === 2);
    assert.equal(saves[1].body.backgroundMode, 'dots');
    assert.equal(saves[1].body.showImageInfo, false);
    assert.equal(await page.locator('[data-background]').getAttribute('data-background'), 'dots');

    await redo.click();
    await until('the redo saved', () => saves.length === 3);
    assert.equal(saves[2].body.backgroundMode, 'blank');
    assert.equal(saves[2].body.showImageInfo, true);
    assert.deepEqual(await layerTransform(page), before, 'undo and redo leave the view alone');
    for (const s of saves) assert.deepEqual(s.body.viewport, { x: 0, y: 0, k: 1 });
    assert.equal((await loomhall.doc(id)).backgroundMode, 'blank');
    await check();
    await context.close();
  });

  test('a wheel step keeps the world point under the pointer at k/1.1 and saves the view after 500 ms; a middle drag pans', async () => {
    const title = '视图画布';
    const { page, loomhall, id, saves, check, context } = await openCanvas(title, (l) =>
      l.project(title, { nodes: grid(6) }),
    );
    await page.locator('[data-node-id]').first().waitFor();
    const surface = await page.locator('[data-canvas-surface]').boundingBox();
    const p = { x: surface.x + 640, y: surface.y + 300 };
    const v0 = await layerTransform(page);
    const world = { x: (p.x - surface.x - v0.x) / v0.k, y: (p.y - surface.y - v0.y) / v0.k };
    await page.mouse.move(p.x, p.y);
    const wheelAt = Date.now();
    await page.mouse.wheel(0, 100);
    const v1 = await until('the zoom', async () => {
      const v = await layerTransform(page);
      return v.k !== v0.k && v;
    });
    // the style holds six significant digits; the saved view holds the exact numbers
    assert.ok(Math.abs(v1.k - v0.k / 1.1) < 1e-6, `k ${v1.k}`);
    assert.ok(Math.abs(surface.x + v1.x + world.x * v1.k - p.x) < 0.01);
    assert.ok(Math.abs(surface.y + v1.y + world.y * v1.k - p.y) < 0.01);
    const saved = await until('the view saved', () => saves.find((s) => s.body.viewport?.k !== 1));
    assert.ok(saved.at - wheelAt >= 500, 'the view waits 500 ms');
    const sv = saved.body.viewport;
    assert.ok(Math.abs(sv.k - 1 / 1.1) < 1e-12);
    assert.ok(Math.abs(surface.x + sv.x + world.x * sv.k - p.x) < 1e-9, 'the world point stays under the pointer');
    assert.ok(Math.abs(surface.y + sv.y + world.y * sv.k - p.y) < 1e-9);

    await page.mouse.move(600, 400);
    await page.mouse.down({ button: 'middle' });
    await page.mouse.move(650, 420, { steps: 3 });
    await page.mouse.move(730, 455, { steps: 4 });
    await page.mouse.up({ button: 'middle' });
    await until('the pan saved', async () => {
      const doc = await loomhall.doc(id);
      return (
        Math.abs(doc.viewport.x - (sv.x + 130)) < 1e-9 &&
        Math.abs(doc.viewport.y - (sv.y + 55)) < 1e-9 &&
        doc.viewport.k === sv.k
      );
    });
    const v2 = await layerTransform(page);
    assert.ok(
      Math.abs(v2.x - (v1.x + 130)) < 0.01 && Math.abs(v2.y - (v1.y + 55)) < 0.01,
      'the plane moved by the drag',
    );
    await check();
    await context.close();
  });

  test('zoomed out below 30 % the nodes are boxes; back in past 33 % their texts return', async () => {
    const title = '远景画布';
    const { page, check, context } = await openCanvas(title, (l) => l.project(title, { nodes: grid(6) }));
    const node = page.locator('[data-node-id="n0"]');
    await node.getByText('文本节点').waitFor({ state: 'visible' });
    const surface = await page.locator('[data-canvas-surface]').boundingBox();
    await page.mouse.move(surface.x + 300, surface.y + 200);
    // wheel steps (deltaY 100 zooms out by 1.1) until the zoom is where it should be
    const wheelTo = async (deltaY, done) => {
      for (let i = 0; i < 60; i++) {
        const k = (await layerTransform(page)).k;
        if (done(k)) return k;
        await page.mouse.wheel(0, deltaY);
        await until('the zoom', async () => (await layerTransform(page)).k !== k);
      }
      return (await layerTransform(page)).k;
    };
    const out = await wheelTo(100, (k) => k < 0.3);
    assert.ok(out < 0.3, `k ${out}`);
    // (the content drawn before stays mounted, hidden: no text is shown)
    await until('the boxes', async () => (await node.innerText()) === '');
    assert.equal(await node.locator('.node-body').count(), 1);
    await page.screenshot({ path: join(shots, 'canvas-far.png') });
    // a step back in that stays under 33 % keeps the boxes
    await page.mouse.wheel(0, -100);
    await until('the zoom', async () => (await layerTransform(page)).k > out);
    assert.ok((await layerTransform(page)).k < 0.33);
    assert.equal(await node.innerText(), '');
    const back = await wheelTo(-100, (k) => k >= 0.33);
    assert.ok(back >= 0.33, `k ${back}`);
    await node.getByText('文本节点').waitFor({ state: 'visible' });
    await page.screenshot({ path: join(shots, 'canvas-far-and-back.png') });
    await check();
    await context.close();
  });

  test('the side panel lists 400 elements a screenful at a time; the last row, scrolled to, focuses its node', async () => {
    const title = '元素列表画布';
    const { page, check, context } = await openCanvas(title, (l) => l.project(title, { nodes: grid(400) }), {
      sidePanel: true,
    });
    const panel = page.locator('[data-side-panel]');
    await panel.getByText('画布元素 400').waitFor();
    const rows = () => panel.locator('[data-element-row]').count();
    await until('the first rows', async () => (await rows()) > 0);
    assert.ok((await rows()) < 100, `${await rows()} rows drawn`);
    await panel.locator('.side-panel-inner').evaluate((el) => el.scrollTo(0, el.scrollHeight));
    const last = panel.locator('[data-element-row="n399"]');
    await last.waitFor();
    assert.ok((await rows()) < 100, `${await rows()} rows drawn at the end`);
    assert.equal(await panel.locator('[data-element-row="n0"]').count(), 0);
    await last.click();
    await page.locator('[data-node-id="n399"][data-selected]').waitFor();
    await check();
    await context.close();
  });

  test('"清空画布" asks, then saves 0 nodes with force=1', async () => {
    const title = '清空画布测试';
    const { page, loomhall, id, saves, check, context } = await openCanvas(title, (l) =>
      l.project(title, { nodes: grid(12) }),
    );
    await until('twelve frames', async () => (await page.locator('[data-node-id]').count()) === 12);
    await page.getByRole('button', { name: '清空画布' }).click();
    const confirm = page.getByRole('dialog', { name: '清空画布？' });
    await confirm.getByText('这会删除当前画布上的所有节点和连线。').waitFor();
    await confirm.getByRole('button', { name: '清空' }).click();
    await until('no frames', async () => (await page.locator('[data-node-id]').count()) === 0);
    const save = await until('the save', () => saves.find((s) => s.body.nodes.length === 0));
    assert.equal(save.force, '1');
    await until('the stored document is empty', async () => (await loomhall.doc(id)).nodes.length === 0);
    await check();
    await context.close();
  });

  test('a 300-node version stored meanwhile makes the next save ask; "暂不保存" keeps it, "确认保存" writes 20', async () => {
    const title = '大幅删除画布';
    const { page, loomhall, id, saves, check, context } = await openCanvas(title, (l) =>
      l.project(title, { nodes: grid(20) }),
    );
    await until('twenty frames', async () => (await page.locator('[data-node-id]').count()) === 20);
    assert.equal((await loomhall.call('PUT', `/api/canvas/${id}`, { id, title, nodes: grid(300, 'm') })).status, 200);

    const menu = await openAppearance(page);
    const imageInfo = menu.getByRole('switch', { name: '图片信息' });
    await imageInfo.click();
    const ask = page.getByRole('dialog', { name: '确认保存这次大幅删除？' });
    await ask
      .getByText('本机服务里这张画布还有 300 个节点，这次保存后只剩 20 个。确认后覆盖保存（旧版本仍在版本记录里）。')
      .waitFor();
    const refused = saves.length;
    await ask.getByRole('button', { name: '暂不保存' }).click();
    await settle(1200);
    assert.equal(saves.length, refused, 'nothing sent after "暂不保存"');
    assert.equal((await loomhall.doc(id)).nodes.length, 300);

    const menuAgain = (await page.getByRole('dialog', { name: '画布外观' }).count())
      ? menu
      : await openAppearance(page);
    await menuAgain.getByRole('switch', { name: '图片信息' }).click();
    await ask.waitFor();
    await ask.getByRole('button', { name: '确认保存' }).click();
    await until('20 nodes stored', async () => (await loomhall.doc(id)).nodes.length === 20);
    assert.equal(saves.at(-1).force, '1');
    await check();
    await context.close();
  });

  test('nodes holding any JSON value in any field open beside the rest, and an edit keeps them all', async () => {
    const title = '任意字段画布';
    const kinds = [null, true, 3, 'x', ['x', 1], { x: 1 }];
    const types = [
      ...['image', 'text', 'config', 'video', 'audio', 'group', 'merge', 'shot', 'character', 'scene', 'prop'],
      ...['model3d', 'acme-widget'],
    ];
    const metadataFields = [
      ...['status', 'errorDetails', 'runState', 'content', 'storageKey', 'mimeType', 'bytes', 'naturalWidth'],
      ...['naturalHeight', 'durationMs', 'freeResize', 'fontSize', 'prompt', 'generation', 'composerContent'],
      ...['generationMode', 'model', 'size', 'quality', 'background', 'count', 'seconds', 'vscene', 'vquality'],
      ...['generateAudio', 'watermark', 'audioVoice', 'seed', 'seedLocked', 'negativePrompt', 'references'],
      ...['isBatchRoot', 'batchChildIds', 'batchRootId', 'primaryImageId', 'imageBatchExpanded', 'groupId'],
      ...['workflowParam', 'workflowOutput', 'videoFunction', 'mergeOrder', 'refImageKeys', 'shotNumber'],
      ...['shotDuration', 'shotCharacters', 'shotSceneName', 'characterName', 'references', 'sceneName'],
      ...['propName', 'model3dTaskId', 'interactive'],
    ];
    // the case first seen: an image node whose metadata is a string, beside a text node
    const nodes = [
      { id: 'odd', type: 'image', title: '坏图', position: { x: 0, y: 0 }, width: 200, height: 120, metadata: 'oops' },
      frame('plain', 240, 0, { metadata: { content: '还在这里' } }),
    ];
    // per type and kind of value: every metadata field holding it, then each node field holding it
    types.forEach((type, t) =>
      kinds.forEach((v, k) => {
        const at = (i) => ({ x: 480 + (k * 8 + i) * 130, y: t * 110 });
        nodes.push({
          id: `${type}-${k}-m`,
          type,
          title: 'm',
          position: at(0),
          width: 120,
          height: 100,
          metadata: Object.fromEntries(metadataFields.map((f) => [f, v])),
        });
        ['title', 'type', 'position', 'width', 'height', 'metadata'].forEach((field, i) => {
          const n = { id: `${type}-${k}-${field}`, type, title: field, position: at(i + 1), width: 120, height: 100 };
          n.metadata = { status: 'success', content: 'file:abc' };
          n[field] = v;
          nodes.push(n);
        });
      }),
    );
    const { page, loomhall, id, check, context } = await openCanvas(title, (l) =>
      l.project(title, { nodes, viewport: { x: 40, y: 80, k: 0.4 } }),
    );
    await page.locator('[data-node-id="plain"]').getByText('还在这里').waitFor();
    await page.locator('[data-node-id="odd"]').waitFor();
    assert.equal(await page.getByText('Unexpected Application Error').count(), 0);

    // an edit: the text node is dragged; every node is still stored
    const box = await page.locator('[data-node-id="plain"]').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 40, box.y + box.height / 2, { steps: 5 });
    await page.mouse.up();
    const doc = await until('the drag saved', async () => {
      const d = await loomhall.doc(id);
      return d.nodes.find((n) => n?.id === 'plain')?.position.x > 240 && d;
    });
    assert.equal(doc.nodes.length, nodes.length);
    assert.equal(await page.locator(`[data-canvas-editor="${id}"]`).count(), 1);
    await check();
    await context.close();
  });

  test('repeated ids become unique by the next save; a malformed document opens', async () => {
    const title = '重复节点画布';
    const nodes = [
      // close together: the clamped zoom of 5 shows little of the plane
      frame('dup', 0, 0),
      frame('dup', 100, 0, { title: '第二个' }),
      frame('b', 200, 0),
      { type: 'text', title: '没有 id', position: { x: 0, y: 300 }, width: 100, height: 100, metadata: {} },
      null,
      frame('odd', 0, 600, { position: { x: 'left', y: null }, width: -5, height: 'tall' }),
      { id: 'nowhere', type: 'text', title: '没有位置', width: 200, height: 120, metadata: { content: '' } },
    ];
    const { page, loomhall, id, check, context } = await openCanvas(title, (l) =>
      l.project(title, {
        nodes,
        connections: [{ id: 'c1', fromNodeId: 'dup', toNodeId: 'b' }],
        viewport: { x: 0, y: 0, k: 40 },
      }),
    );
    await until('five frames', async () => (await page.locator('[data-node-id]').count()) === 5);
    const ids = await page.locator('[data-node-id]').evaluateAll((els) => els.map((e) => e.dataset.nodeId));
    assert.equal(new Set(ids).size, 5);
    assert.equal((await layerTransform(page)).k, 5, 'a loaded zoom is clamped');

    const doc = await until('the renamed document saved', async () => {
      const d = await loomhall.doc(id);
      return d.nodes.filter((n) => n?.id === 'dup').length === 1 && d;
    });
    const stored = doc.nodes.filter((n) => n && typeof n.id === 'string').map((n) => n.id);
    assert.equal(new Set(stored).size, stored.length);
    // every record is kept (the node without an id too); only the entry that is no record goes
    assert.equal(doc.nodes.length, nodes.length - 1);
    assert.ok(doc.nodes.some((n) => n.title === '没有 id'));
    // the node without a place is drawn and saved at the origin, with everything else it had
    assert.deepEqual(
      doc.nodes.find((n) => n?.id === 'nowhere'),
      { ...nodes.at(-1), position: { x: 0, y: 0 } },
    );
    // and it can be dragged (a drag read its place and failed before)
    const box = await page.locator('[data-node-id="nowhere"]').boundingBox();
    const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    await page.mouse.move(at.x, at.y);
    await page.mouse.down();
    await page.mouse.move(at.x + 40, at.y + 30, { steps: 5 });
    await page.mouse.up();
    await until('the drop saved', async () => {
      const moved = (await loomhall.doc(id)).nodes.find((n) => n?.id === 'nowhere');
      return moved.position.x === 8 && moved.position.y === 6;
    });
    assert.equal(doc.nodes[0].id, 'dup');
    assert.deepEqual(
      doc.connections,
      [{ id: 'c1', fromNodeId: 'dup', toNodeId: 'b' }],
      'the first keeps its connection',
    );
    await check();
    await context.close();
  });
});
