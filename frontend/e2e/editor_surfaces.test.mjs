// The editor's menus, panels and side panel as a user reads them, in both themes and at the
// smallest and a large window: opaque backgrounds, readable texts, labels that fit.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { canvasNode } from '../tools/fixtures.mjs';
import { ACCOUNT_BUTTON, loomhallAs, openPage, signInByPassword, servicesForSuite, until } from '../tools/page.mjs';

const env = servicesForSuite();

const node = (id, type, x, y, width = 240, height = 160, metadata = {}) =>
  canvasNode(id, type, x, y, width, height, metadata);

const NODES = [
  node('i', 'image', 80, 80),
  node('t', 'text', 380, 80, 240, 160, { content: '一段文字' }),
  node('c', 'config', 80, 300, 200, 200),
  node('g', 'group', 680, 300, 300, 220),
  node('p', 'character', 380, 300),
  node('s', 'shot', 1000, 60, 200, 220, { shotNumber: 1, shotType: '中景', shotScene: '内景' }),
];
const ICONS = { i: 'image', t: 'text', c: 'config', g: 'group', p: 'file', s: 'file' };
const DANGER = { light: 'rgb(229, 82, 122)', dark: 'rgb(240, 100, 139)' };
const SIZES = [
  [1100, 720],
  [1600, 1000],
];

// In the page: the colours an element's text and background show, the background found on the
// nearest ancestor that paints one, and the contrast of the two (WCAG).
function readColours(el) {
  const rgba = (s) => {
    const m = /rgba?\(([^)]+)\)/.exec(s);
    if (!m) return null;
    const [r, g, b, a = 1] = m[1]
      .split(/[ ,/]+/)
      .filter(Boolean)
      .map(Number);
    return { r, g, b, a };
  };
  let bgEl = el;
  let bg = rgba(getComputedStyle(bgEl).backgroundColor);
  while (bgEl.parentElement && (!bg || bg.a === 0)) {
    bgEl = bgEl.parentElement;
    bg = rgba(getComputedStyle(bgEl).backgroundColor);
  }
  const fg = rgba(getComputedStyle(el).color);
  const over = (c, under) => ({
    r: c.r * c.a + under.r * (1 - c.a),
    g: c.g * c.a + under.g * (1 - c.a),
    b: c.b * c.a + under.b * (1 - c.a),
  });
  const lum = (c) => {
    const ch = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * ch(c.r) + 0.7152 * ch(c.g) + 0.0722 * ch(c.b);
  };
  const shown = over(fg, bg);
  const [hi, lo] = [lum(shown), lum(bg)].sort((x, y) => y - x);
  return { color: getComputedStyle(el).color, bgAlpha: bg.a, contrast: (hi + 0.05) / (lo + 0.05) };
}

// 4.5:1 for text; the danger colour the themes prescribe reads at 3.5:1, as large text would.
async function assertReadable(page, selector, what, least = 4.5) {
  const all = page.locator(selector);
  await all.first().waitFor();
  const n = await all.count();
  for (let i = 0; i < n; i++) {
    const c = await all.nth(i).evaluate(readColours);
    const text = (await all.nth(i).textContent()).trim();
    assert.equal(c.bgAlpha, 1, `${what} "${text}": opaque background`);
    assert.ok(c.contrast >= least, `${what} "${text}": contrast ${c.contrast.toFixed(2)}`);
  }
}

// Every element matched lies whole inside the box of `within` and cuts none of its text.
async function assertFits(page, selector, within, what) {
  const bad = await page.evaluate(
    ([sel, box]) => {
      const outer = document.querySelector(box).getBoundingClientRect();
      return [...document.querySelectorAll(sel)]
        .filter((el) => {
          const r = el.getBoundingClientRect();
          return r.left < outer.left - 0.5 || r.right > outer.right + 0.5 || el.scrollWidth > el.clientWidth + 1;
        })
        .map((el) => el.textContent);
    },
    [selector, within],
  );
  assert.deepEqual(bad, [], `${what} fit`);
}

