// The template market on the home page in headless Chromium against loomhall and the stand-in,
// tried as a new user would: browsing, searching, using a community and an official template,
// and the own published templates.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { openPage, PASSWORD, PHONE, shots, signInByPassword, servicesForSuite } from '../tools/page.mjs';

const env = servicesForSuite();
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64',
);

async function until(what, probe, limit = 15000) {
  const end = Date.now() + limit;
  for (;;) {
    const got = await probe();
    if (got) return got;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function json(method, url, body, token) {
  const res = await fetch(url, {
    method,
    headers: {
      ...(token ? { Authorization: `Bearer ${token}` } : {}),
      ...(body ? { 'Content-Type': 'application/json' } : {}),
    },
    body: body ? JSON.stringify(body) : undefined,
  });
  const text = await res.text();
  if (!res.ok) throw new Error(`${method} ${url}: ${res.status} ${text}`);
  return text ? JSON.parse(text) : undefined;
}

const standin = (method, path, body) => json(method, env.services.homeUrl + path, body);
const toast = (page, text) => page.locator('.ant-message-notice').filter({ hasText: text });
const pathOf = (page) => page.locator('[data-path]').first().getAttribute('data-path');
async function shot(page, name) {
  await page.waitForFunction(() =>
    document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity),
  );
  await page.screenshot({ path: join(shots, name) });
}

describe('template market', () => {
  test('browse, search, use templates and manage the own published ones', async () => {
    const base = env.services.base;
    // A published community template, made the way a developer makes one: a canvas of theirs
    // published through loomhall (the stand-in reviews at once).
    const setup = await json('POST', base + '/api/auth/login/password', { phone: PHONE, password: PASSWORD });
    const canvasId = 'market-source-canvas';
    await json(
      'PUT',
      `${base}/api/canvas/${canvasId}?title=${encodeURIComponent('源画布')}`,
      {
        id: canvasId,
        title: '源画布',
        nodes: [
          {
            id: 'n1',
            type: 'text',
            title: '文本',
            position: { x: 0, y: 0 },
            width: 360,
            height: 200,
            metadata: { content: '你好' },
          },
        ],
        connections: [],
      },
      setup.token,
    );
    const published = await json(
      'POST',
      base + '/api/market/templates/publish',
      {
        canvas_id: canvasId,
        name: '<b>粗体</b>模板',
        description: '社区<i>描述</i>',
        category: '电商',
        tags: [],
        canvas_version: '0.2.21',
      },
      setup.token,
    );
    // One more of the developer's own, still under review.
    const probe = await standin('POST', '/_seed/market/items', {
      identifier: 'own-review',
      name: '审核中的模板',
      owner: 10001,
      status: 1,
    });
    const filesBase = probe.data.files_base;
    const put = await fetch(`${filesBase}/objects/official/poster.png`, {
      method: 'PUT',
      headers: { 'Content-Type': 'image/png' },
      body: PNG,
    });
    assert.equal(put.status, 200);
    const png = `${filesBase}/objects/official/poster.png`;
    await standin('POST', '/_seed/market/official', {
      templates: [
        {
          id: 1,
          template_key: 'poster-9-16',
          title: '竖版开业海报',
          category: '海报',
          scene: '门店',
          output: '图片',
          prompt: '竖版 9：16 的开业海报,店名【街角咖啡】',
          brief: '',
          summary: '一张竖版海报',
          image: png,
          video: '',
          ratio: 0.5625,
        },
        {
          id: 2,
          template_key: 'js',
          title: '脚本图',
          category: '海报',
          output: '图片',
          prompt: 'p',
          image: 'javascript:alert(1)',
        },
        {
          id: 3,
          template_key: 'cdn',
          title: '外链图',
          category: '海报',
          output: '图片',
          prompt: 'p',
          image: '//cdn.test/x.png',
        },
        {
          id: 4,
          template_key: 'clip',
          title: '<i>视频</i>模板',
          category: '短视频',
          scene: '抖音',
          output: '视频',
          prompt: '一段视频',
          image: png,
          video: 'javascript:alert(2)',
        },
      ],
    });

    const { context, page, shell, check } = await openPage(env);
    const lists = [];
    let officials = 0;
    let listsAnswered = 0;
    page.on('request', (r) => {
      const url = new URL(r.url());
      if (url.pathname === '/api/market/templates') lists.push(url.searchParams);
      if (url.pathname === '/api/market/official-templates') officials++;
    });
    page.on('requestfinished', (r) => {
      if (new URL(r.url()).pathname === '/api/market/templates') listsAnswered++;
    });
    await signInByPassword(page);
    const market = page.locator('[data-section="market"]');
    await market.scrollIntoViewIfNeeded();
    const community = market.locator('[data-template]');
    const official = market.locator('[data-official]');
    const chip = (name) => market.locator('.market-chips').getByRole('button', { name, exact: true });
    await community.first().waitFor();
    await official.first().waitFor();

    // Chips, the community card and the official ones; names from outside stay text.
    const chips = await market.locator('.market-chips button').allTextContents();
    assert.deepEqual(chips, ['全部', '电商', '短视频', '海报', '分镜', '角色设计', '其他']);
    assert.equal(await community.count(), 1);
    const card = community.first();
    await card.getByText('<b>粗体</b>模板').waitFor();
    await card.getByText('社区<i>描述</i>').waitFor();
    assert.equal(await card.locator('b, i').count(), 0);
    await card.getByText('电商').waitFor();
    await card.getByText('0 次使用').waitFor();
    assert.deepEqual(await official.evaluateAll((cards) => cards.map((c) => c.dataset.official)), [
      'poster-9-16',
      'clip',
    ]);
    await official.nth(1).getByText('<i>视频</i>模板').waitFor();
    assert.equal(await official.nth(1).locator('i').count(), 0);
    await official.first().getByText('官方').waitFor();
    await official.first().locator('img').waitFor();
    // Addresses that are not absolute http(s) never reach an element.
    const sources = await page.evaluate(() =>
      [...document.querySelectorAll('[src], [poster]')].map((e) => e.getAttribute('src') ?? e.getAttribute('poster')),
    );
    assert.ok(
      sources.every((s) => !/^javascript:|^\/\//i.test(s)),
      sources.join(' '),
    );
    assert.equal(lists.length, 1);
    assert.equal(lists[0].get('size'), '48');
    await shot(page, 'market-discover.png');

    // Typing asks nothing; Enter asks with the text; a chip asks at once with the current text.
    const search = market.getByPlaceholder('搜索模板');
    await search.pressSequentially('粗体');
    await search.press('Enter');
    await until('the search request', () => lists.length >= 2);
    assert.equal(lists.length, 2, 'typing sent nothing');
    assert.equal(lists[1].get('q'), '粗体');
    await chip('电商').click();
    await until('the chip request', () => lists.length >= 3);
    assert.deepEqual([lists[2].get('category'), lists[2].get('q'), lists[2].get('size')], ['电商', '粗体', '48']);
    assert.equal(await official.count(), 0, 'the official list is filtered here too');

    // A community list that cannot be read: the official cards stay, with the note. The chip's
    // question is answered first, so the scripted refusal goes to the next one.
    await until('the chip answer', () => listsAnswered >= 3);
    await search.fill('');
    await standin('POST', '/_standin/scripts', {
      method: 'GET',
      path: '/api/v1/market/list',
      envelope: { code: 9, msg: '市场维护中', data: null },
    });
    await chip('全部').click();
    await market.getByText(/^社区模板暂时读不到:.*市场维护中/).waitFor();
    assert.equal(await community.count(), 0);
    assert.equal(await official.count(), 2);

    // Away and home again: the official list is not asked for a second time in this page load.
    await page.locator('.home-tiles').getByText('公共素材库').click();
    await page.locator('[data-page="assets"]').waitFor();
    await page.getByRole('link', { name: '返回主页' }).click();
    await market.scrollIntoViewIfNeeded();
    await official.first().waitFor();
    assert.equal(officials, 1);

    // Using the community template makes its project and opens its canvas.
    await chip('电商').click();
    await community.first().click();
    const dialog = page.getByRole('dialog', { name: '<b>粗体</b>模板' });
    await dialog.getByText('1 个节点').waitFor();
    await dialog.getByRole('button', { name: '用这个模板新建项目' }).click();
    await toast(page, '已用「<b>粗体</b>模板」新建项目').waitFor();
    const opened = await until('the template canvas', async () => {
      const p = await pathOf(page);
      return p?.startsWith('/canvas/') && p !== `/canvas/${canvasId}` ? p.slice('/canvas/'.length) : null;
    });
    const token = shell.secrets.get('canvas.token');
    const projects = await json('GET', base + '/api/projects', undefined, token);
    const made = projects.find((p) => p.canvases.some((c) => c.id === opened));
    assert.ok(made, 'the canvas belongs to a new project');
    assert.equal(made.title, '<b>粗体</b>模板');

    // The editor has no way home of its own yet: a new page load starts at the home page.
    await page.reload();
    await market.scrollIntoViewIfNeeded();
    await official.first().waitFor();
    assert.equal(officials, 2, 'one request per page load');

    // An official template becomes a new canvas built in the page.
    await official.first().click();
    const od = page.getByRole('dialog', { name: '竖版开业海报' });
    await od.getByText('新建后,把节点提示词里【】中的示例值换成你自己的,再点生成。').waitFor();
    await shot(page, 'market-official-dialog.png');
    await od.getByRole('button', { name: '用这个模板新建画布' }).click();
    await toast(page, '已用「竖版开业海报」新建画布').waitFor();
    const built = await until('the new canvas route', async () => {
      const p = await pathOf(page);
      return p?.startsWith('/canvas/') && p !== `/canvas/${opened}` ? p.slice('/canvas/'.length) : null;
    });
    const doc = await until('the new canvas in loomhall', () =>
      json('GET', `${base}/api/canvas/${built}`, undefined, token).catch(() => null),
    );
    const generate = doc.nodes.find((n) => n.position.x === 440);
    assert.deepEqual(
      [generate.type, generate.title, generate.width, generate.height, generate.position.y],
      ['image', '竖版开业海报', 203, 360, 0],
    );
    assert.deepEqual(generate.metadata.generation.paramsOverride, { size: '9:16' });
    assert.equal(doc.viewport.k, 0.7);
    assert.equal(doc.nodes.find((n) => n.title === '效果示例').metadata.content, png);

    // The own published templates: "下架" only on the listed one.
    await page.reload();
    await market.scrollIntoViewIfNeeded();
    await market.getByText('我的发布').click();
    const listed = market.locator(`[data-item-id="${published.id}"]`);
    await listed.getByText('已上架', { exact: true }).waitFor();
    const reviewing = market.locator(`[data-item-id="${probe.data.item.id}"]`);
    await reviewing.getByText('审核中', { exact: true }).waitFor();
    assert.equal(await reviewing.getByRole('button', { name: '下架' }).count(), 0);
    await shot(page, 'market-mine.png');
    await listed.getByRole('button', { name: '下架' }).click();
    await page.getByText('下架后其他人就看不到这个模板了').waitFor();
    await page.locator('.ant-popconfirm').getByRole('button', { name: '下架' }).click();
    await toast(page, '已下架').waitFor();
    await listed.getByText('已下架', { exact: true }).waitFor();
    assert.equal(await listed.getByRole('button', { name: '下架' }).count(), 0);

    // The developer's state as the tab reads it on entering.
    for (const [record, text] of [
      [null, '发布模板要先成为 Quillfen 市场开发者。打开任意画布,在左上角菜单里点「发布到模板市场」即可申请。'],
      [{ status: 0, namespace: 'demo-dev' }, '开发者申请正在审核,通过后就能发布模板。'],
      [
        { status: 2, reason: '简介太短', namespace: 'demo-dev' },
        '开发者申请没有通过:简介太短。可以在画布菜单「发布到模板市场」里修改后重新申请。',
      ],
    ]) {
      await standin('POST', '/_seed/market/developer', { account: 10001, record });
      await market.getByText('发现模板').click();
      await market.getByText('我的发布').click();
      await market.getByText(text).waitFor();
    }
    await standin('POST', '/_seed/market/developer', {
      account: 10001,
      record: { status: 1, namespace: 'demo-dev', display_name: '演示开发者' },
    });
    await check();
    await context.close();
  });
});
