// What a new user meets in the editor, in headless Chromium against loomhall: a click on a shot
// card opens its panel without throwing the view, panels keep a readable scale, a connection
// dropped on a shot card links it, copied nodes paste into another episode, an outside agent's
// new nodes come into sight, and the picture's tool bar stays on one row above it.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { canvasNode, solidPng } from '../tools/fixtures.mjs';
import { loomhallAs, openPage, shots, signInByPassword, servicesForSuite, until } from '../tools/page.mjs';

const env = servicesForSuite();

// every shot carries the default title, as imported ones do
const shot = (id, n, x, extra = {}) => ({
  ...canvasNode(id, 'shot', x, 0, 200, 220, { shotNumber: n, shotType: '中景', shotScene: '内景', ...extra }),
  title: '镜头',
});
const SHOTS = [
  shot('s1', 1, 0, { prompt: '校门口的早晨' }),
  shot('s2', 2, 320, { shotDialogue: '红色的校门前林夏奔跑' }),
  shot('s3', 3, 640),
];

async function signedIn(size = { width: 1600, height: 1000 }, opts = {}) {
  const opened = await openPage(env, opts);
  await opened.page.setViewportSize(size);
  await signInByPassword(opened.page);
  return { ...opened, api: loomhallAs(env, opened.shell) };
}

// A fresh canvas of its own project holding `nodes`, opened in the editor.
async function openCanvas(o, title, nodes, viewport, connections = []) {
  const id = (await o.api('POST', '/api/projects', { type: 'single', title })).canvases[0].id;
  await o.api('PUT', `/api/canvas/${id}?title=${encodeURIComponent(title)}`, {
    id,
    title,
    nodes,
    connections,
    viewport,
  });
  await o.page.goto(env.page0.url + '/');
  await o.page.getByText(title, { exact: true }).first().click();
  const editor = o.page.locator(`[data-canvas-editor="${id}"]`);
  await editor.waitFor();
  return { id, editor };
}

const box = (page, sel) => page.locator(sel).first().boundingBox();
const stored = (o, id) => o.api('GET', `/api/canvas/${id}`);

// Whether the box lies in the part of the surface below the header and right of the tool bar.
async function inSight(page, sel) {
  const b = await box(page, sel);
  const s = await box(page, '[data-canvas-surface]');
  const header = await box(page, '[data-editor-header]');
  return (
    !!b &&
    b.y >= header.y + header.height - 1 &&
    b.y + b.height <= s.y + s.height &&
    b.x >= s.x + 64 &&
    b.x + b.width <= s.x + s.width
  );
}

