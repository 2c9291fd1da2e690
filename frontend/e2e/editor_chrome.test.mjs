// The editor's fixed controls and what floats over the plane, in headless Chromium: opened panels
// are panned into the uncovered plane, the tool bar keeps its buttons in place, keys act on the
// canvas after a tool bar click, and new content lands where it can be seen.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { canvasNode } from '../tools/fixtures.mjs';
import {
  coveredPoints,
  loomhallAs,
  openPage,
  seenWhole,
  shots,
  signInByPassword,
  servicesForSuite,
  until,
} from '../tools/page.mjs';

const env = servicesForSuite();

const node = (id, type, x, y) => canvasNode(id, type, x, y, 340, 240);

// A signed-in page at 1600 × 1000 on a fresh canvas holding `nodes`.
async function openCanvas(title, nodes, viewport, { sidePanel = false } = {}) {
  const opened = await openPage(env, { sidePanel });
  const { page, shell } = opened;
  await page.setViewportSize({ width: 1600, height: 1000 });
  await signInByPassword(page);
  const api = loomhallAs(env, shell);
  const id = (await api('POST', '/api/projects', { type: 'single', title })).canvases[0].id;
  await api('PUT', `/api/canvas/${id}?title=${encodeURIComponent(title)}`, {
    id,
    title,
    nodes,
    connections: [],
    viewport,
  });
  await page.goto(env.page0.url + '/');
  await page.getByText(title, { exact: true }).first().click();
  const editor = page.locator(`[data-canvas-editor="${id}"]`);
  await editor.waitFor();
  return { ...opened, api, id, editor };
}

const box = (page, selector) => page.locator(selector).first().boundingBox();
// Drags the side panel's grip out until the panel is at its widest.
async function widestSidePanel(page) {
  const grip = await box(page, '.side-panel-grip');
  await page.mouse.move(grip.x + 3, grip.y + 300);
  await page.mouse.down();
  await page.mouse.move(grip.x - 300, grip.y + 300, { steps: 6 });
  await page.mouse.up();
  await page.locator('[data-side-panel].open[data-width="480"]').waitFor();
}

const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

