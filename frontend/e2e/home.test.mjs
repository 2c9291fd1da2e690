// The home page and project library in headless Chromium against loomhall and the stand-in.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, renameSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { zipSync, strToU8 } from 'fflate';
import { openPage, shots, signInByPassword, servicesForSuite } from '../tools/page.mjs';

const env = servicesForSuite();

// Talks to loomhall with the page's session, as a second client would.
function service(shell) {
  const token = shell.secrets.get('canvas.token');
  assert.ok(token, 'signed in');
  return async (method, path, body) => {
    const res = await fetch(env.services.base + path, {
      method,
      headers: { Authorization: `Bearer ${token}`, ...(body ? { 'Content-Type': 'application/json' } : {}) },
      body: body ? JSON.stringify(body) : undefined,
    });
    const text = await res.text();
    if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${text}`);
    return text ? JSON.parse(text) : undefined;
  };
}

async function until(what, probe, limit = 10000) {
  const end = Date.now() + limit;
  for (;;) {
    const got = await probe();
    if (got) return got;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const listed = async (api, id) => (await api('GET', '/api/projects')).find((p) => p.id === id);
// Screenshots wait until menus and dialogs have finished moving.
async function shot(page, name) {
  await page.waitForFunction(() =>
    document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity),
  );
  await page.screenshot({ path: join(shots, name) });
}
const pathOf = (page) => page.locator('[data-path]').first().getAttribute('data-path');
const toast = (page, text) => page.locator('.ant-message-notice').filter({ hasText: text });
const card = (page, title) => page.locator('.project-card[data-project-id]').filter({ hasText: title });

async function cardMenu(page, title, item) {
  const c = card(page, title);
  await c.hover();
  await c.getByRole('button', { name: '项目操作' }).click();
  await page.getByRole('menuitem', { name: item }).click();
}

// A canvas package of n empty canvases titled "<tag> 1" to "<tag> n".
const pkg = (tag, n) =>
  Buffer.from(
    zipSync({
      'projects.json': strToU8(
        JSON.stringify({
          app: 'driftboard',
          version: 3,
          projects: Array.from({ length: n }, (_, i) => ({
            project: { id: `${tag}${i}`, title: `${tag} ${i + 1}`, nodes: [], connections: [] },
            files: [],
          })),
        }),
      ),
    }),
  );

async function signedIn(opts) {
  const opened = await openPage(env, opts);
  await signInByPassword(opened.page);
  await opened.page.locator('[data-page="home"]').waitFor();
  return opened;
}

describe('home page and project library', () => {
  test('a single project made in the dialog opens its canvas', async () => {
    const { context, page, shell, check } = await signedIn();
    const api = service(shell);
    const { parent_dir: parentDir } = await api('GET', '/api/projects/defaults');
    await page.getByText('还没有项目,新建一个开始创作吧').waitFor();

    await page.locator('.home-hero').getByRole('button', { name: '新建项目' }).click();
    await page.getByRole('dialog', { name: '新建项目' }).waitFor();
    await shot(page, 'home-new-project-kinds.png');
    await page.getByRole('button', { name: /单一独立项目/ }).click();
    const dialog = page.getByRole('dialog', { name: '单一独立项目' });
    const name = dialog.locator('input[name="project-name"]');
    await dialog.waitFor();
    assert.equal(await name.inputValue(), '未命名项目');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('name')), 'project-name');
    // The defaults fill the empty location.
    const location = dialog.locator('input[name="project-location"]');
    await until('the default location', async () => (await location.inputValue()) === parentDir);

    // The folder picker puts its folder into the location, starting at the current one.
    const picked = mkdtempSync(join(tmpdir(), 'qf-home-pick-'));
    shell.dialogAnswer = picked;
    await dialog.getByRole('button', { name: '选择位置' }).click();
    await until('the picked location', async () => (await location.inputValue()) === picked);
    const pick = shell.calls.filter((c) => c.cmd === 'plugin:dialog|open').at(-1);
    assert.deepEqual(pick.args, {
      directory: true,
      multiple: false,
      title: '选择项目存放位置',
      defaultPath: parentDir,
    });

    // Names the service's folder rules would refuse are stopped here, with nothing sent.
    for (const [typed, warning] of [
      ['   ', '请填写项目名称'],
      ['a/b', '项目名称不能包含 \\ / : * ? " < > | 等字符'],
      ['a:b', '项目名称不能包含 \\ / : * ? " < > | 等字符'],
    ]) {
      await name.fill(typed);
      await name.press('Enter');
      await toast(page, warning).last().waitFor();
    }
    assert.deepEqual(await api('GET', '/api/projects'), []);
    await name.fill('x'.repeat(70));
    assert.equal((await name.inputValue()).length, 60, 'a 61st character cannot be typed');

    await name.fill('海报 一号');
    await dialog.getByText(`将创建文件夹:${picked}/海报 一号`).waitFor();
    await shot(page, 'home-new-project-form.png');
    await name.press('Enter');
    await toast(page, '项目已创建').waitFor();

    const projects = await api('GET', '/api/projects');
    assert.equal(projects.length, 1);
    const [made] = projects;
    assert.equal(made.type, 'single');
    assert.equal(made.title, '海报 一号');
    assert.equal(made.path, join(picked, '海报 一号'));
    assert.ok(existsSync(join(made.path, 'project.qcanvas')));
    assert.equal(made.canvases.length, 1);
    await until('the canvas route', async () => (await pathOf(page)) === `/canvas/${made.canvases[0].id}`);
    await check();
    await context.close();
  });

  test('rename and remove reach the list; open-project re-registers the folder; a bad folder says why', async () => {
    const { context, page, shell, check } = await signedIn();
    const api = service(shell);
    const drama = await api('POST', '/api/projects', { type: 'drama', title: '雨夜', episodes: 3 });
    await page.getByRole('button', { name: '刷新' }).click();
    const c = card(page, '雨夜');
    await c.waitFor();
    await c.getByText('3 集').waitFor();
    await c.getByText('短剧').waitFor();
    await shot(page, 'home-library.png');

    await cardMenu(page, '雨夜', '重命名');
    const rename = page.getByRole('dialog', { name: '重命名项目' });
    await rename.getByText('只改显示名,不会重命名磁盘上的文件夹。').waitFor();
    const input = rename.getByRole('textbox', { name: '重命名项目' });
    assert.equal(await input.inputValue(), '雨夜');
    await input.fill('  雨夜 · 第二季  ');
    await input.press('Enter');
    await until('the renamed project', async () => (await listed(api, drama.id))?.title === '雨夜 · 第二季');
    await card(page, '雨夜 · 第二季').waitFor();

    await cardMenu(page, '雨夜 · 第二季', '从最近列表移除');
    await toast(page, '已从最近列表移除').waitFor();
    assert.ok(!(await listed(api, drama.id)), 'gone from the list');
    assert.ok(existsSync(join(drama.path, 'project.qcanvas')), 'the folder stays');
    await card(page, '雨夜').waitFor({ state: 'detached' });

    const openButton = page.locator('.home-hero').getByRole('button', { name: '打开项目' });
    // Cancelled: nothing happens. A failing picker: its message.
    shell.dialogAnswer = null;
    await openButton.click();
    shell.dialogAnswer = new Error('没有可用的图形显示');
    await openButton.click();
    await toast(page, '没有可用的图形显示').waitFor();
    // A folder without a project file: loomhall's words without the status code.
    shell.dialogAnswer = mkdtempSync(join(tmpdir(), 'qf-home-empty-'));
    await openButton.click();
    const refused = toast(page, '这个文件夹不是 QuillfenCanvas 项目(缺少 project.qcanvas)');
    await refused.waitFor();
    assert.doesNotMatch(await refused.textContent(), /400/);
    assert.ok(!(await listed(api, drama.id)));

    shell.dialogAnswer = drama.path;
    await openButton.click();
    await until('the project route', async () => (await pathOf(page)) === `/project/${drama.id}`);
    const back = await listed(api, drama.id);
    assert.ok(back, 'registered again');
    assert.equal(back.canvases.length, 3);
    assert.ok(back.last_opened_at, 'opening marks it opened');
    const picks = shell.calls.filter((x) => x.cmd === 'plugin:dialog|open');
    assert.equal(picks.length, 4);
    for (const p of picks) {
      assert.deepEqual(p.args, { directory: true, multiple: false, title: '选择项目文件夹(包含 project.qcanvas)' });
    }
    await check();
    await context.close();
  });

  test('in a plain browser: a typed path opens, a missing folder is relocated, a folder is deleted after confirming', async () => {
    const { context, page, check } = await signedIn({
      shell: null,
      query: `?loomhall=${encodeURIComponent(env.services.base)}`,
    });
    // No bridge: the token lives in the page; read it from the page's own requests.
    let token = '';
    page.on('request', (r) => {
      const h = r.headers().authorization;
      if (h) token = h.slice('Bearer '.length);
    });
    await page.getByRole('button', { name: '刷新' }).click();
    await until('a request with the session', async () => token);
    const api = service({ secrets: new Map([['canvas.token', token]]) });
    const shelf = mkdtempSync(join(tmpdir(), 'qf-home-shelf-'));
    const kept = await api('POST', '/api/projects', { type: 'drama', title: '旧片', episodes: 1, parent_dir: shelf });
    await api('DELETE', `/api/projects/${kept.id}`);

    const openButton = page.locator('.home-hero').getByRole('button', { name: '打开项目' });
    await openButton.click();
    const dialog = page.getByRole('dialog', { name: '打开项目' });
    const path = dialog.getByRole('textbox', { name: '打开项目' });
    await path.press('Enter');
    await toast(page, '请输入项目文件夹路径').waitFor();
    await path.fill(join(kept.path, 'project.qcanvas'));
    await shot(page, 'home-open-typed.png');
    await dialog.getByRole('button', { name: /^打\s?开$/ }).click();
    await until('the project route', async () => (await pathOf(page)) === `/project/${kept.id}`);
    await dialog.waitFor({ state: 'hidden' });

    // Back home; the folder moves away meanwhile.
    const moved = kept.path + ' 搬走';
    renameSync(kept.path, moved);
    await page.getByRole('link', { name: /返回(主页|首页)/ }).click();
    await page.locator('[data-page="home"]').waitFor();
    const lost = card(page, '旧片');
    await lost.getByText('找不到文件夹').waitFor();
    await lost.hover();
    await lost.getByRole('button', { name: '项目操作' }).click();
    const menu = page.getByRole('menu');
    await menu.getByRole('menuitem', { name: '从最近列表移除' }).waitFor();
    assert.equal(await menu.getByRole('menuitem', { name: '重命名' }).count(), 0);
    assert.equal(await menu.getByRole('menuitem', { name: /删除项目文件夹/ }).count(), 0);
    await page.keyboard.press('Escape');
    await shot(page, 'home-missing.png');
    await lost.getByRole('button', { name: '重新定位' }).click();
    await path.fill(moved);
    await path.press('Enter');
    await toast(page, '已重新找到项目文件夹').waitFor();
    assert.equal(await pathOf(page), '/', 'relocating stays on the home page');
    await until('the project found again', async () => (await listed(api, kept.id))?.path === moved);
    await card(page, '旧片').getByText('1 集').waitFor();

    // Deleting asks first; cancelling keeps everything.
    await cardMenu(page, '旧片', '删除项目文件夹…');
    const confirm = page.getByRole('dialog', { name: '删除项目「旧片」?' });
    await confirm.getByText(moved).waitFor();
    await shot(page, 'home-delete-confirm.png');
    await confirm.getByRole('button', { name: /^取\s?消$/ }).click();
    assert.ok(await listed(api, kept.id));
    await cardMenu(page, '旧片', '删除项目文件夹…');
    await confirm.getByRole('button', { name: '删除项目文件夹' }).click();
    await toast(page, '项目已删除').waitFor();
    assert.ok(!(await listed(api, kept.id)));
    await until('the folder gone', async () => !existsSync(join(moved, 'project.qcanvas')));
    await check();
    await context.close();
  });

  test('an imported canvas is listed among the projects at once', async () => {
    const { page, check } = await signedIn();
    await page.locator('[data-templates] button:not([disabled])').filter({ hasText: '导入画布' }).waitFor();
    await page.locator('input[data-package-input]').setInputFiles({
      name: 'one.zip',
      mimeType: 'application/zip',
      buffer: pkg('丙', 1),
    });
    await toast(page, '已导入 1 个画布').waitFor();
    // no 刷新 pressed: the list shows what the import saved
    await card(page, '丙 1').waitFor();
    await check();
  });

  // Last: it leaves hundreds of projects behind.
  test('a package of many canvases: told imported once loomhall holds the last; a failed save names how many were saved', async () => {
    const { page, shell, check } = await signedIn();
    const api = service(shell);
    const projects = async () => (await api('GET', '/api/projects')).length;
    const input = page.locator('input[data-package-input]');
    let release;
    const held = new Promise((r) => (release = r));
    let refused = '';
    // Saves are told apart by the title they carry, whatever else the page saves meanwhile.
    await page.route('**/api/canvas/*', async (route) => {
      const title = new URL(route.request().url()).searchParams.get('title');
      if (route.request().method() !== 'PUT') return route.continue();
      if (title === refused)
        return route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"磁盘已满"}' });
      if (title === '甲 150') await held;
      return route.continue();
    });

    // 250 canvases: a save of the second hundred waits until the progress is seen; success comes
    // after the last.
    // The button is enabled once the canvas library has loaded, as the user would wait for it.
    await page.locator('[data-templates] button:not([disabled])').filter({ hasText: '导入画布' }).waitFor();
    const before = await projects();
    await input.setInputFiles({ name: 'many.zip', mimeType: 'application/zip', buffer: pkg('甲', 250) });
    await toast(page, '正在导入画布 100/250').waitFor();
    assert.equal(await toast(page, '已导入').count(), 0);
    release();
    await toast(page, '已导入 250 个画布').waitFor();
    assert.equal(await projects(), before + 250);
    await toast(page, '已导入 250 个画布').waitFor({ state: 'detached' });

    // One save of the next package's second hundred is refused: the first hundred and 99 are kept.
    refused = '乙 130';
    const next = await projects();
    await input.setInputFiles({ name: 'many.zip', mimeType: 'application/zip', buffer: pkg('乙', 250) });
    await toast(page, '导入未完成:已保存 199/250 个画布,其余没有导入(磁盘已满)').waitFor();
    assert.equal(await projects(), next + 199);
    await page.unroute('**/api/canvas/*');
    await check();
  });
});
