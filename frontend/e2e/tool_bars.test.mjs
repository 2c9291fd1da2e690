// The editor's tool bars in headless Chromium against loomhall and the stand-in: a button's
// tooltip closes when the button opens a dialog (the header's too), and the left bar's overflow arrows never cover
// an icon.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { canvasNode, solidPng } from '../tools/fixtures.mjs';
import { loomhallAs, openPage, shots, signInByPassword, servicesForSuite, until } from '../tools/page.mjs';

const env = servicesForSuite();

async function openCanvas(title, nodes, { width = 1600, height = 1000 } = {}) {
  const opened = await openPage(env);
  const { page, shell } = opened;
  await page.setViewportSize({ width, height });
  await signInByPassword(page);
  const api = loomhallAs(env, shell);
  const id = (await api('POST', '/api/projects', { type: 'single', title })).canvases[0].id;
  await api('PUT', `/api/canvas/${id}?title=${encodeURIComponent(title)}`, {
    id,
    title,
    nodes,
    connections: [],
    viewport: { x: 0, y: 0, k: 1 },
  });
  await page.goto(env.page0.url + '/');
  await page.getByText(title, { exact: true }).first().click();
  const editor = page.locator(`[data-canvas-editor="${id}"]`);
  await editor.waitFor();
  return { ...opened, editor };
}

// The tooltips drawn now, by their texts.
const shownTips = (page) =>
  page
    .locator('.ant-tooltip')
    .evaluateAll((tips) =>
      tips
        .filter((t) => t.getClientRects().length > 0 && getComputedStyle(t).opacity !== '0')
        .map((t) => t.textContent),
    );

// Hovers `button` until its tooltip `tip` shows, presses it and waits for `dialog`; then no
// tooltip may be left drawn. The tooltip must close at the press, with the pointer still on the
// button: the users' web view sends no leave when a dialog's mask appears under a resting
// pointer, so a tooltip that waits for one stays over the dialog there.
async function pressWithTip(page, button, tip, dialog) {
  await button.hover();
  await until(`the tooltip ${tip}`, async () => (await shownTips(page)).includes(tip));
  let last = [];
  const noTip = async (when) => {
    try {
      await until(`no tooltip ${when}`, async () => (last = await shownTips(page)).length === 0);
    } catch {
      assert.fail(`tooltips left drawn ${when}: ${last.join(', ')}`);
    }
  };
  await page.mouse.down();
  await noTip(`while ${tip} is pressed`);
  await page.mouse.up();
  await dialog.waitFor();
  await noTip(`over ${tip}'s dialog`);
}

describe('tool bars', () => {
  test('a tooltip closes when its button opens a dialog', async () => {
    const png = solidPng(400, 300, [40, 120, 200]);
    const picture = canvasNode('pic', 'image', 300, 200, 400, 300, {
      content: `data:image/png;base64,${Buffer.from(png).toString('base64')}`,
      status: 'success',
      naturalWidth: 400,
      naturalHeight: 300,
    });
    // a shot puts the editor in director mode, with its storyboard button
    const shot = canvasNode('s', 'shot', 900, 200, 200, 220, { shotNumber: 1 });
    const { page, check, context, editor } = await openCanvas('提示画布', [picture, shot]);

    await pressWithTip(
      page,
      page.locator('[data-tool="tool-storyboard"]'),
      '导入分镜',
      page.getByRole('dialog', { name: '导入分镜' }),
    );
    await page.keyboard.press('Escape');
    await page.getByRole('dialog', { name: '导入分镜' }).waitFor({ state: 'hidden' });

    // the header's and the zoom control's buttons that open a dialog
    const header = page.locator('[data-editor-header]');
    const zoom = page.locator('.canvas-zoom-control');
    for (const [where, button, tip, dialog] of [
      [header, '生成默认', '设置画布各类型的默认生成模型与参数', '生成默认'],
      [header, '快捷键', '快捷键', '快捷键'],
      [zoom, '快捷键', '快捷键', '快捷键'],
    ]) {
      await pressWithTip(
        page,
        where.getByRole('button', { name: button, exact: true }),
        tip,
        page.getByRole('dialog', { name: dialog }),
      );
      await page.keyboard.press('Escape');
      await page.getByRole('dialog', { name: dialog }).waitFor({ state: 'hidden' });
    }

    const bar = page.locator('[data-node-toolbar="pic"]');
    for (const [tip, dialog] of [
      ['裁剪并生成新节点', '裁剪图片'],
      ['放大图片分辨率', '图片放大'],
      ['添加蒙版遮罩后局部修改', '局部遮罩编辑'],
    ]) {
      await page.locator('[data-node-id="pic"]').click({ position: { x: 60, y: 60 } });
      await until('pic selected', async () => (await editor.getAttribute('data-selection-count')) === '1');
      await bar.waitFor();
      await pressWithTip(
        page,
        bar.getByRole('button', { name: tip, exact: true }),
        tip,
        page.getByRole('dialog', { name: dialog }),
      );
      await page.screenshot({ path: join(shots, `tool-bars-tip-${dialog}.png`) });
      await page.getByRole('dialog', { name: dialog }).getByRole('button', { name: '取消' }).first().click();
      await page.getByRole('dialog', { name: dialog }).waitFor({ state: 'hidden' });
    }
    await check();
    await context.close();
  });

  test("at 1100 × 720 the left bar's overflow arrows cover no icon", async () => {
    const shot = canvasNode('s', 'shot', 400, 200, 200, 220, { shotNumber: 1 });
    const { page, check, context } = await openCanvas('窄工具栏', [shot], { width: 1100, height: 720 });
    const scroll = page.locator('.canvas-toolbar-scroll');
    // every icon the bar shows is shown whole: none is cut by the arrows' edge of the list
    const cut = () =>
      scroll.evaluate((el) => {
        const view = el.getBoundingClientRect();
        return [...el.querySelectorAll('[data-tool]')]
          .map((b) => [b.dataset.tool, b.getBoundingClientRect()])
          .filter(([, r]) => r.bottom > view.top + 0.5 && r.top < view.bottom - 0.5)
          .filter(([, r]) => r.top < view.top - 0.5 || r.bottom > view.bottom + 0.5)
          .map(([id]) => id);
      });
    await page.getByRole('button', { name: '向下滚动工具栏' }).waitFor();
    assert.deepEqual(await cut(), [], 'at the top');
    for (let step = 0; step < 6; step++) {
      const down = page.getByRole('button', { name: '向下滚动工具栏' });
      if (!(await down.isVisible()) || (await down.isDisabled())) break;
      const before = await scroll.evaluate((el) => el.scrollTop);
      await down.click();
      await until('the bar scrolled', async () => (await scroll.evaluate((el) => el.scrollTop)) !== before);
      // once the smooth scroll has settled
      await until('the scroll settled', async () => {
        const a = await scroll.evaluate((el) => el.scrollTop);
        await page.waitForTimeout(150);
        return a === (await scroll.evaluate((el) => el.scrollTop));
      });
      assert.deepEqual(await cut(), [], `after ${step + 1} steps down`);
    }
    await page.screenshot({ path: join(shots, 'tool-bars-narrow.png') });
    await check();
    await context.close();
  });
});