describe('floating controls and placement in headless Chromium', () => {
  test('an opened panel out of sight is panned into the plane, clear of every fixed control', async () => {
    // each case: zoom, and where the node's corner lies on the screen at that zoom
    const cases = [
      ['under the side panel at the bottom right', 1, 1200, 700],
      ['under the tool bar on the left', 1, 10, 300],
      ['under the header', 1, 500, 20],
      ['below the window at half size', 0.5, 800, 900],
      ['off the right at 1.5', 1.5, 1000, 300],
    ];
    const { page, check, context, api } = await openCanvas('面板画布', [], { x: 0, y: 0, k: 1 }, { sidePanel: true });
    for (const [name, k, sx, sy] of cases) {
      const id = (await api('POST', '/api/projects', { type: 'single', title: name })).canvases[0].id;
      const nodes = [node('p', 'image', sx / k, sy / k)];
      await api('PUT', `/api/canvas/${id}?title=${encodeURIComponent(name)}`, {
        id,
        title: name,
        nodes,
        connections: [],
        viewport: { x: 0, y: 0, k },
      });
      await page.goto(env.page0.url + '/');
      await page.getByText(name, { exact: true }).first().click();
      const editor = page.locator(`[data-canvas-editor="${id}"]`);
      await editor.waitFor();
      await page.locator('[data-side-panel].open').waitFor();
      // a click on the part of the node in sight opens its panel
      const nb = await box(page, '[data-node-id="p"]');
      await page.mouse.click(Math.max(nb.x + 40, 120), Math.min(Math.max(nb.y + nb.height / 2, 90), 960));
      await until(`the panel of ${name}`, async () => (await editor.getAttribute('data-panel-node')) === 'p');
      const sel = '[data-canvas-node-panel="p"]';
      await seenWhole(page, sel, `${name}: the panel seen whole`);
      const panel = await box(page, sel);
      const side = await box(page, '[data-side-panel]');
      assert.ok(panel.x + panel.width <= side.x, `${name}: the panel ends left of the side panel`);
      const title = await coveredPoints(page, '[data-node-id="p"] .node-title', '[data-node-id="p"]');
      assert.deepEqual(title, [], `${name}: the title shows`);
      await page.screenshot({ path: join(shots, `editor-chrome-panel-${cases.findIndex((c) => c[0] === name)}.png`) });
    }
    await check();
    await context.close();
  });

  test('the tool bar keeps its buttons in place and the keys act on the canvas after its commands', async () => {
    const { page, check, context, editor } = await openCanvas('工具栏画布', [node('a', 'text', 600, 300)], {
      x: 0,
      y: 0,
      k: 1,
    });
    await page.locator('[data-node-id="a"]').waitFor();
    const places = () =>
      page.evaluate(() =>
        [...document.querySelectorAll('.canvas-toolbar [data-tool]')].map((b) => {
          const r = b.getBoundingClientRect();
          return [b.dataset.tool, Math.round(r.top), Math.round(r.left)];
        }),
      );
    const before = await places();
    assert.equal(await page.locator('[data-tool="tool-delete"]').isDisabled(), true, 'nothing to delete yet');
    await page.locator('[data-node-id="a"]').click({ position: { x: 40, y: 40 } });
    await until('a selected', async () => (await editor.getAttribute('data-selection-count')) === '1');
    assert.deepEqual(await places(), before, 'selecting moves no button');
    assert.equal(await page.locator('[data-tool="tool-delete"]').isDisabled(), false);

    // a new picture from the tool bar is selected; Delete removes it at once, Escape deselects
    const count = () => page.locator('[data-node-id]').count();
    const n0 = await count();
    await page.locator('[data-tool="tool-image"]').click();
    await until('the new picture', async () => (await count()) === n0 + 1);
    await page.keyboard.press('Escape');
    await until('Escape deselects', async () => (await editor.getAttribute('data-selection-count')) === '0');
    await page.locator('[data-tool="tool-video"]').click();
    await until('the new video', async () => (await count()) === n0 + 2);
    // the new node lands in the plane: below the header, left of the edge, right of the tool bar
    const made = await page.evaluate(() => {
      const ids = [...document.querySelectorAll('[data-node-id]')].map((e) => e.getAttribute('data-node-id'));
      return ids.find((x) => x.startsWith('video'));
    });
    assert.ok(made, 'a video node');
    const header = await box(page, '[data-editor-header]');
    const toolbar = await box(page, '.canvas-toolbar-pill');
    const nb = await box(page, `[data-node-id="${made}"]`);
    assert.ok(nb.y >= header.y + header.height, 'the new node is below the header');
    assert.ok(nb.x >= toolbar.x + toolbar.width, 'the new node is right of the tool bar');
    await page.keyboard.press('Delete');
    await until('Delete after a tool bar click', async () => (await count()) === n0 + 1);

    // after the zoom control's view fit, Ctrl+A reaches the canvas
    await page.getByRole('button', { name: '重置视图' }).click();
    await page.keyboard.press('Control+a');
    await until('all selected', async () => (await editor.getAttribute('data-selection-count')) === String(n0 + 1));

    // the minimap sits beside the tool bar, not over it
    await page.getByRole('button', { name: '打开小地图' }).click();
    await page.locator('.canvas-minimap').waitFor();
    assert.ok(!overlap(await box(page, '.canvas-minimap'), await box(page, '.canvas-toolbar-pill')));
    await check();
    await context.close();
  });

  test("a node's tool bar stays clear of its title and of the header", async () => {
    const { page, check, context, editor } = await openCanvas('浮动画布', [node('t', 'image', 400, 40)], {
      x: 0,
      y: 0,
      k: 1,
    });
    await page.locator('[data-node-id="t"]').click({ position: { x: 60, y: 120 } });
    await until('t selected', async () => (await editor.getAttribute('data-selection-count')) === '1');
    await page.locator('[data-node-toolbar="t"]').waitFor();
    // the click opened the panel, which pans the node down from under the header
    await seenWhole(page, '[data-canvas-node-panel="t"]', 'the panel of t');
    const bar = await box(page, '[data-node-toolbar="t"]');
    const title = await box(page, '[data-node-id="t"] .node-title');
    const header = await box(page, '[data-editor-header]');
    assert.ok(!overlap(bar, title), 'the title stays readable');
    assert.ok(bar.y >= header.y + header.height, 'the bar stays below the header');
    await check();
    await context.close();
  });

  test('a wide node tool bar stays inside a narrow window on one row; groups and libraries stay readable', async () => {
    const member = { ...node('m', 'text', 424, 424), metadata: { status: 'idle', groupId: 'g' } };
    const { page, check, context, editor } = await openCanvas(
      '编组画布',
      [canvasNode('g', 'group', 400, 400, 700, 400), member, node('s', 'shot', 1200, 300)],
      { x: 0, y: 0, k: 1 },
      { sidePanel: true },
    );
    await page.locator('[data-side-panel].open').waitFor();
    // the member lies 24 inside the group's corner: the group's label above it stays uncovered
    await page.locator('[data-node-id="m"]').waitFor();
    const label = '[data-node-id="g"] .node-header';
    assert.deepEqual(await coveredPoints(page, `${label} .node-size`, '[data-node-id="g"]'), []);
    // nor does the member's title, shown above it while the pointer is on it
    await page.locator('[data-node-id="m"]').hover({ position: { x: 100, y: 120 } });
    await page.locator('[data-node-id="m"] .node-title').waitFor();
    for (const part of await page.locator(`${label} span`).all())
      assert.ok(!overlap(await part.boundingBox(), await box(page, '[data-node-id="m"] .node-title')));
    // the character library opens left of the side panel
    await page.locator('[data-editor-header]').getByRole('button', { name: '角色库' }).click();
    await page.locator('[data-library-panel]').waitFor();
    assert.ok(!overlap(await box(page, '[data-library-panel]'), await box(page, '[data-side-panel]')));
    await seenWhole(page, '[data-library-panel]', 'the library');
    await page.locator('[data-library-panel]').getByRole('button', { name: '关闭' }).click();

    // at the window's least width beside the widest side panel, the text node's tool bar is wider
    // than the plane: it stays inside it on one row (its labels dropped, then scrolled)
    await page.setViewportSize({ width: 1100, height: 800 });
    await widestSidePanel(page);
    await page.locator('[data-node-id="m"]').click({ position: { x: 40, y: 100 } });
    await until('m selected', async () => (await editor.getAttribute('data-selection-count')) === '1');
    await page.locator('[data-node-toolbar="m"]').waitFor();
    const surface = await box(page, '[data-canvas-surface]');
    const right = (await box(page, '[data-side-panel]')).x;
    await until('the bar inside the plane', async () => {
      const bar = await box(page, '[data-node-toolbar="m"]');
      return bar.x >= surface.x + 64 && bar.x + bar.width <= right;
    });
    const bar = await box(page, '[data-node-toolbar="m"]');
    const button = await box(page, '[data-node-toolbar="m"] [data-toolbar-button="info"]');
    assert.ok(bar.height < button.height * 2, `one row: ${bar.height} high, a button ${button.height}`);
    await page.screenshot({ path: join(shots, 'editor-chrome-narrow.png') });
    await check();
    await context.close();
  });
});

