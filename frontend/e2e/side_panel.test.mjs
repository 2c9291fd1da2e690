// The side panel beside what shares the editor's right edge, in headless Chromium against
// loomhall and the stand-in: the coding dock's slot sits beside it, and the pictures it shows
// small keep their shape.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { canvasNode, solidPng } from '../tools/fixtures.mjs';
import { loomhallAs, openPage, seenWhole, shots, signInByPassword, servicesForSuite, until } from '../tools/page.mjs';

const env = servicesForSuite();

// A signed-in page of `width` × `height` on a fresh canvas holding `nodes`, side panel open.
async function openCanvas(title, nodes, { width = 1600, height = 1000, colorScheme = 'light' } = {}) {
  const opened = await openPage(env, { sidePanel: true, colorScheme });
  const { page, shell } = opened;
  await page.setViewportSize({ width, height });
  await signInByPassword(page);
  const api = loomhallAs(env, shell);
  const project = await api('POST', '/api/projects', { type: 'single', title });
  const id = project.canvases[0].id;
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
  await page.locator('[data-side-panel].open').waitFor();
  return { ...opened, api, id, project, editor };
}

const box = (page, selector) => page.locator(selector).first().boundingBox();

// Drawn width over height of every picture matching `selector` beside its own, once all have
// loaded: [drawn, natural] pairs.
const pictureRatios = (page, selector) =>
  until(`the pictures of ${selector}`, () =>
    page.evaluate((sel) => {
      const imgs = [...document.querySelectorAll(sel)];
      if (!imgs.length || imgs.some((i) => !i.complete || !i.naturalWidth)) return null;
      return imgs.map((i) => {
        const r = i.getBoundingClientRect();
        // only "fill" (the default) draws the picture to its box's shape; the others keep its own
        const own = i.naturalWidth / i.naturalHeight;
        const drawn = getComputedStyle(i).objectFit === 'fill' ? r.width / r.height : own;
        return [Number(drawn.toFixed(2)), Number(own.toFixed(2))];
      });
    }, selector),
  );

describe('side panel', () => {
  test("at 1100 × 720 the coding dock's slot sits beside the side panel, both seen whole", async () => {
    for (const colorScheme of ['light', 'dark']) {
      // a shot puts the editor in director mode, whose header holds its three library buttons too
      const shot = canvasNode('s', 'shot', 200, 200, 200, 220, { shotNumber: 1 });
      const { page, check, context, shell } = await openCanvas(`吸附位 ${colorScheme}`, [shot], {
        width: 1100,
        height: 720,
        colorScheme,
      });
      await page.locator('[data-editor-header]').getByRole('button', { name: '打开 Coding 对话' }).click();
      await page.getByText('正在打开 Coding 对话…').waitFor();
      await until('the slot published', async () => shell.dockSlot?.width === 400);
      const dock = await box(page, '.coding-dock-box');
      await until('the side panel beside the slot', async () => {
        const side = await box(page, '[data-side-panel]');
        return side.x + side.width <= dock.x;
      });
      await seenWhole(page, '.coding-dock-box', 'the slot');
      await seenWhole(page, '[data-side-panel] .side-panel-inner', 'the side panel');
      // the narrower header keeps its menu and the canvas's name clear of its buttons
      const overlaps = await page.evaluate(() => {
        const rect = (el) => el.getBoundingClientRect();
        const header = document.querySelector('[data-editor-header]');
        const own = [...header.querySelectorAll('.editor-header-left > *')].map(rect);
        const buttons = [...header.querySelectorAll('.editor-header-right button')]
          .map((b) => [b.getAttribute('aria-label') ?? b.textContent, rect(b)])
          // those scrolled out of the header's own box are not drawn
          .filter(([, r]) => r.left < rect(header.querySelector('.editor-header-right')).right);
        return buttons.filter(([, r]) => own.some((o) => r.left < o.right && o.left < r.right)).map(([name]) => name);
      });
      assert.deepEqual(overlaps, [], "header buttons drawn over its menu or the canvas's name");
      // the slot is where the page says it is: at the window's right edge
      assert.equal(shell.dockSlot.x + shell.dockSlot.width + 12, 1100);
      await page.screenshot({ path: join(shots, `side-panel-dock-${colorScheme}.png`) });
      // detached, the canvas and the side panel take the width back
      shell.dockState = 'detached';
      await page.locator('[data-coding-dock="detached"]').waitFor({ state: 'attached' });
      await until('the side panel back at the edge', async () => {
        const side = await box(page, '[data-side-panel]');
        return Math.round(side.x + side.width) === 1100;
      });
      shell.dockState = null;
      await page.locator('[data-coding-dock]').waitFor({ state: 'detached' });
      await check();
      await context.close();
    }
  });

  test('pictures shown small keep their shape: element rows and asset cards', async () => {
    const portrait = solidPng(80, 100, [200, 60, 60]);
    const wide = solidPng(200, 50, [60, 60, 200]);
    const dataUrl = (png) => `data:image/png;base64,${Buffer.from(png).toString('base64')}`;
    const nodes = [
      canvasNode('p', 'image', 200, 200, 340, 240, { content: dataUrl(portrait), status: 'success' }),
      canvasNode('w', 'image', 200, 500, 340, 240, { content: dataUrl(wide), status: 'success' }),
    ];
    const { page, check, context } = await openCanvas('缩略图', nodes);
    for (const [drawn, natural] of await pictureRatios(page, '[data-side-panel] img.side-panel-thumb'))
      assert.equal(drawn, natural, "an element row keeps the picture's shape");

    const side = page.locator('[data-side-panel].open');
    await side.getByRole('tab', { name: '资产' }).click();
    await side.locator('[data-upload="side-panel-assets"]').setInputFiles([
      { name: '角色.png', mimeType: 'image/png', buffer: Buffer.from(portrait) },
      { name: '横幅.png', mimeType: 'image/png', buffer: Buffer.from(wide) },
    ]);
    await until('two asset cards', async () => (await side.locator('.side-panel-card img').count()) === 2);
    const ratios = await pictureRatios(page, '[data-side-panel] .side-panel-card img');
    assert.deepEqual(ratios.map(([, natural]) => natural).sort(), [0.8, 4], 'both pictures are shown');
    for (const [drawn, natural] of ratios) assert.equal(drawn, natural, "an asset card keeps the picture's shape");
    await page.screenshot({ path: join(shots, 'side-panel-thumbnails.png') });
    await check();
    await context.close();
  });
});
