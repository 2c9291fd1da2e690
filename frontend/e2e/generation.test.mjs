// Generating from a node's panel in headless Chromium against loomhall and the stand-in, as a
// new user would: open the canvas from its card, press a node, type, pick settings, "生成".
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { openPage, shots, signInByPassword, servicesForSuite } from '../tools/page.mjs';

const env = servicesForSuite();
const GATEWAY = '/api/v1/model-gateway/v1';

async function until(what, probe, limit = 20000) {
  const end = Date.now() + limit;
  for (;;) {
    const got = await probe();
    if (got) return got;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const standin = (path, body, method = 'POST') =>
  fetch(env.services.homeUrl + path, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  }).then((r) => r.json());
const script = (body) => standin('/_standin/scripts', body);

// loomhall with the page's session.
function service(shell) {
  return async (method, path, body) => {
    const res = await fetch(env.services.base + path, {
      method,
      headers: {
        Authorization: `Bearer ${shell.secrets.get('canvas.token')}`,
        ...(body ? { 'Content-Type': 'application/json' } : {}),
      },
      body: body ? JSON.stringify(body) : undefined,
    });
    const text = await res.text();
    if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${text}`);
    return text ? JSON.parse(text) : undefined;
  };
}

// What the page sends, by method and path.
function watch(page) {
  const seen = [];
  page.on('request', (req) => {
    const url = new URL(req.url());
    let body = null;
    try {
      body = JSON.parse(req.postData() || 'null');
    } catch {
      body = req.postData();
    }
    seen.push({ method: req.method(), path: url.pathname, url: req.url(), body });
  });
  return {
    all: seen,
    of: (method, path) => seen.filter((r) => r.method === method && r.path === path),
  };
}

const node = (id, type, x, y, metadata = {}, size = {}) => ({
  id,
  type,
  title: id,
  position: { x, y },
  width: size.width ?? (type === 'video' ? 420 : 340),
  height: size.height ?? (type === 'video' ? 236 : type === 'audio' ? 120 : 240),
  metadata: { content: '', status: 'idle', ...metadata },
});

// Stores a project canvas through loomhall, signs in and opens it from its card.
async function openCanvas(title, doc) {
  const opened = await openPage(env);
  const { page, shell } = opened;
  const sent = watch(page);
  await signInByPassword(page);
  const api = service(shell);
  const project = await api('POST', '/api/projects', { type: 'single', title });
  const id = project.canvases[0].id;
  await api('PUT', `/api/canvas/${id}?title=${encodeURIComponent(title)}`, { id, title, ...doc });
  await page.reload();
  await page.getByText(title, { exact: true }).first().click();
  await page.locator(`[data-canvas-editor="${id}"]`).waitFor();
  const nodes = async () => (await api('GET', `/api/canvas/${id}`)).nodes;
  const stored = async (nodeId) => (await nodes()).find((n) => n.id === nodeId);
  return { ...opened, sent, api, id, projectId: project.id, nodes, stored };
}

const frame = (page, id) => page.locator(`[data-node-id="${id}"]`);
const panelOf = (page, id) => page.locator(`[data-canvas-node-panel="${id}"]`);

// Presses the node and types at the end of its panel's prompt.
async function prompt(page, id, text) {
  await frame(page, id).click({ position: { x: 12, y: 12 } });
  const panel = panelOf(page, id);
  await panel.waitFor();
  await panel.locator('[contenteditable]').click();
  await page.keyboard.press('Control+End');
  if (text) await page.keyboard.type(text);
  return panel;
}
const centre = (n) => ({ x: n.position.x + n.width / 2, y: n.position.y + n.height / 2 });

// A press outside closes the settings popover.
async function closeSettings(page, id) {
  await panelOf(page, id).locator('[contenteditable]').click();
  await page.locator('.gen-settings-popover').waitFor({ state: 'detached' });
}

async function generate(page, id) {
  await panelOf(page, id).getByRole('button', { name: '生成', exact: true }).click();
}

const created = (sent, from = 0) => sent.of('POST', '/api/generations').slice(from);

describe('generation from the node panel', () => {
  test('platform images, edits, text, speech and video land on the canvas and in the library', async () => {
    const doc = {
      nodes: [
        node('img', 'image', 100, 100),
        node('edit', 'image', 1500, 100),
        node('txt', 'text', 100, 700, { content: '原来的一段介绍文字' }),
        node('aud', 'audio', 100, 1300),
        node('vid', 'video', 900, 1300, { size: '9:16' }),
        node('poster', 'image', 1500, 700),
        node('late', 'image', 2100, 700),
      ],
      connections: [{ id: 'c-img-edit', fromNodeId: 'img', toNodeId: 'edit' }],
      viewport: { x: 20, y: 20, k: 0.45 },
    };
    const { page, sent, api, projectId, nodes, stored, check, context } = await openCanvas('生成画布', doc);

    // an empty image node: the default settings, and the size raised to the model's least pixels
    let panel = await prompt(page, 'img', '一只橘猫');
    await panel.getByText('自动 · 1:1 · 1 张').waitFor();
    await script({
      method: 'POST',
      path: `${GATEWAY}/images/generations`,
      body: JSON.stringify({ data: [{ url: `${env.services.filesBase}/files/cat.png?w=640&h=480` }] }),
    });
    await generate(page, 'img');
    const first = await until('the generation', () => created(sent)[0]);
    assert.equal(first.body.type, 'image');
    assert.equal(first.body.params.size, '1920x1920');
    const img = await until('the picture stored', async () => {
      const n = await stored('img');
      return n?.metadata?.status === 'success' && n;
    });
    const cards = await api('GET', '/api/generation-cards');
    const card = cards.find((c) => c.generation?.prompt === '一只橘猫' && c.status === 'success');
    assert.equal(img.metadata.storageKey, `file:${card.file_id}`, "the card's file is the node's");
    assert.deepEqual([img.width, img.height, img.position.x, img.position.y], [320, 240, 110, 100]);
    assert.deepEqual([img.metadata.naturalWidth, img.metadata.naturalHeight], [640, 480]);
    assert.equal(sent.of('POST', '/api/files').length, 0, 'no second upload');
    await frame(page, 'img').locator('img').waitFor();
    await page.screenshot({ path: join(shots, 'generation-image.png') });

    // four at once: a root and four children in two columns
    panel = await prompt(page, 'img', '，换成四张');
    await panel.getByText('自动 · 1:1 · 1 张').click();
    await page.getByRole('button', { name: '4 张' }).click();
    await panel.getByText('自动 · 1:1 · 4 张').waitFor();
    await closeSettings(page, 'img');
    const before4 = created(sent).length;
    await generate(page, 'img');
    await until('the batch', async () => {
      const n = await stored('img');
      return n?.metadata?.batchChildIds?.length === 4 && n.metadata.primaryImageId && n;
    });
    assert.equal(created(sent, before4).length, 4, 'one call per picture');
    const kids = (await nodes()).filter((n) => n.metadata?.batchRootId === 'img');
    assert.equal(kids.length, 4);
    // placed from the root's box at the start (110, 100, 320 wide), each resized about its centre
    const xs = [...new Set(kids.map((k) => Math.round(centre(k).x)))].sort((a, b) => a - b);
    const ys = [...new Set(kids.map((k) => Math.round(centre(k).y)))].sort((a, b) => a - b);
    assert.deepEqual(xs, [110 + 320 + 120 + 170, 110 + 320 + 120 + 170 + 376], 'two columns');
    assert.deepEqual(ys, [100 + 120, 100 + 120 + 276], 'two rows');

    // a locked seed past the largest is sent as the largest
    panel = await prompt(page, 'img', '');
    await panel.getByText('自动 · 1:1 · 4 张').click();
    await page.getByRole('button', { name: '1 张' }).click();
    await page.getByRole('switch', { name: '锁定种子(跨镜一致)' }).click();
    const seed = page
      .locator('.gen-settings-popover section')
      .filter({ hasText: '锁定种子(跨镜一致)' })
      .getByRole('spinbutton');
    await seed.fill('3000000000');
    await seed.press('Tab');
    await closeSettings(page, 'img');
    const beforeSeed = created(sent).length;
    await generate(page, 'img');
    const seeded = await until('the seeded call', () => created(sent, beforeSeed)[0]);
    assert.equal(seeded.body.params.seed, 2147483647);

    // "@" offers the connected picture; the edit sends it as a file reference
    panel = await prompt(page, 'edit', '@');
    const menu = page.locator('[data-canvas-resource-mention-menu]');
    await menu.getByText('图片1').waitFor();
    await menu.getByText('图片1').click();
    await page.keyboard.type('换个背景');
    const beforeEdit = created(sent).length;
    await generate(page, 'edit');
    const edit = await until('the edit', () => created(sent, beforeEdit)[0]);
    assert.match(edit.body.prompt, /^图片1 换个背景$/);
    assert.equal(edit.body.params.images.length, 1);
    assert.match(edit.body.params.images[0], /^file:[\w-]+$/);

    await until('the edit stored', async () => (await stored('edit'))?.metadata?.status === 'success');

    // a rewrite streams into one new node 436 to the right; HTML in the answer stays text
    // (loomhall's naming of stored files asks the same route, so the reply is kept for a few calls)
    const html = '<b>粗体</b><img src=x onerror="window.__pwned=1">';
    const events = ['改写：', html, '完毕'].map(
      (t) => `data: ${JSON.stringify({ choices: [{ index: 0, delta: { content: t } }] })}\n\n`,
    );
    await script({
      method: 'POST',
      path: `${GATEWAY}/chat/completions`,
      body: events.join('') + 'data: [DONE]\n\n',
      content_type: 'text/event-stream',
      times: 3,
    });
    await prompt(page, 'txt', '改得口语一些');
    await generate(page, 'txt');
    const rewritten = await until('the rewritten text', async () =>
      (await nodes()).find((n) => n.type === 'text' && n.id !== 'txt' && n.metadata?.status === 'success'),
    );
    assert.equal(rewritten.position.x, 100 + 436);
    assert.equal(rewritten.metadata.content, `改写：${html}完毕`);
    assert.equal((await stored('txt')).metadata.content, '原来的一段介绍文字');
    const shown = frame(page, rewritten.id);
    await shown.getByText('完毕', { exact: false }).waitFor();
    assert.equal(await shown.locator('b, img').count(), 0, 'no markup from the answer');
    assert.equal(await page.evaluate(() => window.__pwned), undefined);

    // speech and a 9:16 video land as library files
    await prompt(page, 'aud', '你好，欢迎来到画布');
    await generate(page, 'aud');
    await prompt(page, 'vid', '海浪拍打礁石');
    const beforeVideo = created(sent).length;
    await generate(page, 'vid');
    const video = await until('the video call', () => created(sent, beforeVideo).find((r) => r.body.type === 'video'));
    assert.equal(video.body.params.size, '720x1280');
    const [audioNode, videoNode] = await until(
      'speech and video stored',
      async () => {
        const a = await stored('aud');
        const v = await stored('vid');
        return a?.metadata?.status === 'success' && v?.metadata?.status === 'success' && [a, v];
      },
      60000,
    );
    const library = await api('GET', `/api/files?project_id=${projectId}`);
    for (const n of [audioNode, videoNode]) {
      assert.match(n.metadata.storageKey, /^file:/);
      assert.ok(
        library.some((f) => `file:${f.id}` === n.metadata.storageKey),
        `${n.id} is a library file`,
      );
    }

    // a stop leaves the node as it was, also when the gateway answers later
    await script({ method: 'POST', path: `${GATEWAY}/images/generations`, delay_ms: 3000 });
    await prompt(page, 'late', '一只慢吞吞的乌龟');
    const beforeLate = created(sent).length;
    await generate(page, 'late');
    const lateCall = await until('the slow call', () => created(sent, beforeLate)[0]);
    await panelOf(page, 'late').getByRole('button', { name: '停止生成' }).click();
    await page.getByRole('dialog', { name: '停止生成？' }).getByRole('button', { name: '停止' }).click();
    assert.equal(lateCall.body.prompt, '一只慢吞吞的乌龟');
    await until('the node idle again', async () => (await stored('late'))?.metadata?.status === 'idle');
    // the page's own wait goes on until the card succeeds; that answer must write nothing
    await page.waitForResponse(
      async (res) =>
        new URL(res.url()).pathname === '/api/generation-cards' &&
        (await res.json()).some((c) => c.status === 'success' && c.generation?.prompt === '一只慢吞吞的乌龟'),
      { timeout: 20000 },
    );

    // a content-check refusal is retried once with the softened prompt, then shown on the node
    await script({
      method: 'POST',
      path: `${GATEWAY}/images/generations`,
      status: 400,
      body: JSON.stringify({ error: { message: '内容安全审核未通过', type: 'invalid_request_error' } }),
      times: 2,
    });
    await prompt(page, 'poster', '生成文字「开业大吉」的海报');
    const beforePoster = created(sent).length;
    await generate(page, 'poster');
    await frame(page, 'poster').getByText('内容安全审核未通过').waitFor();
    assert.deepEqual(
      created(sent, beforePoster).map((r) => r.body.prompt),
      ['生成文字「开业大吉」的海报', '生成相关文字的海报'],
    );

    // by now the late answer has long been seen: the stopped node is as it was
    const late = await stored('late');
    assert.equal(late.metadata.status, 'idle');
    assert.equal(late.metadata.content, '');
    assert.equal(await frame(page, 'late').locator('img').count(), 0);

    await check();
    await context.close();
  });
});
