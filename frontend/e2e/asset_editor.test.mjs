// The asset library's editor dialog and search boxes in headless Chromium against loomhall and
// the stand-in: the dialog reads a picture's own size as its card does, shows the kit's upload
// buttons only, and a search box has one clear button.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { solidPng } from '../tools/fixtures.mjs';
import { loomhallAs, openPage, shots, signInByPassword, servicesForSuite, until } from '../tools/page.mjs';

const env = servicesForSuite();

// A library file of the signed-in user, with its record's fields set.
async function libraryFile(shell, name, bytes, fields) {
  const form = new FormData();
  form.append('file', new Blob([bytes], { type: 'image/png' }), name);
  const res = await fetch(env.services.base + '/api/files', {
    method: 'POST',
    headers: { Authorization: `Bearer ${shell.secrets.get('canvas.token')}` },
    body: form,
  });
  assert.ok(res.ok, `upload ${name}: ${res.status}`);
  const file = await res.json();
  await loomhallAs(env, shell)('PUT', `/api/files/${file.id}`, fields);
  return file;
}

// Opens the public asset library from the home page.
async function openAssets(page) {
  await page.locator('.home-tiles').getByText('公共素材库').click();
  const assets = page.locator('[data-page="assets"]');
  await assets.getByRole('heading', { name: '公共素材库' }).waitFor();
  return assets;
}

describe('asset editor', () => {
  test("the editor reads the picture's own size and shows no native file input", async () => {
    const { page, shell, check, context } = await openPage(env);
    await signInByPassword(page);
    await libraryFile(shell, '角色.png', solidPng(800, 1000, [180, 90, 60]), { title: '林夏', tags: ['角色'] });
    const assets = await openAssets(page);
    const card = assets.locator('.asset-card[data-asset-id]').filter({ hasText: '林夏' });
    await card
      .locator('.asset-summary')
      .getByText(/^800x1000 · /)
      .waitFor();

    await card.getByRole('button', { name: '编辑' }).click();
    const editor = page.getByRole('dialog', { name: '编辑资产' });
    await editor.getByText(/^800x1000 · [\d.]+ KB$/).waitFor();
    // the pickers are the kit's buttons; the file inputs behind them are never drawn
    await editor.getByRole('button', { name: '选择图片文件' }).waitFor();
    await editor.getByRole('button', { name: '上传' }).waitFor();
    const drawn = await editor
      .locator('input[type="file"]')
      .evaluateAll((inputs) => inputs.filter((i) => i.getClientRects().length > 0).length);
    assert.equal(drawn, 0, 'no native file input is drawn');
    await page.screenshot({ path: join(shots, 'asset-editor-size.png') });
    await editor.getByRole('button', { name: '取消' }).click();
    await editor.waitFor({ state: 'hidden' });
    await check();
    await context.close();
  });

  test("a search box's only clear button is the kit's", async () => {
    const { page, check, context } = await openPage(env);
    await signInByPassword(page);
    const assets = await openAssets(page);
    const search = assets.getByPlaceholder('搜索标题、内容、标签或来源');
    await search.fill('海报');
    // the web view's own clear button sits inside the field at its right end: a click there
    // would empty it
    const field = await search.boundingBox();
    await page.mouse.click(field.x + field.width - 9, field.y + field.height / 2);
    await until('the click taken', async () => search.evaluate((el) => document.activeElement === el));
    assert.equal(await search.inputValue(), '海报', 'the field keeps its text');
    // the kit's clear button empties it
    await assets.locator('.ant-input-clear-icon').first().click();
    await until('the kit clears the field', async () => (await search.inputValue()) === '');
    await check();
    await context.close();
  });
});
