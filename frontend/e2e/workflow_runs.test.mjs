// Workflow runs from the editor, templates and the side panel in headless Chromium against
// loomhall and the stand-in, as a new user would do them.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { loomhallAs, openPage, signInByPassword, servicesForSuite, until } from '../tools/page.mjs';

const env = servicesForSuite();
const GATEWAY = '/api/v1/model-gateway/v1';
const script = (body) =>
  fetch(env.services.homeUrl + '/_standin/scripts', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  }).then((r) => r.json());

const node = (id, type, x, y, metadata = {}) => ({
  id,
  type,
  title: id,
  position: { x, y },
  width: type === 'config' ? 280 : 340,
  height: 240,
  metadata: { status: 'idle', ...metadata },
});
const chain = (prompt) => ({
  nodes: [
    node('c', 'config', 80, 80, { generationMode: 'image', composerContent: prompt }),
    node('i', 'image', 500, 80),
  ],
  connections: [{ id: 'k', fromNodeId: 'c', toNodeId: 'i' }],
  viewport: { x: 0, y: 0, k: 0.8 },
});

async function signedIn(opts) {
  const opened = await openPage(env, opts);
  await signInByPassword(opened.page);
  return { ...opened, api: loomhallAs(env, opened.shell) };
}

// A project canvas stored through loomhall; `open` shows it from its card.
async function canvasOf(s, title, doc) {
  const project = await s.api('POST', '/api/projects', { type: 'single', title });
  const id = project.canvases[0].id;
  await s.api('PUT', `/api/canvas/${id}?title=${encodeURIComponent(title)}`, { id, title, ...doc });
  const open = async () => {
    await s.page.goto(env.page0.url + '/');
    await s.page.getByText(title, { exact: true }).first().click();
    await s.page.locator(`[data-canvas-editor="${id}"]`).waitFor();
  };
  const doc_ = () => s.api('GET', `/api/canvas/${id}`);
  return { id, open, doc: doc_ };
}

const toast = (page, text) => page.locator('.ant-message').getByText(text, { exact: true }).first().waitFor();
// The name question of "另存为模板": offered text checked, the given one saved.
async function saveTemplateAs(page, offered, name) {
  const ask = page.getByRole('dialog', { name: '另存为模板' });
  const input = ask.getByPlaceholder('模板名称');
  await until('the offered name', async () => (await input.inputValue()) === offered);
  await input.fill(name);
  await ask.getByRole('button', { name: '保存' }).click();
  await toast(page, '已另存为模板,可在首页「从模板新建」使用');
}
const runButton = (page) => page.locator('[data-editor-header]').getByRole('button', { name: '运行工作流' });
async function run(page, how) {
  await runButton(page).click();
  await page.getByRole('dialog').getByRole('button', { name: how, exact: true }).click();
}
const filled = (d, id) => {
  const n = d.nodes.find((x) => x.id === id);
  return n?.metadata?.storageKey ? n : null;
};
const offline = (d) => d.nodes.filter((n) => n.title === '离线生成图片');