describe('editor surfaces in both themes', () => {
  for (const theme of ['light', 'dark'])
    test(`menus, panels and the side panel are opaque and readable (${theme})`, async () => {
      const { page, shell, check, context } = await openPage(env, { colorScheme: theme, sidePanel: true });
      await signInByPassword(page);
      const call = loomhallAs(env, shell);
      const title = `外观画布 ${theme}`;
      const project = await call('POST', '/api/projects', { type: 'single', title });
      const id = project.canvases[0].id;
      await call('PUT', `/api/canvas/${id}?title=${encodeURIComponent(title)}`, {
        id,
        title,
        nodes: NODES,
        connections: [],
        viewport: { x: 0, y: 0, k: 1 },
      });
      await page.reload();
      await page.getByText(title, { exact: true }).first().click();
      await page.locator('[data-node-id="p"]').waitFor();
      await until('the theme on the page', () =>
        page.evaluate((t) => document.documentElement.classList.contains('dark') === (t === 'dark'), theme),
      );

      // the side panel's rows: an icon per type, never the type's name
      for (const [nid, icon] of Object.entries(ICONS)) {
        const thumb = page.locator(`[data-element-row="${nid}"] .side-panel-thumb`);
        assert.equal(await thumb.getAttribute('data-row-icon'), icon, `row ${nid}`);
        assert.equal(await thumb.locator('svg').count(), 1, `row ${nid} draws an icon`);
        assert.equal((await thumb.textContent()).trim(), '', `row ${nid} shows no word`);
      }
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height });
        await assertFits(page, '.side-panel-tab .ant-segmented-item', '.side-panel-inner', `filter tabs at ${width}`);
        await assertFits(page, '.side-panel-inner', '.side-panel', `side panel at ${width}`);
        await assertReadable(page, '.side-panel-tab .ant-segmented-item-label', 'filter tab');
      }

      // the create menu on the empty plane
      const surface = await page.locator('[data-canvas-surface]').boundingBox();
      await page.mouse.dblclick(surface.x + 300, surface.y + 560);
      await assertReadable(page, '[data-node-chooser] [role="menuitem"]', 'create menu entry');
      await page.keyboard.press('Escape');
      await page.locator('[data-node-chooser]').waitFor({ state: 'detached' });

      // the node context menu, its danger entry in the theme's danger colour
      await page.locator('[data-node-id="t"]').click({ button: 'right', position: { x: 60, y: 60 } });
      await assertReadable(page, '[data-node-context-menu] [role="menuitem"]:not(.danger)', 'context menu entry');
      await assertReadable(page, '[data-node-context-menu] [role="menuitem"].danger', 'danger entry', 3);
      const danger = page.locator('[data-node-context-menu] [role="menuitem"].danger');
      assert.equal(await danger.evaluate((el) => getComputedStyle(el).color), DANGER[theme]);
      await page.keyboard.press('Escape');
      await page.mouse.click(surface.x + 600, surface.y + 40);
      await page.locator('[data-node-context-menu]').waitFor({ state: 'detached' });

      // the node's prompt panel is opaque
      await page.locator('[data-node-id="i"]').click({ position: { x: 60, y: 60 } });
      const panel = page.locator('[data-canvas-node-panel="i"]');
      await panel.waitFor();
      assert.equal((await panel.evaluate(readColours)).bgAlpha, 1, 'node panel opaque');
      await page.keyboard.press('Escape');

      // the shot card: opaque, its fields inside it, its 提取 button on one line
      await page.locator('[data-node-id="s"]').click({ position: { x: 100, y: 110 } });
      const card = page.locator('[data-canvas-node-panel="s"]');
      await card.waitFor();
      assert.equal((await card.evaluate(readColours)).bgAlpha, 1, 'shot card opaque');
      const overflow = await card.evaluate((el) => {
        const box = el.getBoundingClientRect();
        return [...el.querySelectorAll('.card-panel-field input, .card-panel-field textarea')]
          .filter((f) => f.getBoundingClientRect().right > box.right - parseFloat(getComputedStyle(el).paddingRight))
          .map((f) => f.placeholder || f.value);
      });
      assert.deepEqual(overflow, [], 'shot card fields inside the card');
      const extract = card.getByRole('button', { name: '提取', exact: true });
      const lines = await extract.evaluate((b) => {
        const r = document.createRange();
        r.selectNodeContents(b);
        return new Set([...r.getClientRects()].map((x) => Math.round(x.top))).size;
      });
      assert.equal(lines, 1, '提取 on one line');
      await page.keyboard.press('Escape');

      // the assistant's header keeps its title and buttons whole
      await page.locator('[aria-label="画布助手"]').first().click();
      await page.locator('.assistant-header').waitFor();
      await assertFits(page, '.assistant-header > .ant-btn, .assistant-title', '.assistant-panel', 'assistant header');
      const titleLines = await page
        .locator('.assistant-title')
        .evaluate((el) => Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight)));
      assert.equal(titleLines, 1, 'assistant title on one line');
      assert.equal((await page.locator('.assistant-panel').evaluate(readColours)).bgAlpha, 1, 'assistant opaque');
      await page.locator('.assistant-header').getByRole('button', { name: '收起', exact: true }).click();
      await page.locator('.assistant-panel').waitFor({ state: 'detached' });

      // the settings dialog is opaque
      await page.locator('[aria-label="配置"]').first().click();
      const dialog = page.locator('.ant-modal-container').first();
      await dialog.waitFor();
      assert.equal((await dialog.evaluate(readColours)).bgAlpha, 1, 'settings dialog opaque');
      // Escape reaches the dialog once it holds the focus, which it takes as it opens
      await until('the focus in the settings dialog', () =>
        page.evaluate(() => !!document.activeElement?.closest('.ant-modal-wrap')),
      );
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'hidden' });

      // the account menu: name and phone read on an opaque menu
      await page.locator(ACCOUNT_BUTTON).click();
      await assertReadable(page, '.account-user > div', 'account menu');
      await page.keyboard.press('Escape');

      // a header button's tooltip
      await page.locator('[aria-label="快捷键"]').first().hover();
      await assertReadable(page, '.ant-tooltip:not(.ant-tooltip-hidden) .ant-tooltip-container', 'tooltip');

      await check();
      await context.close();
    });
});
