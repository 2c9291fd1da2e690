// The project page of a three-episode drama in headless Chromium against loomhall and the
// stand-in, tried as a new user would: episodes added, moved, renamed and deleted, assets
// uploaded and imported, cloud sync, and the way back to the last episode.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { loomhallAs, openPage, shots, signInByPassword, servicesForSuite, until } from '../tools/page.mjs';

const env = servicesForSuite();
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64',
);

const toast = (page, text) => page.locator('.ant-message-notice').filter({ hasText: text });
const pathOf = (page) => page.locator('[data-path]').first().getAttribute('data-path');
async function shot(page, name) {
  await page.waitForFunction(() =>
    document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity),
  );
  await page.screenshot({ path: join(shots, name) });
}

describe('project page', () => {
  test('a three-episode drama: episodes, assets, sync and the last episode', async () => {
    const { context, page, shell, check } = await openPage(env);
    await signInByPassword(page);
    const api = loomhallAs(env, shell);
    const drama = await api('POST', '/api/projects', { type: 'drama', title: '雨夜', episodes: 3 });
    const sent = [];
    page.on('request', (r) => {
      const url = new URL(r.url());
      if (url.origin === new URL(env.services.base).origin && r.method() !== 'GET')
        sent.push({ method: r.method(), path: url.pathname, body: r.postData() });
    });
    const sentTo = (method, suffix) => sent.filter((s) => s.method === method && s.path.endsWith(suffix));
    const order = async () => (await api('GET', `/api/projects/${drama.id}`)).canvases.map((c) => c.id);

    await page.getByRole('button', { name: '刷新' }).click();
    await page.locator('.project-card[data-project-id]').filter({ hasText: '雨夜' }).click();
    const project = page.locator(`[data-page="project"][data-project-id="${drama.id}"]`);
    await project.waitFor();
    await project.getByRole('heading', { name: '分集 · 3' }).waitFor();
    const rows = project.locator('.episode-row');
    const titles = () => rows.locator('.episode-title').allTextContents();
    assert.deepEqual(await titles(), ['第 1 集', '第 2 集', '第 3 集']);
    const [c1, c2, c3] = drama.canvases.map((c) => c.id);

    // A new episode.
    await project.getByRole('button', { name: '新建一集' }).click();
    await toast(page, '已新建「第 4 集」').waitFor();
    await project.getByRole('heading', { name: '分集 · 4' }).waitFor();
    const c4 = (await order())[3];

    // "下移" sends every id in the new order.
    const row = (i) => rows.nth(i);
    await row(0).hover();
    await row(0).getByRole('button', { name: '下移' }).click();
    await until('the new order', async () => (await order()).join() === [c2, c1, c3, c4].join());
    // The page's request events reach this process on their own channel, after loomhall may answer.
    const lastOrderSent = () => JSON.parse(sentTo('PUT', '/canvases/order').at(-1)?.body ?? '{}').ids?.join();
    await until('the order sent', async () => lastOrderSent() === [c2, c1, c3, c4].join());
    assert.equal(await row(0).getByRole('button', { name: '上移' }).isDisabled(), true);
    await row(3).hover();
    assert.equal(await row(3).getByRole('button', { name: '下移' }).isDisabled(), true);

    // Dragging episode 3 onto episode 1 puts it first.
    const dragTo = async (from, to) => {
      const handle = row(from).locator('.episode-handle');
      const a = await handle.boundingBox();
      const b = await row(to).boundingBox();
      await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
      await page.mouse.down();
      for (let i = 1; i <= 10; i++)
        await page.mouse.move(a.x + a.width / 2, a.y + ((b.y + b.height / 2 - a.y) * i) / 10);
      await page.mouse.up();
    };
    await dragTo(2, 0);
    await until('the dragged order', async () => (await order()).join() === [c3, c2, c1, c4].join());
    await until('the dragged order sent', async () => lastOrderSent() === [c3, c2, c1, c4].join());

    // A reorder loomhall refuses is put back, with loomhall's words.
    await page.route('**/canvases/order', (route) =>
      route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"磁盘已满"}' }),
    );
    const before = await titles();
    await row(1).hover();
    await row(1).getByRole('button', { name: '上移' }).click();
    const refused = toast(page, '磁盘已满');
    await refused.waitFor();
    assert.doesNotMatch(await refused.textContent(), /500/);
    await until('the old order', async () => (await titles()).join() === before.join());
    await page.unroute('**/canvases/order');

    // A rename to blanks or to the same title sends nothing; a real one is kept.
    const renames = () =>
      sent.filter((s) => s.method === 'PUT' && /\/canvases\/[^/]+$/.test(s.path) && !s.path.endsWith('/order'));
    for (const typed of ['   ', '第 3 集']) {
      await row(0).hover();
      await row(0).getByRole('button', { name: '重命名' }).click();
      const input = row(0).getByRole('textbox', { name: '重命名' });
      await input.fill(typed);
      await input.press('Enter');
      await input.waitFor({ state: 'detached' });
    }
    assert.equal(renames().length, 0);
    await row(0).hover();
    await row(0).getByRole('button', { name: '重命名' }).click();
    await row(0).getByRole('textbox', { name: '重命名' }).fill('  追光  ');
    await row(0).getByRole('textbox', { name: '重命名' }).press('Enter');
    await row(0).getByText('第 1 集 · 追光').waitFor();
    assert.deepEqual(JSON.parse(renames().at(-1).body), { title: '追光' });

    // Delete the last episode after confirming.
    await row(3).hover();
    await row(3).getByRole('button', { name: '删除' }).click();
    await page.getByText('删除「第 4 集」?').waitFor();
    await page.locator('.ant-popconfirm').getByRole('button', { name: '删除' }).click();
    await toast(page, '已删除').waitFor();
    await project.getByRole('heading', { name: '分集 · 3' }).waitFor();
    assert.deepEqual(await order(), [c3, c2, c1]);
    await shot(page, 'project-episodes.png');

    // The same image uploaded twice is one library file of the project.
    const uploads = () => sent.filter((s) => s.method === 'POST' && s.path === '/api/files').length;
    const picker = project.locator('input[data-upload="project-assets"]');
    const assets = project.locator('.project-asset-tile');
    for (let i = 0; i < 2; i++) {
      await picker.setInputFiles({ name: `海报${i}.png`, mimeType: 'image/png', buffer: PNG });
      await toast(page, '已添加到项目素材库').nth(i).waitFor();
    }
    assert.equal(uploads(), 1);
    await assets.first().waitFor();
    assert.equal(await assets.count(), 1);

    // From the public library: one text asset, imported as a copy.
    const form = new FormData();
    form.append('file', new Blob(['公共库里的文案'], { type: 'text/markdown' }), '公共文案.md');
    const pub = await fetch(env.services.base + '/api/files', {
      method: 'POST',
      headers: { Authorization: `Bearer ${shell.secrets.get('canvas.token')}` },
      body: form,
    }).then((r) => r.json());
    await project.getByRole('button', { name: '从公共库导入' }).click();
    const dialog = page.getByRole('dialog', { name: '从公共库导入' });
    await dialog.getByRole('button', { name: '导入', exact: true }).click();
    await toast(page, '请先选择要导入的素材').waitFor();
    await dialog.locator(`[data-asset-id="${pub.id}"]`).click();
    await dialog.getByRole('button', { name: '导入 1 个' }).click();
    await toast(page, '已导入 1 个素材到项目').waitFor();
    await dialog.waitFor({ state: 'hidden' });
    await project.getByText('2 个', { exact: true }).waitFor();

    // Cloud sync: on, then followed until both assets are up.
    await project.getByRole('switch', { name: '同步到云端' }).click();
    await toast(page, '已打开同步,项目素材会自动上传到云盘').waitFor();
    await project.getByText('已同步 2/2').waitFor({ timeout: 30000 });
    await shot(page, 'project-assets.png');

    // A speech clip in the project's index: shown and counted with the rest, as on the home card.
    const speech = new FormData();
    speech.append('file', new Blob([Buffer.from('ID3 speech')], { type: 'audio/mpeg' }), '旁白.mp3');
    speech.append('project_id', drama.id);
    const clip = await fetch(env.services.base + '/api/files', {
      method: 'POST',
      headers: { Authorization: `Bearer ${shell.secrets.get('canvas.token')}` },
      body: speech,
    }).then((r) => r.json());
    await project.getByRole('button', { name: '刷新素材' }).click();
    await project.getByText('3 个', { exact: true }).waitFor();
    await project.locator(`[data-asset-id="${clip.id}"]`).getByText('旁白.mp3').waitFor();
    assert.equal((await api('GET', `/api/projects/${drama.id}`)).asset_count, 3);

    // Open an episode; on the next visit the page offers to continue there.
    await row(1).click();
    await until('the episode', async () => (await pathOf(page)) === `/canvas/${c2}`);
    // the editor notes the episode as the last one once it is open, not when the path changes
    await page.locator(`[data-canvas-editor="${c2}"]`).waitFor();
    await page.reload();
    await page.locator('.project-card[data-project-id]').filter({ hasText: '雨夜' }).getByText('3 个素材').waitFor();
    await page.locator('.project-card[data-project-id]').filter({ hasText: '雨夜' }).click();
    await row(1).getByText('上次', { exact: true }).waitFor();
    await project.getByRole('button', { name: '继续上次 · 第 2 集' }).click();
    await until('the last episode', async () => (await pathOf(page)) === `/canvas/${c2}`);
    await check();
    await context.close();
  });

  test('an episode dragged to the top keeps its title; a project canvas lists the project material', async () => {
    const { context, page, shell, check } = await openPage(env, { sidePanel: true });
    await signInByPassword(page);
    const api = loomhallAs(env, shell);
    const drama = await api('POST', '/api/projects', { type: 'drama', title: '晨跑', episodes: 4 });
    const ids = drama.canvases.map((c) => c.id);
    await page.getByRole('button', { name: '刷新' }).click();
    await page.locator('.project-card[data-project-id]').filter({ hasText: '晨跑' }).click();
    const project = page.locator(`[data-page="project"][data-project-id="${drama.id}"]`);
    await project.getByRole('heading', { name: '分集 · 4' }).waitFor();
    const rows = project.locator('.episode-row');
    const titles = () => rows.locator('.episode-title').allTextContents();

    const handle = rows.nth(3).locator('.episode-handle');
    const a = await handle.boundingBox();
    const b = await rows.nth(0).boundingBox();
    await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
    await page.mouse.down();
    for (let i = 1; i <= 10; i++) await page.mouse.move(a.x + a.width / 2, a.y + ((b.y + b.height / 2 - a.y) * i) / 10);
    await page.mouse.up();
    await until('the dragged order stored', async () => {
      const got = await api('GET', `/api/projects/${drama.id}`);
      return got.canvases.map((c) => c.id).join() === [ids[3], ids[0], ids[1], ids[2]].join();
    });
    await until(
      'the titles in the new order',
      async () => (await titles()).join() === '第 4 集,第 1 集,第 2 集,第 3 集',
    );
    assert.deepEqual(await rows.locator('.episode-number').allTextContents(), ['1', '2', '3', '4']);

    // the moved episode opened, then the page again: the way back names it once, its tag whole
    await rows.nth(0).click();
    await page.locator(`[data-canvas-editor="${ids[3]}"]`).waitFor();
    await page.reload();
    await page.locator('.project-card[data-project-id]').filter({ hasText: '晨跑' }).click();
    await project.getByRole('button', { name: '继续上次 · 第 4 集' }).waitFor();
    const tag = rows.nth(0).locator('.episode-last');
    await tag.getByText('上次', { exact: true }).waitFor();
    const fits = await tag.evaluate((el) => el.scrollWidth <= el.clientWidth + 1 && el.clientWidth >= 20);
    assert.ok(fits, 'the last-opened tag shows its whole text');
    await shot(page, 'project-moved-episode.png');

    // a single project opens straight into its canvas, before anything loaded its material
    const single = await api('POST', '/api/projects', { type: 'single', title: '街景' });
    const form = new FormData();
    form.append('file', new Blob(['林夏跑过街口'], { type: 'text/markdown' }), '开场文案.md');
    form.append('project_id', single.id);
    const up = await fetch(env.services.base + '/api/files', {
      method: 'POST',
      headers: { Authorization: `Bearer ${shell.secrets.get('canvas.token')}` },
      body: form,
    });
    assert.ok(up.ok, await up.clone().text());
    await page.reload();
    await page.locator('.project-card[data-project-id]').filter({ hasText: '街景' }).click();
    await page.locator(`[data-canvas-editor="${single.canvases[0].id}"]`).waitFor();
    const panel = page.locator('[data-side-panel]');
    await panel.getByRole('tab', { name: '资产' }).click();
    await panel.getByText('项目素材', { exact: true }).waitFor();
    await panel.locator('.side-panel-card').filter({ hasText: '开场文案' }).waitFor();
    await panel.getByText('林夏跑过街口', { exact: true }).waitFor();
    // a picture added here joins the project's material
    await panel
      .locator('input[data-upload="side-panel-assets"]')
      .setInputFiles({ name: '街口.png', mimeType: 'image/png', buffer: PNG });
    await toast(page, '已添加 1 个资产').waitFor();
    await panel.locator('.side-panel-card').filter({ hasText: '街口.png' }).waitFor();
    const files = await api('GET', `/api/files?project_id=${single.id}`);
    assert.ok(JSON.stringify(files).includes('街口.png'), 'stored in the project');
    await shot(page, 'project-canvas-assets.png');
    await check();
    await context.close();
  });
});