describe('workflow runs from the editor', () => {
  test('in the page, reused, in the background, taken up on reopening, refused', async () => {
    const s = await signedIn();
    const { page } = s;

    // in the page, then nothing left to do
    const a = await canvasOf(s, '快跑画布', chain('一只橘猫'));
    await a.open();
    await run(page, '前台快跑');
    await toast(page, '工作流完成:执行 1 个单元');
    await until('the image stored', async () => filled(await a.doc(), 'i') ?? offline(await a.doc())[0]);
    await until(
      'the fingerprint saved',
      async () => (await a.doc()).nodes.find((n) => n.id === 'c')?.metadata?.inputFingerprint,
    );
    await runButton(page).click();
    await toast(page, '所有内容都没有变化,已直接复用现有结果');
    assert.equal(await page.getByRole('dialog').count(), 0, 'no dialog for a run with nothing to do');

    // in the background; the canvas is closed and opened again while the step is held
    const b = await canvasOf(s, '离线画布', chain('一只慢吞吞的乌龟'));
    await b.open();
    await script({ method: 'POST', path: `${GATEWAY}/images/generations`, delay_ms: 15000 });
    const created = page.waitForResponse(
      (r) => r.url().endsWith('/api/workflow-runs') && r.request().method() === 'POST',
    );
    await run(page, '开始运行');
    const runId = (await (await created).json()).id;
    await toast(page, '已提交设备端离线执行,关闭客户端也会继续');
    assert.equal(
      (await b.doc()).backgroundRun?.id ?? (await until('run recorded', async () => (await b.doc()).backgroundRun))?.id,
      runId,
    );
    await page.reload();
    assert.equal((await s.api('GET', `/api/workflow-runs/${runId}`)).status, 'running', 'still held');
    await b.open();
    await toast(page, '检测到进行中的离线工作流,已恢复进度');
    await toast(page, '离线工作流已完成,产物已回填画布');
    const done = await until('the record done', async () => {
      const d = await b.doc();
      return d.backgroundRun?.done && filled(d, 'i') ? d : null;
    });
    assert.deepEqual(offline(done), [], 'the empty image took the output, no new node');
    assert.deepEqual(done.backgroundRun.written, ['config:c']);
    // opening once more writes nothing twice
    await page.reload();
    await b.open();
    await page.locator('[data-node-id="i"]').waitFor();
    assert.deepEqual(offline(await b.doc()), []);

    // a run finished while the canvas was closed is written back on opening
    const c = await canvasOf(s, '关闭时完成', chain('一座灯塔'));
    await c.open();
    await run(page, '开始运行');
    await toast(page, '已提交设备端离线执行,关闭客户端也会继续');
    const cRun = (await until('run recorded', async () => (await c.doc()).backgroundRun)).id;
    await page.goto(env.page0.url + '/');
    await until('the run over', async () => (await s.api('GET', `/api/workflow-runs/${cRun}`)).status !== 'running');
    await c.open();
    await toast(page, '离线工作流已完成,产物已回填画布');
    await until('written on opening', async () => filled(await c.doc(), 'i'));

    // a refused generation ends at the breakpoint, never with the success text
    const d = await canvasOf(s, '断点画布', chain('被拒绝的图'));
    await d.open();
    await script({
      method: 'POST',
      path: `${GATEWAY}/images/generations`,
      status: 400,
      body: '{"error":{"message":"拒绝生成"}}',
    });
    await run(page, '开始运行');
    await toast(page, '离线工作流停在断点,修复失败节点后可再次运行');
    assert.equal(await page.getByText('离线工作流已完成,产物已回填画布').count(), 0);
    assert.equal(filled(await d.doc(), 'i'), null);
    await s.check();
    await s.context.close();
  });
});

