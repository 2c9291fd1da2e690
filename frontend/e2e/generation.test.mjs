// Generating from a node's panel in headless Chromium against loomhall and the stand-in, as a
// new user would: open the canvas from its card, press a node, type, pick settings, "生成".
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { loomhallAs, openPage, shots, signInByPassword, servicesForSuite, until } from '../tools/page.mjs';

const env = servicesForSuite();
const GATEWAY = '/api/v1/model-gateway/v1';

const standin = (path, body, method = 'POST') =>
  fetch(env.services.homeUrl + path, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  }).then((r) => r.json());
const script = (body) => standin('/_standin/scripts', body);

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
    seen.push({ method: req.method(), path: url.pathname, url: req.url(), headers: req.headers(), body });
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

// A generating node's own settings, as its composer keeps them.
const own = (paramsOverride) => ({ generation: { prompt: '', paramsOverride } });

// Stores a project canvas through loomhall, signs in and opens it from its card. `beforeOpen`
// runs before the page is loaded again to show the card.
async function openCanvas(title, doc, beforeOpen = async () => undefined) {
  const opened = await openPage(env);
  const { page, shell } = opened;
  const sent = watch(page);
  await signInByPassword(page);
  const api = loomhallAs(env, shell);
  const project = await api('POST', '/api/projects', { type: 'single', title });
  const id = project.canvases[0].id;
  await api('PUT', `/api/canvas/${id}?title=${encodeURIComponent(title)}`, { id, title, ...doc });
  await beforeOpen(opened);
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
  await frame(page, id).click({ position: { x: 40, y: 40 } });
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

// From the keyboard: near the bottom of the view the zoom control may cover the button.
async function generate(page, id) {
  await panelOf(page, id).getByRole('button', { name: '生成', exact: true }).focus();
  await page.keyboard.press('Enter');
}

const created = (sent, from = 0) => sent.of('POST', '/api/generations').slice(from);

// The stand-in's providers take this key only; the user keeps it in the program's secret store.
const KEY = 'sk-standin-provider';
const CONFIG_KEY = 'driftboard:ai_config_store';

// What a listener of the stand-in was asked, by path; cross-origin preflights left out.
async function logged(base, path) {
  const res = await fetch(`${base}/_standin/requests?path=${encodeURIComponent(path)}`);
  return (await res.json()).requests.filter((r) => r.method !== 'OPTIONS');
}
const headerOf = (r, name) => Object.entries(r.headers).find(([k]) => k.toLowerCase() === name)?.[1];

// Everything the page keeps in browser storage, as text: local and session storage and every
// IndexedDB store.
function browserStorageText(page) {
  return page.evaluate(async () => {
    const out = [];
    for (const s of [localStorage, sessionStorage])
      for (let i = 0; i < s.length; i++) out.push(s.key(i), s.getItem(s.key(i)));
    for (const { name } of await indexedDB.databases()) {
      const db = await new Promise((ok, fail) => {
        const r = indexedDB.open(name);
        r.onsuccess = () => ok(r.result);
        r.onerror = () => fail(r.error);
      });
      for (const store of db.objectStoreNames) {
        const all = await new Promise((ok, fail) => {
          const r = db.transaction(store).objectStore(store).getAll();
          r.onsuccess = () => ok(r.result);
          r.onerror = () => fail(r.error);
        });
        out.push(name, store, JSON.stringify(all));
      }
      db.close();
    }
    return out.join('\n');
  });
}

describe('generation from the node panel', () => {
  test('platform images, edits, text, speech and video land on the canvas and in the library', async () => {
    const doc = {
      nodes: [
        node('img', 'image', 100, 100),
        node('edit', 'image', 1500, 100),
        node('txt', 'text', 100, 700, { content: '原来的一段介绍文字' }),
        node('aud', 'audio', 100, 1300),
        node('vid', 'video', 900, 1300, own({ size: '9:16' })),
        node('poster', 'image', 1500, 700),
        node('late', 'image', 2100, 700),
      ],
      connections: [{ id: 'c-img-edit', fromNodeId: 'img', toNodeId: 'edit' }],
      viewport: { x: 20, y: 20, k: 0.45 },
    };
    const { page, sent, api, projectId, nodes, stored, check, context } = await openCanvas('生成画布', doc);

    // an empty image node: its card names the size that is sent, raised to the model's least pixels
    await frame(page, 'img').locator('.node-size', { hasText: '1920 × 1920' }).waitFor();
    let panel = await prompt(page, 'img', '一只橘猫');
    // the summary names the size that is sent, not the chosen 1:1
    await panel.getByText('自动 · 1920x1920 · 1 张').waitFor();
    // centred 16 units below the node and 600 wide, at the view's zoom held within 0.8-1.25
    const k = doc.viewport.k;
    const [nodeBox, panelBox] = [await frame(page, 'img').boundingBox(), await panel.boundingBox()];
    const drawn = Math.min(1.25, Math.max(0.8, k));
    assert.ok(Math.abs(panelBox.width - 600 * drawn) < 1, `panel width ${panelBox.width}`);
    assert.ok(Math.abs(panelBox.x + panelBox.width / 2 - (nodeBox.x + nodeBox.width / 2)) < 1, 'centred');
    assert.ok(Math.abs(panelBox.y - (nodeBox.y + nodeBox.height + 16 * k)) < 1, '16 below');
    // a press on the empty plane closes it; the typed prompt is the node's
    await page.mouse.click(1200, 780);
    await panel.waitFor({ state: 'detached' });
    panel = await prompt(page, 'img', '');
    await panel.getByText('一只橘猫').waitFor();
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
    await panel.getByText('自动 · 1920x1920 · 1 张').click();
    await page.getByRole('button', { name: '4 张' }).click();
    await panel.getByText('自动 · 1920x1920 · 4 张').waitFor();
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
    await panel.getByText('自动 · 1920x1920 · 4 张').click();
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
    // the markup is shown as the text it is, not dropped
    await shown.getByText(html, { exact: false }).waitFor();
    assert.equal(await page.evaluate(() => window.__pwned), undefined);

    // speech and a 9:16 video land as library files; the text's panel, drawn no smaller than
    // 0.8 of its size, would cover the speech node below it
    await page.mouse.click(1200, 780);
    await panelOf(page, 'txt').waitFor({ state: 'detached' });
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

  test("a provider channel with the user's own key, and model call scripts", async () => {
    const { providerBase, filesBase, homeUrl } = env.services;
    await fetch(`${providerBase}/_standin/requests`, { method: 'DELETE' });
    await fetch(`${filesBase}/_standin/requests`, { method: 'DELETE' });
    // Without a platform catalogue the user's own channel stays the only one.
    await script({ method: 'GET', path: '/api/v1/model-gateway/catalog', status: 503, body: '{}', times: 500 });
    const imageScript = `const out = await http.post('/images/generations', { model, prompt, n: params.count });
return out.data;`;
    const probeScript = `const refused = async (fn) => { try { await fn(); return 'reached'; } catch (e) { return e.message; } };
return JSON.stringify({
  localStorage: typeof localStorage, indexedDB: typeof indexedDB, bridge: typeof __QUILLFEN__, document: typeof document,
  loomhall: await refused(() => http.get(${JSON.stringify(env.services.base)} + '/api/auth/me')),
  files: await refused(() => request({ url: ${JSON.stringify(filesBase)} + '/files/probe.png' })),
});`;
    const channel = {
      id: 'own',
      name: '我的渠道',
      baseUrl: providerBase,
      apiKey: '',
      apiFormat: 'openai',
      models: [
        { name: 'gpt-image-2', capability: 'image' },
        { name: 'gpt-5.5', capability: 'text' },
        { name: 'sora-2', capability: 'video' },
        { name: 'script-image', capability: 'image', script: imageScript },
        { name: 'probe-text', capability: 'text', script: probeScript },
        { name: 'busy-text', capability: 'text', script: "onDelta('转'); for (;;) {}" },
      ],
    };
    const config = {
      channels: [channel],
      model: 'own::gpt-image-2',
      imageModel: 'own::gpt-image-2',
      textModel: 'own::gpt-5.5',
      videoModel: 'own::sora-2',
      audioModel: 'own::gpt-5.5',
    };
    const doc = {
      nodes: [
        node('p-img', 'image', 100, 100),
        node('p-bad', 'image', 700, 100),
        node('p-txt', 'text', 1300, 100),
        node('p-vid', 'video', 100, 700),
        node('s-img', 'image', 700, 700, own({ model: 'own::script-image' })),
        node('s-probe', 'text', 1300, 700, own({ model: 'own::probe-text' })),
        node('s-busy', 'text', 1900, 700, own({ model: 'own::busy-text' })),
      ],
      connections: [],
      viewport: { x: 20, y: 20, k: 0.4 },
    };
    // As the settings would leave it: the channel in browser storage without its key, the key
    // in the program's protected store.
    const opened = await openCanvas('自己的渠道', doc, async ({ page, shell }) => {
      shell.secrets.set(CONFIG_KEY, JSON.stringify({ channels: { own: KEY } }));
      await page.evaluate(
        ([k, v]) => localStorage.setItem(k, JSON.stringify({ state: { config: v }, version: 0 })),
        [CONFIG_KEY, config],
      );
    });
    const { page, stored, nodes, check, context, shell } = opened;
    const success = (id) =>
      until(
        `${id} generated`,
        async () => {
          const n = await stored(id);
          return n?.metadata?.status === 'success' && n;
        },
        60000,
      );

    // an image, answered by address: the key goes to the channel, the download carries none
    await fetch(`${providerBase}/_standin/scripts`, {
      method: 'POST',
      body: JSON.stringify({
        method: 'POST',
        path: '/v1/images/generations',
        body: JSON.stringify({ data: [{ url: `${filesBase}/files/own.png?w=512&h=384` }] }),
      }),
    });
    await prompt(page, 'p-img', '一只灰色的鹦鹉');
    await generate(page, 'p-img');
    const pimg = await success('p-img');
    assert.match(pimg.metadata.storageKey, /^file:/);
    assert.deepEqual([pimg.metadata.naturalWidth, pimg.metadata.naturalHeight], [512, 384]);
    const [imageCall] = await logged(providerBase, '/v1/images/generations');
    assert.equal(headerOf(imageCall, 'authorization'), `Bearer ${KEY}`);
    assert.equal(JSON.parse(imageCall.body).prompt, '一只灰色的鹦鹉');
    const [download] = await logged(filesBase, '/files/own.png');
    assert.equal(headerOf(download, 'authorization'), undefined);
    assert.ok(!JSON.stringify(download.headers).includes(KEY), 'no key on the download');

    // a refusal that echoes the key shows *** instead
    await fetch(`${providerBase}/_standin/scripts`, {
      method: 'POST',
      body: JSON.stringify({
        method: 'POST',
        path: '/v1/images/generations',
        status: 401,
        body: JSON.stringify({ error: { message: `Incorrect API key provided: ${KEY}.` } }),
      }),
    });
    await prompt(page, 'p-bad', '一只红色的鹦鹉');
    await generate(page, 'p-bad');
    await frame(page, 'p-bad').getByText('Incorrect API key provided: ***.').waitFor();
    const bad = await until('the failure stored', async () => {
      const n = await stored('p-bad');
      return n?.metadata?.status === 'error' && n;
    });
    assert.equal(bad.metadata.errorDetails, 'Incorrect API key provided: ***.');

    // streamed text through the Responses road, and a video through the video road
    await prompt(page, 'p-txt', '写一句问候');
    await generate(page, 'p-txt');
    await prompt(page, 'p-vid', '一只鹦鹉飞过');
    await generate(page, 'p-vid');
    const ptxt = await success('p-txt');
    assert.ok(ptxt.metadata.content.length > 0, 'the answer is the node text');
    const pvid = await success('p-vid');
    assert.match(pvid.metadata.storageKey, /^file:/);
    for (const path of ['/v1/responses', '/v1/videos'])
      for (const r of await logged(providerBase, path)) assert.equal(headerOf(r, 'authorization'), `Bearer ${KEY}`);
    const polls = (await logged(providerBase, '')).filter((r) => r.path.startsWith('/v1/videos/'));
    assert.ok(
      polls.some((r) => r.path.endsWith('/content')),
      'the video bytes were asked for',
    );
    for (const r of polls) assert.equal(headerOf(r, 'authorization'), `Bearer ${KEY}`);

    // a script model asks once for its text, then reaches its channel through http.post
    const confirm = page.getByRole('dialog', { name: '运行模型调用脚本？' });
    await prompt(page, 's-img', '一只蓝色的鹦鹉');
    await generate(page, 's-img');
    await confirm.waitFor();
    assert.match(
      await confirm.innerText(),
      new RegExp(
        `模型 script-image（我的渠道） 的调用脚本将在隔离环境中运行，只能访问 ${providerBase}。指纹 [0-9a-f]{16}。`,
      ),
    );
    await confirm.getByRole('button', { name: '运行' }).click();
    const first = await success('s-img');
    const scriptCalls = () =>
      logged(providerBase, '/v1/images/generations').then((l) =>
        l.filter((r) => JSON.parse(r.body).model === 'script-image'),
      );
    assert.equal((await scriptCalls()).length, 1);
    assert.equal(headerOf((await scriptCalls())[0], 'authorization'), `Bearer ${KEY}`);
    // the same text again runs without a question (a question would hold the run)
    await prompt(page, 's-img', '，换成绿色');
    await generate(page, 's-img');
    await until('the second script run', async () => {
      const n = await stored('s-img');
      return n?.metadata?.status === 'success' && n.metadata.storageKey !== first.metadata.storageKey;
    });
    assert.equal((await scriptCalls()).length, 2);

    // a script reads no storage or bridge and reaches no other origin
    await prompt(page, 's-probe', '看看周围');
    await generate(page, 's-probe');
    await confirm.waitFor();
    await confirm.getByRole('button', { name: '运行' }).click();
    const probe = JSON.parse((await success('s-probe')).metadata.content);
    const only = `只能访问渠道地址 ${providerBase}`;
    assert.deepEqual(probe, {
      localStorage: 'undefined',
      indexedDB: 'undefined',
      bridge: 'undefined',
      document: 'undefined',
      loomhall: only,
      files: only,
    });

    // a script that never yields leaves the page responsive, and "停止生成" ends it
    await prompt(page, 's-busy', '一直转');
    await generate(page, 's-busy');
    await confirm.waitFor();
    await confirm.getByRole('button', { name: '运行' }).click();
    await until('the busy script started', async () => (await stored('s-busy'))?.metadata?.content === '转');
    await frame(page, 'p-img').click({ position: { x: 40, y: 40 } });
    await panelOf(page, 'p-img').waitFor();
    await frame(page, 's-busy').click({ position: { x: 40, y: 40 } });
    await panelOf(page, 's-busy').getByRole('button', { name: '停止生成' }).click();
    await page.getByRole('dialog', { name: '停止生成？' }).getByRole('button', { name: '停止' }).click();
    await until('the busy node stopped', async () => (await stored('s-busy'))?.metadata?.status === 'idle');
    await panelOf(page, 's-busy').getByRole('button', { name: '生成', exact: true }).waitFor();

    // the key went to the channel's origin only
    const keyed = opened.sent.all.filter((r) => JSON.stringify(r.headers).includes(KEY));
    assert.ok(keyed.length >= 5);
    assert.deepEqual([...new Set(keyed.map((r) => new URL(r.url).origin))], [providerBase]);

    // the key is in the protected store only: not in browser storage or documents
    assert.ok(shell.secrets.get(CONFIG_KEY).includes(KEY));
    await until('the configuration written back', async () =>
      (await page.evaluate((k) => localStorage.getItem(k), CONFIG_KEY))?.includes('script-image'),
    );
    assert.ok(!(await browserStorageText(page)).includes(KEY), 'no browser storage holds the key');
    assert.ok(!JSON.stringify(await nodes()).includes(KEY), 'the canvas holds no key');
    await fetch(`${homeUrl}/_standin/scripts`, { method: 'DELETE' });

    await check();
    await context.close();
  });
});
