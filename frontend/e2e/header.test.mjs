// The canvas header in headless Chromium against loomhall and the stand-in, with the test shim
// as the desktop program: a drama's episode named, renamed and switched, the menu, both
// dialogs, and the coding chat's dock slot from waiting to gone.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { loomhallAs, openPage, shots, signInByPassword, servicesForSuite, until } from '../tools/page.mjs';

const env = servicesForSuite();
const WIDTH = 1280;

const pathOf = (page) => page.locator('[data-path]').first().getAttribute('data-path');
const toast = (page, text) => page.locator('.ant-message').getByText(text, { exact: true }).first();
const openMenu = (page) => page.locator('.ant-dropdown:not(.ant-dropdown-hidden)');
const surfaceWidth = (page) =>
  page.locator('.canvas-editor > .canvas-surface').evaluate((el) => el.getBoundingClientRect().width);

describe('canvas header', () => {
  test('a drama episode: titles, rename, switcher, menu, dialogs and the coding chat', async () => {
    const { context, page, shell, check } = await openPage(env);
    await signInByPassword(page);
    const api = loomhallAs(env, shell);
    const drama = await api('POST', '/api/projects', { type: 'drama', title: '雨夜', episodes: 3 });
    const [, c2, c3] = drama.canvases.map((c) => c.id);
    const listed = async (id) =>
      (await api('GET', `/api/projects/${drama.id}`)).canvases.find((c) => c.id === id)?.title;
    // The page's clock, so the 20 s of waiting for a report pass at once.
    await context.clock.install();
    await page.reload();
    await page.getByRole('button', { name: '刷新' }).click();
    await page.locator('.project-card[data-project-id]').filter({ hasText: '雨夜' }).click();
    const episodes = page.locator(`[data-page="project"][data-project-id="${drama.id}"] .episode-row`);
    await episodes.nth(1).click();
    await page.locator(`[data-canvas-editor="${c2}"]`).waitFor();

    // The episode's title after its project; the project is the way back.
    const header = page.locator('[data-editor-header]');
    const title = header.locator('[data-header-title]');
    assert.equal(await title.textContent(), '第 2 集');
    await header.getByRole('button', { name: '雨夜' }).waitFor();
    await title.hover();
    await page.getByRole('tooltip').getByText('双击修改集名称').waitFor();

    // Renaming: unchanged sends nothing, a new name reaches the project's listing.
    const renames = [];
    page.on('request', (r) => {
      if (r.method() === 'PUT' && r.url().includes('/canvases/')) renames.push(r.url());
    });
    await title.dblclick();
    await header.getByRole('textbox').press('Enter');
    await title.waitFor();
    await title.dblclick();
    await header.getByRole('textbox').fill('追车');
    await header.getByRole('textbox').press('Enter');
    await until('the new title', async () => (await title.textContent()) === '第 2 集 · 追车');
    await until('the listed title', async () => (await listed(c2)) === '追车');
    assert.equal(renames.length, 1, `one rename sent: ${renames.join(', ')}`);

    // The switcher lists every episode by number and opens another.
    await header.getByRole('button', { name: '切换集' }).click();
    const switcher = openMenu(page);
    await switcher.getByRole('menuitem', { name: '第 3 集' }).waitFor();
    assert.deepEqual(await switcher.getByRole('menuitem').allTextContents(), [
      '第 1 集',
      '第 2 集 · 追车',
      '第 3 集',
      '新建一集',
      '返回项目',
    ]);
    await switcher.getByRole('menuitem', { name: '第 3 集' }).click();
    await page.locator(`[data-canvas-editor="${c3}"]`).waitFor();
    assert.equal(await title.textContent(), '第 3 集');
    await page.screenshot({ path: join(shots, 'header-drama.png') });

    // The canvas menu of a drama episode, in order; "文档" goes to the system's opener.
    await header.getByRole('button', { name: '打开画布菜单' }).click();
    const menu = openMenu(page);
    await menu.getByRole('menuitem', { name: '文档' }).waitFor();
    assert.deepEqual(await menu.getByRole('menuitem').allTextContents(), [
      '主页(项目库)',
      '返回项目',
      '文档',
      '新建一集',
      '删除当前集',
      '导入资产',
      '导出当前画布',
      '导出成片(附 SRT 字幕)',
      '导出成片并烧录字幕',
      '另存为模板',
      '发布到模板市场',
      '撤销⌘ Z',
      '重做⌘ ⇧ Z / ⌘ Y',
    ]);
    assert.equal(await menu.getByRole('menuitem', { name: /^撤销/ }).getAttribute('aria-disabled'), 'true');
    await menu.getByRole('menuitem', { name: '文档' }).click();
    await until('the documentation opened', async () => shell.opened.length === 1);
    assert.match(shell.opened[0], /^https:\/\//);

    // Both dialogs, without buttons of their own.
    await header.getByRole('button', { name: '快捷键' }).click();
    const keys = page.getByRole('dialog', { name: '快捷键' });
    await keys.getByText('平移视图(中键拖动亦可)').waitFor();
    const redo = keys.locator('[data-shortcut-row]').filter({ hasText: 'Shift' }).filter({ hasText: '重做' });
    assert.deepEqual(await redo.locator('kbd').allTextContents(), ['Ctrl / Cmd', 'Shift', 'Z']);
    await page.keyboard.press('Escape');
    await keys.waitFor({ state: 'hidden' });
    await header.getByRole('button', { name: '生成默认' }).click();
    const defaults = page.getByRole('dialog', { name: '生成默认' });
    await defaults.locator('[data-defaults-mode]').first().waitFor();
    assert.deepEqual(
      await defaults.locator('[data-defaults-mode]').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label'))),
      ['图片', '文本', '视频', '音频'],
    );
    await page.keyboard.press('Escape');
    await defaults.waitFor({ state: 'hidden' });

    // Back to the project by the breadcrumb.
    await header.getByRole('button', { name: '雨夜' }).click();
    await until('the project page', async () => (await pathOf(page)) === `/project/${drama.id}`);
    await episodes.nth(1).click();
    await page.locator(`[data-canvas-editor="${c2}"]`).waitFor();

    // The coding chat: the slot is shown and published before the chat is asked for.
    const chat = header.getByRole('button', { name: '打开 Coding 对话' });
    const dock = page.locator('[data-coding-dock]');
    assert.equal(await surfaceWidth(page), WIDTH);
    await chat.click();
    await page.getByText('正在打开 Coding 对话…').waitFor();
    await until('the chat asked for', async () => shell.count('open_coding_chat') === 1);
    assert.equal(
      shell.calls.findIndex((c) => c.cmd === 'coding_dock_publish') <
        shell.calls.findIndex((c) => c.cmd === 'open_coding_chat'),
      true,
    );
    assert.equal(shell.dockSlot.width, 400);
    assert.equal(shell.dockSlot.x, WIDTH - 412);
    assert.equal(await surfaceWidth(page), WIDTH - 412);
    await page.screenshot({ path: join(shots, 'header-coding-waiting.png') });

    shell.dockState = 'docked';
    await dock.getByText('Coding 对话', { exact: true }).waitFor();
    shell.dockState = 'detached';
    await page.locator('[data-coding-dock="detached"]').waitFor({ state: 'attached' });
    await until('the canvas width back', async () => (await surfaceWidth(page)) === WIDTH);
    assert.notEqual(shell.dockSlot, null);
    shell.dockState = null;
    await dock.waitFor({ state: 'detached' });
    assert.equal(shell.dockSlot, null);

    // Waiting 20 s without a report: the slot goes.
    await chat.click();
    await page.getByText('正在打开 Coding 对话…').waitFor();
    await until('the second request', async () => shell.count('open_coding_chat') === 2);
    await page.clock.fastForward(20_500);
    await dock.waitFor({ state: 'detached' });
    assert.equal(shell.dockSlot, null);

    // A refused request takes the slot away and says why.
    shell.chatAnswer = new Error('QuillfenCoding 未安装');
    await chat.click();
    await toast(page, 'QuillfenCoding 未安装').waitFor();
    await dock.waitFor({ state: 'detached' });
    assert.equal(await chat.isDisabled(), false);

    // A canvas without project, from a template of this episode: its own name, no breadcrumb.
    await header.getByRole('button', { name: '打开画布菜单' }).click();
    await openMenu(page).getByRole('menuitem', { name: '另存为模板' }).click();
    // the name offered says which drama the episode is from; the one given names the template
    const nameAsk = page.getByRole('dialog', { name: '另存为模板' });
    const templateName = nameAsk.getByPlaceholder('模板名称');
    await until('the offered name', async () => /^雨夜 · 第 \d+ 集 · 追车$/.test(await templateName.inputValue()));
    await templateName.fill('追车');
    await nameAsk.getByRole('button', { name: '保存' }).click();
    await toast(page, '已另存为模板,可在首页「从模板新建」使用').waitFor();
    await header.getByRole('button', { name: '打开画布菜单' }).click();
    await openMenu(page).getByRole('menuitem', { name: '主页(项目库)' }).click();
    await until('the home page', async () => (await pathOf(page)) === '/');
    const card = page.locator('[data-templates] [data-template-id]').first();
    await card.getByRole('button', { name: '从模板新建' }).click();
    const editor = page.locator('[data-canvas-editor]');
    await editor.waitFor();
    assert.equal(await title.textContent(), '追车');
    assert.equal(await header.getByRole('button', { name: '雨夜' }).count(), 0);
    await title.hover();
    await page.getByRole('tooltip').getByText('双击修改画布名称').waitFor();

    // "新建画布" opens a numbered canvas; deleting it asks first, then goes home.
    const fromTemplate = await editor.getAttribute('data-canvas-editor');
    await header.getByRole('button', { name: '打开画布菜单' }).click();
    await openMenu(page).getByRole('menuitem', { name: '新建画布' }).click();
    await until('the new canvas', async () => {
      const id = await editor.getAttribute('data-canvas-editor').catch(() => null);
      return id && id !== fromTemplate;
    });
    const made = await editor.getAttribute('data-canvas-editor');
    const name = await title.textContent();
    assert.match(name, /^无限画布 \d+$/);
    const stored = async () => {
      try {
        await api('GET', `/api/canvas/${made}`);
        return 'stored';
      } catch (err) {
        return String(err.message).includes(': 404') ? 'gone' : String(err);
      }
    };
    await until('the new canvas stored', async () => (await stored()) === 'stored');
    const ask = page.getByRole('dialog', { name: `删除「${name}」?` });
    for (const answer of ['取消', '删除']) {
      await header.getByRole('button', { name: '打开画布菜单' }).click();
      await openMenu(page).getByRole('menuitem', { name: '删除当前画布' }).click();
      await ask.getByText('删除后无法恢复。').waitFor();
      await ask.getByRole('button', { name: answer, exact: true }).click();
      await ask.waitFor({ state: 'hidden' });
      if (answer === '取消') assert.equal(await stored(), 'stored');
    }
    await until('back home', async () => (await pathOf(page)) === '/');
    await until('the canvas deleted in loomhall', async () => (await stored()) === 'gone');
    await check();
    await context.close();
  });
});