// The run badges every node shows, as the user sees them, recorded on each change from now on.
async function recordBadges(page) {
  await page.evaluate(() => {
    const seen = (window.__badges = []);
    let last = '';
    const read = () => {
      const out = {};
      for (const b of document.querySelectorAll('[data-run-state]')) {
        const id = b.closest('[data-node-id]')?.getAttribute('data-node-id');
        if (id) out[id] = b.textContent;
      }
      return out;
    };
    new MutationObserver(() => {
      const now = read();
      const json = JSON.stringify(now);
      if (json !== last) seen.push(now);
      last = json;
    }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });
  return () => page.evaluate(() => window.__badges);
}

const imageCalls = async () => {
  const { requests } = await fetch(env.services.homeUrl + '/_standin/requests').then((r) => r.json());
  return requests.filter((r) => r.path.startsWith(`${GATEWAY}/images/`)).length;
};

describe('run states in the page', () => {
  test('a step waits its turn, a second run reuses the unchanged one', async () => {
    const s = await signedIn();
    const { page } = s;
    // c1 -> i1 -> c2 -> i2: the second config waits for the first one's image
    const w = await canvasOf(s, '两步画布', {
      nodes: [
        node('c1', 'config', 40, 80, { generationMode: 'image', composerContent: '一只红色的狐狸' }),
        node('i1', 'image', 380, 80),
        node('c2', 'config', 780, 80, { generationMode: 'image', composerContent: '狐狸在雪地里' }),
        node('i2', 'image', 1120, 80),
      ],
      connections: [
        { id: 'k1', fromNodeId: 'c1', toNodeId: 'i1' },
        { id: 'k2', fromNodeId: 'i1', toNodeId: 'c2' },
        { id: 'k3', fromNodeId: 'c2', toNodeId: 'i2' },
      ],
      viewport: { x: 20, y: 40, k: 0.75 },
    });
    await w.open();
    let badges = await recordBadges(page);
    await run(page, '前台快跑');
    await toast(page, '工作流完成:执行 2 个单元');
    assert.ok(
      (await badges()).some((b) => b.c1 === '生成中' && b.c2 === '排队中'),
      'the second step showed 排队中 while the first ran',
    );
    const first = await until('both images stored', async () => {
      const d = await w.doc();
      return filled(d, 'i1') && filled(d, 'i2') && d.nodes.every((n) => !n.metadata.runState) ? d : null;
    });
    const key = (d, id) => filled(d, id).metadata.storageKey;
    assert.equal(await page.locator('[data-run-state]').count(), 0, 'a finished run leaves no badge');

    // the second prompt edited in its composer: only that step runs again
    await page.locator('[data-config-card="c2"] .config-card-header').click();
    const composer = page.locator('[data-prompt-composer="c2"] [role="textbox"]');
    await composer.click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type(',戴着围巾');
    await until('the new prompt saved', async () =>
      (await w.doc()).nodes.find((n) => n.id === 'c2').metadata.composerContent?.endsWith('戴着围巾'),
    );
    const calls = await imageCalls();
    await runButton(page).click();
    const dialog = page.getByRole('dialog', { name: '运行工作流？' });
    for (const line of ['图片 1 张', '内容未变直接复用 1 个,不重新生成', '(默认模型):1 次 · 图 1 张']) {
      await dialog.getByText(line, { exact: true }).waitFor();
    }
    badges = await recordBadges(page);
    await dialog.getByRole('button', { name: '前台快跑', exact: true }).click();
    await toast(page, '工作流完成:执行 1 个单元,复用 1 个');
    assert.ok(
      (await badges()).some((b) => b.c1 === '已复用' && b.c2 === '生成中'),
      'the first step showed 已复用 while the second ran',
    );
    // the reused step keeps its badge and its image; the changed one made a new image beside
    // its old result; one image was asked for
    await page.locator('[data-node-id="c1"] [data-run-state="skipped"]').getByText('已复用').waitFor();
    const second = await until('the new image stored', async () => {
      const d = await w.doc();
      const made = d.connections
        .filter((c) => c.fromNodeId === 'c2' && c.toNodeId !== 'i2')
        .map((c) => filled(d, c.toNodeId));
      return made.length === 1 && made[0] ? d : null;
    });
    assert.equal(key(second, 'i1'), key(first, 'i1'));
    assert.equal(key(second, 'i2'), key(first, 'i2'));
    assert.equal(second.nodes.find((n) => n.id === 'c1').metadata.runState, 'skipped');
    assert.equal(second.nodes.find((n) => n.id === 'c2').metadata.runState, undefined);
    assert.equal((await imageCalls()) - calls, 1, 'only the changed step called the gateway');
    await s.check();
    await s.context.close();
  });
});

describe('templates and the side panel', () => {
  test('variables, a refused batch, the panel width, search and open state', async () => {
    // nothing stored about the panel: it opens
    const s = await signedIn({ sidePanel: true });
    const { page } = s;
    await page.evaluate(() => localStorage.setItem('canvas-side-panel-width', '1000'));
    const t = await canvasOf(s, '店铺海报', {
      nodes: [
        node('t', 'text', 80, 80, { content: '欢迎来到 {{ 店名 }},{{店名}} 的 Cat 很可爱 <b>粗</b>' }),
        node('x', 'text', 80, 400, { content: '{{折扣}}' }),
        node('p', 'config', 600, 80, { generationMode: 'image', composerContent: '{{店名}} 的海报,{{折扣}}' }),
        node('pi', 'image', 1000, 80),
      ],
      connections: [{ id: 'k', fromNodeId: 'p', toNodeId: 'pi' }],
      viewport: { x: 0, y: 0, k: 1 },
    });
    await t.open();

    // the side panel: a stored 1000 opens 480; "cat" finds "Cat"; text shows as text
    const panel = page.locator('[data-side-panel]');
    await panel.waitFor();
    assert.equal(await panel.getAttribute('data-width'), '480');
    await panel.getByPlaceholder('搜索节点').fill('cat');
    await panel.locator('[data-element-row="t"]').waitFor();
    assert.equal(await panel.locator('[data-element-row]').count(), 1);
    assert.equal(await panel.locator('[data-element-row="t"] b').count(), 0, 'no element from the text');

    // closed stays closed after reload
    await page.locator('[data-editor-header]').getByRole('button', { name: '收起资源栏' }).click();
    await panel.waitFor({ state: 'detached' });
    await page.reload();
    await t.open();
    await page.locator('[data-editor-header]').getByRole('button', { name: '展开资源栏' }).waitFor();
    assert.equal(await page.locator('[data-side-panel]').count(), 0);

    // save as template, then a canvas from it with a variable filled
    await page.getByRole('button', { name: '打开画布菜单' }).click();
    await page.getByRole('menuitem', { name: '另存为模板' }).click();
    await saveTemplateAs(page, '店铺海报', '店铺海报');
    await page.goto(env.page0.url + '/');
    const card = page.locator('[data-templates] [data-template-id]').first();
    await card.waitFor();
    // the card's text sits inside it, not on its edge
    const [box, titleBox] = [await card.boundingBox(), await card.getByText('店铺海报').boundingBox()];
    assert.ok(titleBox.x - box.x >= 8 && titleBox.y - box.y >= 8, 'the card has inner padding');
    await card.getByRole('button', { name: '从模板新建' }).click();
    const dialog = page.getByRole('dialog', { name: '填写模板变量' });
    await dialog.getByLabel('店名').fill('甲店');
    await dialog.getByRole('button', { name: '创建画布' }).click();
    const editor = page.locator('[data-canvas-editor]');
    await editor.waitFor();
    const newId = await editor.getAttribute('data-canvas-editor');
    const made = await until('the filled canvas saved', async () => {
      const d = await s.api('GET', `/api/canvas/${newId}`).catch(() => null);
      return d?.nodes?.find((n) => n.id === 't')?.metadata?.content?.includes('甲店') ? d : null;
    });
    assert.equal(made.nodes.find((n) => n.id === 't').metadata.content, '欢迎来到 甲店,甲店 的 Cat 很可爱 <b>粗</b>');
    assert.equal(made.nodes.find((n) => n.id === 'x').metadata.content, '{{折扣}}');

    // 51 batch rows are refused before anything is submitted
    await page.goto(env.page0.url + '/');
    await card.getByRole('button', { name: '批量生成' }).click();
    const batch = page.getByRole('dialog', { name: /批量生成 · / });
    await batch.getByText('每行一组变量,值用 "|" 分隔,列顺序:店名 | 折扣').waitFor();
    await batch.locator('textarea').fill(Array.from({ length: 51 }, (_, i) => `店${i} | 八折`).join('\n'));
    await batch.getByText('一次最多提交 50 行,请分批提交').waitFor();
    assert.ok(await batch.getByRole('button', { name: '提交 51 个离线运行' }).isDisabled());

    // four lines, one blank and one short: three runs in row order, each on its own canvas
    const before = (await s.api('GET', '/api/workflow-runs')).length;
    await batch.locator('textarea').fill('甲店 | 八折\n   \n乙店\n丙店 | 九折');
    await batch.getByRole('button', { name: '提交 3 个离线运行' }).click();
    await toast(page, '已提交 3/3 个离线运行,设备端将按顺序执行;完成后打开对应画布查看产物');
    // the home page lists the new projects without a 刷新
    for (const name of ['甲店', '乙店', '丙店'])
      await page
        .locator('.project-card[data-project-id]')
        .filter({ hasText: `店铺海报·${name}` })
        .waitFor({ timeout: 10_000 });
    const runs = (await s.api('GET', '/api/workflow-runs')).slice(0, 3).reverse();
    assert.equal((await s.api('GET', '/api/workflow-runs')).length, before + 3);
    assert.deepEqual(
      runs.map((r) => r.steps[0].prompt),
      ['甲店 的海报,八折', '乙店 的海报,{{折扣}}', '丙店 的海报,九折'],
    );
    for (const [i, name] of ['甲店', '乙店', '丙店'].entries()) {
      // the store saves a moment later
      const d = await until(`canvas ${name} saved with its run`, async () => {
        const got = await s.api('GET', `/api/canvas/${runs[i].project_id}`).catch(() => null);
        return got?.backgroundRun?.id === runs[i].id ? got : null;
      });
      assert.equal(d.title, `店铺海报·${name}`);
    }
    await s.check();
    await s.context.close();
  });

  test('a batch that cannot run makes nothing; a row loomhall refuses leaves no canvas', async () => {
    const s = await signedIn();
    const { page } = s;
    const titles = async () => (await s.api('GET', '/api/canvas')).map((c) => c.title);
    const templateCard = (name) =>
      page.locator('[data-templates] [data-template-id]').filter({ has: page.getByText(name, { exact: true }) });
    const saveTemplate = async (t, name) => {
      await t.open();
      await page.getByRole('button', { name: '打开画布菜单' }).click();
      await page.getByRole('menuitem', { name: '另存为模板' }).click();
      await saveTemplateAs(page, name.replace('模板', ''), name);
      // home inside the page: a reload could come before the store saved the template
      await page.getByRole('button', { name: '打开画布菜单' }).click();
      await page.getByRole('menuitem', { name: '主页(项目库)' }).click();
    };
    const batchOf = async (name) => {
      await templateCard(name).getByRole('button', { name: '批量生成' }).click();
      return page.getByRole('dialog', { name: `批量生成 · ${name}` });
    };

    // only text: refused in the dialog before anything is made
    await saveTemplate(
      await canvasOf(s, '文案', { nodes: [node('t', 'text', 80, 80, { content: '{{店名}} 开业' })], connections: [] }),
      '文案模板',
    );
    const before = await titles();
    let batch = await batchOf('文案模板');
    await batch.getByText('列顺序:店名').waitFor();
    await batch.locator('textarea').fill('甲店\n乙店');
    await batch.locator('[data-batch-refusal]').getByText('模板里没有可执行的生成配置').waitFor();
    assert.ok(await batch.getByRole('button', { name: '提交 2 个离线运行' }).isDisabled());
    await batch.getByRole('button', { name: '取消' }).click();
    assert.deepEqual(
      (await titles()).filter((t) => t.startsWith('文案模板')),
      [],
    );
    assert.equal((await titles()).length, before.length);

    // a runnable one whose first submission loomhall refuses: that row's canvas goes again
    await saveTemplate(await canvasOf(s, '开业海报', chain('{{店名}} 的海报')), '开业海报模板');
    let refused = false;
    await page.route('**/api/workflow-runs', async (route) => {
      if (route.request().method() !== 'POST' || refused) return route.continue();
      refused = true;
      await route.fulfill({ status: 503, contentType: 'application/json', body: '{"error":"设备忙"}' });
    });
    batch = await batchOf('开业海报模板');
    await batch.locator('textarea').fill('甲店\n乙店');
    await batch.getByRole('button', { name: '提交 2 个离线运行' }).click();
    await page
      .locator('.ant-message')
      .getByText(/^第 1 行提交失败:.*设备忙/)
      .waitFor();
    await toast(page, '已提交 1/2 个离线运行,设备端将按顺序执行;完成后打开对应画布查看产物');
    await until('only the submitted row kept', async () => {
      const now = await titles();
      return now.includes('开业海报模板·乙店') && !now.includes('开业海报模板·甲店');
    });
    await s.check();
    await s.context.close();
  });
});
