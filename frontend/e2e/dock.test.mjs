// The coding dock panel in headless Chromium, with the test shim as the desktop program: the
// real panel beside a stand-in canvas, built with the page's build settings.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { fileURLToPath } from 'node:url';
import { join } from 'node:path';
import { build } from 'vite';
import { shots } from '../tools/page.mjs';
import { servePage } from '../tools/services.mjs';
import { FakeShell, launchBrowser } from '../tools/browser.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const WIDTH = 1280;
const HEIGHT = 800;

let pageServer, browser, outDir;

before(async () => {
  outDir = mkdtempSync(join(tmpdir(), 'qf-dock-harness-'));
  await build({
    configFile: join(here, '../vite.config.ts'),
    root: join(here, 'harness'),
    logLevel: 'warn',
    build: { outDir, emptyOutDir: true, rolldownOptions: { input: join(here, 'harness/dock.html') } },
  });
  pageServer = await servePage(outDir);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await pageServer?.close();
  if (outDir) rmSync(outDir, { recursive: true, force: true });
});

async function openHarness({ clock = false } = {}) {
  const context = await browser.newContext({ viewport: { width: WIDTH, height: HEIGHT } });
  const shell = new FakeShell('http://127.0.0.1:9');
  await shell.attach(context);
  if (clock) await context.clock.install();
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(String(err)));
  await page.goto(`${pageServer.url}/dock.html`);
  await page.waitForFunction(() => window.harness);
  return { context, page, shell, errors };
}

const canvasWidth = (page) => page.locator('#canvas').evaluate((el) => el.getBoundingClientRect().width);
const dock = (page) => page.locator('[data-coding-dock]');

// Waits until the shim holds the published slot that want() accepts.
async function publishedSlot(page, shell, want) {
  for (;;) {
    if (shell.dockSlot && want(shell.dockSlot)) return shell.dockSlot;
    await page.waitForTimeout(50);
  }
}

describe('coding dock panel', () => {
  test('waiting, docked, detached, full screen and gone, with the slot kept published', async () => {
    const { context, page, shell, errors } = await openHarness();
    assert.equal(await dock(page).count(), 0);
    assert.equal(await canvasWidth(page), WIDTH);
    assert.equal(shell.count('coding_dock_publish'), 0);

    // Waiting: a 412-px column in the flow, its 400-px box published with 12-px margins.
    const published = page.evaluate(() => {
      window.harness.begin();
      return window.harness.waitPublished();
    });
    assert.equal(await published, true);
    await page.getByText('正在打开 Coding 对话…').waitFor();
    assert.deepEqual(shell.dockSlot, { x: WIDTH - 412, y: 12, width: 400, height: HEIGHT - 24 });
    assert.equal(await canvasWidth(page), WIDTH - 412);
    await page.getByRole('button', { name: '收起吸附位' }).waitFor();
    assert.ok(shell.count('plugin:window|is_fullscreen') >= 1);
    await page.screenshot({ path: join(shots, 'coding-dock-waiting.png') });

    shell.dockState = 'docked';
    await page.getByText('Coding 对话', { exact: true }).waitFor();
    assert.equal(await page.getByRole('button', { name: '收起吸附位' }).count(), 0);
    assert.equal(await canvasWidth(page), WIDTH - 412);

    // Detached: the canvas gets the width back; the box is still measured and published.
    shell.dockState = 'detached';
    await page.locator('[data-coding-dock="detached"]').waitFor({ state: 'attached' });
    assert.equal(await canvasWidth(page), WIDTH);
    const hidden = await dock(page).evaluate((el) => ({
      opacity: getComputedStyle(el).opacity,
      pointer: getComputedStyle(el).pointerEvents,
      aria: el.getAttribute('aria-hidden'),
    }));
    assert.deepEqual(hidden, { opacity: '0', pointer: 'none', aria: 'true' });
    await page.setViewportSize({ width: 1200, height: 700 });
    assert.deepEqual(await publishedSlot(page, shell, (s) => s.x === 1200 - 412), {
      x: 1200 - 412,
      y: 12,
      width: 400,
      height: 700 - 24,
    });

    // In full screen the box says why the chat window stays away.
    shell.dockState = 'docked';
    shell.fullscreen = true;
    await page.getByText('Coding 对话', { exact: true }).waitFor();
    await page.setViewportSize({ width: WIDTH, height: HEIGHT });
    await page.getByText('全屏时 Coding 对话窗无法贴到这里,退出全屏后会自动回来').waitFor();
    await publishedSlot(page, shell, (s) => s.x === WIDTH - 412);
    await page.screenshot({ path: join(shots, 'coding-dock-fullscreen.png') });

    // The report disappears: the panel goes and the slot is withdrawn.
    shell.dockState = null;
    await dock(page).waitFor({ state: 'detached' });
    assert.equal(shell.dockSlot, null);
    assert.ok(shell.count('coding_dock_clear') >= 1);
    assert.equal(await canvasWidth(page), WIDTH);

    // Closed by hand while waiting.
    shell.fullscreen = false;
    await page.evaluate(() => window.harness.begin());
    await page.getByText('正在打开 Coding 对话…').waitFor();
    await publishedSlot(page, shell, () => true);
    await page.getByRole('button', { name: '收起吸附位' }).click();
    await dock(page).waitFor({ state: 'detached' });
    assert.equal(shell.dockSlot, null);
    assert.equal(await page.evaluate(() => window.harness.status()), 'off');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('waiting 20 s without a report gives up; a later report is ignored', async () => {
    const { context, page, shell, errors } = await openHarness({ clock: true });
    await page.evaluate(() => window.harness.begin());
    await page.clock.runFor(1_000);
    await page.getByText('正在打开 Coding 对话…').waitFor();
    assert.notEqual(shell.dockSlot, null);
    await page.clock.runFor(19_500);
    assert.equal(await page.evaluate(() => window.harness.status()), 'off');
    await dock(page).waitFor({ state: 'detached' });
    assert.equal(shell.dockSlot, null);

    const polls = shell.count('coding_dock_state');
    shell.dockState = 'docked';
    await page.clock.runFor(5_000);
    assert.equal(shell.count('coding_dock_state'), polls);
    assert.equal(await page.evaluate(() => window.harness.status()), 'off');
    assert.equal(await dock(page).count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