describe('menus and their hints in headless Chromium', () => {
  test('the node chooser opened low down stays inside the plane', async () => {
    const { page, check, context } = await openCanvas('低处菜单', [], { x: 0, y: 0, k: 1 });
    const surface = await box(page, '[data-canvas-surface]');
    // just above the zoom control, where a menu opened downwards runs off the window
    await page.mouse.dblclick(surface.x + 700, surface.y + surface.height - 70);
    await page.getByRole('menu', { name: '选择节点' }).waitFor();
    await seenWhole(page, '[data-node-chooser]', 'the chooser');
    const menu = await box(page, '[data-node-chooser]');
    assert.ok(menu.y + menu.height <= surface.y + surface.height - 56, 'clear of the zoom control');
    await check();
    await context.close();
  });

  test("the assistant panel leaves the header's buttons uncovered, its own toggle too", async () => {
    const { page, check, context } = await openCanvas('助手面板', [], { x: 0, y: 0, k: 1 });
    const header = page.locator('[data-editor-header]');
    await header.getByRole('button', { name: '画布助手', exact: true }).click();
    await page.locator('.assistant-panel').waitFor();
    await header.getByRole('button', { name: '收起画布助手' }).waitFor();
    for (const button of await header.locator('button[aria-label]').all()) {
      const name = await button.getAttribute('aria-label');
      await seenWhole(page, `[data-editor-header] button[aria-label="${name}"]`, name);
    }
    await seenWhole(page, '.assistant-panel .assistant-header', "the assistant's own header");
    await header.getByRole('button', { name: '收起画布助手' }).click();
    await page.locator('.assistant-panel').waitFor({ state: 'detached' });
    await check();
    await context.close();
  });

  test('at the least window beside the widest side panel an open panel is seen whole', async () => {
    const { page, check, context, editor } = await openCanvas(
      '窄窗画布',
      [node('p', 'image', 200, 120)],
      {
        x: 0,
        y: 0,
        k: 1,
      },
      { sidePanel: true },
    );
    await page.setViewportSize({ width: 1100, height: 720 });
    await page.locator('[data-side-panel].open').waitFor();
    await widestSidePanel(page);
    await page.locator('[data-node-id="p"]').click({ position: { x: 60, y: 120 } });
    await until('p selected', async () => (await editor.getAttribute('data-selection-count')) === '1');
    await seenWhole(page, '[data-canvas-node-panel="p"]', 'the panel of p');
    await check();
    await context.close();
  });

  // WebKitGTK draws a native hint under the pointer, over the choice below or beside it
  test('the choices of the appearance menu and the asset scope carry no native hint', async () => {
    const { page, check, context } = await openCanvas('外观菜单', [], { x: 0, y: 0, k: 1 }, { sidePanel: true });
    const hinted = (sel) =>
      page.evaluate(
        (s) => [...document.querySelectorAll(`${s} .ant-segmented-item [title]`)].map((e) => e.title).filter(Boolean),
        sel,
      );
    await page.getByRole('button', { name: '画布外观', exact: true }).click();
    const menu = '[role="dialog"][aria-label="画布外观"]';
    await page.locator(menu).waitFor();
    assert.deepEqual(await hinted(menu), []);
    await page.locator('[data-side-panel].open').getByRole('tab', { name: '资产' }).click();
    await page.locator('[data-side-panel] .side-panel-add .ant-segmented').waitFor();
    assert.deepEqual(await hinted('[data-side-panel] .side-panel-add'), []);
    await check();
    await context.close();
  });
});