describe('the editor as a new user meets it', () => {
  test('a shot card click opens only its panel, at a readable scale, and the card stays in sight', async () => {
    const o = await signedIn({ width: 1100, height: 720 });
    const { page, check, context } = o;
    // the view the issue was found in: zoom 0.616, the cards in the upper half
    const { editor } = await openCanvas(o, '分镜视图', SHOTS, { x: 200, y: 317.6, k: 0.616 });
    await page.locator('[data-node-id="s2"]').waitFor();
    const before = await box(page, '[data-node-id="s2"]');
    await page.locator('[data-node-id="s2"]').click({ position: { x: 60, y: 120 } });
    await until('the panel of s2', async () => (await editor.getAttribute('data-panel-node')) === 's2');
    const panelSel = '[data-canvas-node-panel="s2"]';
    await page.locator(panelSel).getByText('镜头设置 · 02').waitFor();
    // settled: two frames for the pan, then nothing moves
    await page.waitForTimeout(300);
    const card = await box(page, '[data-node-id="s2"]');
    assert.ok(await inSight(page, '[data-node-id="s2"]'), `the clicked card stays in sight: ${JSON.stringify(card)}`);
    assert.ok(Math.abs(card.x - before.x) < 1, 'no sideways throw');
    const panel = await box(page, panelSel);
    // drawn at 0.8, not at the plane's 0.616
    const drawn = panel.width / 600;
    assert.ok(Math.abs(drawn - 0.8) < 0.01, `the panel is drawn at ${drawn}`);
    assert.ok(panel.y + panel.height <= 720, 'the panel ends inside the window');
    await page.screenshot({ path: join(shots, 'walk-shot-panel.png') });
    // closing it leaves the card where it is
    await page.keyboard.press('Escape');
    await until('the panel closed', async () => !(await editor.getAttribute('data-panel-node')));
    assert.deepEqual(await box(page, '[data-node-id="s2"]'), card);
    // the side panel names each shot
    await page.getByRole('button', { name: '展开资源栏' }).click();
    const rows = page.locator('[data-side-panel] [data-element-row]');
    await until('three shot rows', async () => (await rows.count()) === 3);
    assert.deepEqual(
      await page.locator('[data-side-panel] [data-element-row] .side-panel-text > span:first-child').allTextContents(),
      ['镜头 01 · 校门口的早晨', '镜头 02 · 红色的校门前林夏奔跑', '镜头 03'],
    );
    await check();
    await context.close();
  });

  test('zoomed in to 1.49, a panel is drawn at most at 1.25 and fits beside the fixed controls', async () => {
    const o = await signedIn({ width: 1100, height: 720 });
    const { page, check, context } = o;
    const { editor } = await openCanvas(o, '放大视图', [canvasNode('p', 'image', 100, 60, 340, 240)], {
      x: 0,
      y: 0,
      k: 1.49,
    });
    await page.locator('[data-node-id="p"]').click({ position: { x: 60, y: 60 } });
    await until('the panel of p', async () => (await editor.getAttribute('data-panel-node')) === 'p');
    const sel = '[data-canvas-node-panel="p"]';
    await page.locator(sel).waitFor();
    await page.waitForTimeout(300);
    const panel = await box(page, sel);
    assert.ok(panel.width <= 600 * 1.25 + 1, `drawn ${panel.width} wide`);
    const surface = await box(page, '[data-canvas-surface]');
    assert.ok(panel.x >= surface.x + 64 && panel.x + panel.width <= surface.x + surface.width, 'within the plane');
    // the node stays in sight, so the panel takes the room below it and scrolls, ending above the
    // zoom control instead of past the window's bottom
    const zoom = await box(page, '.canvas-zoom-control');
    assert.ok(panel.y + panel.height <= zoom.y, `the panel ends at ${panel.y + panel.height}, below ${zoom.y}`);
    assert.ok(await inSight(page, '[data-node-id="p"]'), 'the node stays in sight');
    await check();
    await context.close();
  });

  test('a connection dropped on a shot card links to that shot', async () => {
    const o = await signedIn();
    const { page, check, context } = o;
    const pic = canvasNode('pic', 'image', -500, 0, 340, 240);
    const { id } = await openCanvas(o, '连到镜头', [pic, ...SHOTS], { x: 700, y: 200, k: 1 });
    await page.locator('[data-node-id="pic"]').hover();
    const port = await box(page, '[data-node-id="pic"] [data-node-port="source"]');
    const card = await box(page, '[data-node-id="s3"] [data-shot-card]');
    await page.mouse.move(port.x + port.width / 2, port.y + port.height / 2);
    await page.mouse.down();
    // onto the card's lower part, far from its input port
    await page.mouse.move(card.x + card.width - 20, card.y + card.height - 30, { steps: 12 });
    await page.mouse.up();
    await page.getByText('已关联到镜头 03').waitFor();
    await until('the link stored', async () =>
      (await stored(o, id)).connections.some((c) => c.fromNodeId === 'pic' && c.toNodeId === 's3'),
    );
    await check();
    await context.close();
  });

  test('nodes copied in one episode paste into another of the same drama', async () => {
    const o = await signedIn();
    const { page, check, context } = o;
    const drama = await o.api('POST', '/api/projects', { type: 'drama', title: '剪贴剧', episodes: 2 });
    const [c1, c2] = drama.canvases.map((c) => c.id);
    const note = canvasNode('note', 'text', 0, 0, 300, 200, { content: '第一集的台词', status: 'success' });
    await o.api('PUT', `/api/canvas/${c1}`, {
      id: c1,
      title: '第 1 集',
      nodes: [note],
      connections: [],
      viewport: { x: 300, y: 200, k: 1 },
    });
    await page.goto(env.page0.url + '/');
    await page.locator('.project-card[data-project-id]').filter({ hasText: '剪贴剧' }).click();
    await page.locator(`[data-page="project"][data-project-id="${drama.id}"] .episode-row`).first().click();
    await page.locator(`[data-canvas-editor="${c1}"]`).waitFor();
    await page.locator('[data-node-id="note"]').click({ position: { x: 40, y: 40 } });
    await page.keyboard.press('Escape');
    await page.locator('[data-node-id="note"]').click({ position: { x: 40, y: 40 } });
    await page.keyboard.press('Control+c');
    await page.locator('[data-editor-header]').getByRole('button', { name: '切换集' }).click();
    await page.getByRole('menuitem', { name: '第 2 集' }).click();
    await page.locator(`[data-canvas-editor="${c2}"]`).waitFor();
    await page.locator('[data-canvas-surface]').click({ position: { x: 700, y: 500 } });
    await page.keyboard.press('Control+v');
    // episode 2 has no stored document until its first save
    await until('the note pasted into episode 2', async () =>
      ((await stored(o, c2).catch(() => undefined))?.nodes ?? []).some(
        (n) => n.type === 'text' && n.metadata?.content === '第一集的台词',
      ),
    );
    await check();
    await context.close();
  });

  test("an outside agent's new nodes come into sight", async () => {
    const o = await signedIn();
    const { page, check, context, shell } = o;
    // the view far from the origin, where the agent's nodes land
    const { id } = await openCanvas(o, '代理画布', [canvasNode('old', 'text', 3000, 2000)], {
      x: -2800,
      y: -1800,
      k: 1,
    });
    await until('the kit has the tools', async () => shell.kitRegistrations.some((t) => Array.isArray(t) && t.length));
    const callId = 9001;
    await page.evaluate(
      (n) =>
        window.__shim_emit('quillfen-kit:call', {
          id: n,
          name: 'edit_canvas',
          arguments: {
            actions: [
              // where the agent put them: the world's origin, far from the view
              { action: 'add_node', ref: 'a', nodeType: 'text', title: '代理一', content: '甲', x: 80, y: 0 },
              { action: 'add_node', ref: 'b', nodeType: 'text', title: '代理二', content: '乙', x: 480, y: 0 },
            ],
          },
        }),
      callId,
    );
    await until('the reply', async () => shell.kitReplies.get(callId));
    const made = await until('the new nodes stored', async () => {
      const d = await stored(o, id);
      const list = d.nodes.filter((n) => n.title === '代理一' || n.title === '代理二');
      return list.length === 2 && list;
    });
    for (const n of made) await until(`${n.title} in sight`, () => inSight(page, `[data-node-id="${n.id}"]`));
    await check();
    await context.close();
  });

  for (const width of [1440, 1100])
    test(`the picture's tool bar stays on one row, 14 px above it, at ${width} wide`, async () => {
      const o = await signedIn({ width, height: 900 }, { sidePanel: true });
      const { page, check, context, editor } = o;
      const picture = 'data:image/png;base64,' + Buffer.from(solidPng(64, 48, [40, 120, 200])).toString('base64');
      const opened = await openCanvas(
        o,
        `工具栏 ${width}`,
        [
          canvasNode('p', 'image', 100, 200, 340, 255, {
            content: picture,
            status: 'success',
            naturalWidth: 64,
            naturalHeight: 48,
          }),
        ],
        { x: 0, y: 0, k: 1 },
      );
      await page.locator('[data-node-id="p"]').click({ position: { x: 60, y: 60 } });
      await until('p selected', async () => (await opened.editor.getAttribute('data-selection-count')) === '1');
      const bar = page.locator('[data-node-toolbar="p"]');
      await bar.waitFor();
      await page.waitForTimeout(300);
      const b = await bar.boundingBox();
      const n = await box(page, '[data-node-id="p"]');
      const button = await box(page, '[data-node-toolbar="p"] [data-toolbar-button="info"]');
      assert.ok(b.height < button.height * 2, `one row: the bar is ${b.height} high, a button ${button.height}`);
      // 14 px above the node's title band: nothing of the picture or its title under it
      assert.ok(b.y + b.height <= n.y - 14 + 1, `above the node: ${n.y} ${b.y + b.height}`);
      await page.screenshot({ path: join(shots, `walk-toolbar-${width}.png`) });
      void editor;
      await check();
      await context.close();
    });

  test('the node chooser says what each type is for', async () => {
    const o = await signedIn();
    const { page, check, context } = o;
    await openCanvas(o, '帮助画布', [], { x: 0, y: 0, k: 1 });
    const s = await box(page, '[data-canvas-surface]');
    await page.mouse.dblclick(s.x + 600, s.y + 300);
    const chooser = page.locator('[data-node-chooser]');
    await chooser.waitFor();
    for (const type of ['text', 'image', 'video', 'audio', 'model3d', 'group']) {
      const e = chooser.locator(`[data-node-type="${type}"]`);
      await e.locator('.canvas-tool-menu-icon svg').waitFor();
      assert.ok(((await e.locator('.canvas-tool-menu-desc').textContent()) ?? '').length > 3, `${type} described`);
    }
    await check();
    await context.close();
  });
});
