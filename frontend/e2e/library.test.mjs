// The asset library and the run board in headless Chromium against loomhall and the stand-in,
// tried as a new user would.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { deflateRawSync, constants as zlib } from 'node:zlib';
import { join } from 'node:path';
import { unzipSync, zipSync, strToU8 } from 'fflate';
import { zip } from '../tools/fixtures.mjs';
import { openPage, shots, signInByPassword, servicesForSuite } from '../tools/page.mjs';

const env = servicesForSuite();
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64',
);
const OTHER_PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

async function until(what, probe, limit = 20000) {
  const end = Date.now() + limit;
  for (;;) {
    const got = await probe();
    if (got) return got;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

function service(shell) {
  const auth = () => ({ Authorization: `Bearer ${shell.secrets.get('canvas.token')}` });
  const call = async (method, path, body) => {
    const res = await fetch(env.services.base + path, {
      method,
      headers: { ...auth(), ...(body ? { 'Content-Type': 'application/json' } : {}) },
      body: body ? JSON.stringify(body) : undefined,
    });
    const text = await res.text();
    if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${text}`);
    return text ? JSON.parse(text) : undefined;
  };
  call.upload = async (name, type, bytes, fields = {}) => {
    const form = new FormData();
    form.append('file', new Blob([bytes], { type }), name);
    for (const [k, v] of Object.entries(fields)) form.append(k, v);
    const res = await fetch(env.services.base + '/api/files', { method: 'POST', headers: auth(), body: form });
    assert.ok(res.ok, `upload ${name}: ${res.status}`);
    return res.json();
  };
  call.raw = async (id) => Buffer.from(await (await fetch(`${env.services.base}/api/files/${id}/raw`)).arrayBuffer());
  return call;
}

const toast = (page, text) => page.locator('.ant-message-notice').filter({ hasText: text });
async function shot(page, name) {
  await page.waitForFunction(() =>
    document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity),
  );
  await page.screenshot({ path: join(shots, name) });
}

// Deflate data of `mib` MiB of zeros, built from one flushed MiB repeated.
function zerosDeflated(mib) {
  const block = deflateRawSync(Buffer.alloc(1 << 20), { finishFlush: zlib.Z_FULL_FLUSH });
  return Buffer.concat([...Array(mib).fill(block), Buffer.from([0x03, 0x00])]);
}

const manifest = (assets, files) => JSON.stringify({ app: 'driftboard', version: 1, assets, files });

describe('asset library and run board', () => {
  test('asset zips: a medium over the upload limit, a failure part-way, progress while it is read off the page', async () => {
    const { page, shell, check } = await openPage(env);
    await signInByPassword(page);
    const api = service(shell);
    const workers = [];
    page.on('worker', (w) => workers.push(w.url()));
    // Into a project's library, so the public one stays as the other tests expect it.
    const project = await api('POST', '/api/projects', { type: 'single', title: '大文件导入' });
    await page.getByRole('button', { name: '刷新' }).click();
    await page.locator('.project-card[data-project-id]').filter({ hasText: '大文件导入' }).waitFor();
    await page.locator('.home-tiles').getByText('公共素材库').click();
    const assets = page.locator('[data-page="assets"]');
    await assets.getByRole('heading', { name: '公共素材库' }).waitFor();
    await assets.locator('.asset-library-choice .ant-select').click();
    await page.locator('.ant-select-item-option').filter({ hasText: '项目 · 大文件导入' }).click();
    await assets.getByRole('heading', { name: '大文件导入' }).waitFor();
    const zipInput = assets.locator('input[data-upload="asset-zip"]');
    const list = () => api('GET', `/api/files?project_id=${project.id}`);
    const fileIds = async () => (await list()).map((f) => f.id).sort();
    const before = await fileIds();
    // titles holding C1 controls (U+009B, U+0085), which loomhall refuses in a file name
    const note = { kind: 'text', title: '先到的文案\u009b', data: { content: '旅拍的一段说明' } };
    const picture = { kind: 'image', title: '封面\u0085', data: { storageKey: 'p' } };
    const film = (mib) => ({
      asset: { kind: 'video', title: '旅拍', data: { storageKey: 'v' } },
      file: { storageKey: 'v', path: 'files/v.mp4', mimeType: 'video/mp4', bytes: mib * 2 ** 20 },
      entry: { name: 'files/v.mp4', deflated: zerosDeflated(mib), claimedSize: mib * 2 ** 20 },
    });
    const assetZip = (mib) => {
      const f = film(mib);
      const pic = { storageKey: 'p', path: 'files/p.png', mimeType: 'image/png', bytes: PNG.length };
      return Buffer.from(
        zip([
          { name: 'assets.json', data: manifest([note, picture, f.asset], [pic, f.file]) },
          { name: 'files/p.png', data: PNG },
          f.entry,
        ]),
      );
    };
    const choose = (name, buffer) => zipInput.setInputFiles({ name, mimeType: 'application/zip', buffer });
    const gone = () => page.locator('.ant-message-notice').first().waitFor({ state: 'detached' });

    // A 520 MiB video, its size told honestly: refused before anything is stored, naming the limit.
    await choose('旅拍素材.zip', assetZip(520));
    await toast(page, '导入失败:「旅拍」有 520 MB,超过单个文件的上传上限 512 MB,没有导入任何资产').waitFor();
    assert.deepEqual(await fileIds(), before);
    await gone();

    // The video's upload fails after the text and the picture were stored: both are removed.
    let posts = 0;
    await page.route('**/api/files', (route) =>
      route.request().method() === 'POST' && ++posts === 3
        ? route.fulfill({ status: 507, contentType: 'application/json', body: '{"error":"磁盘空间不足"}' })
        : route.continue(),
    );
    await choose('旅拍素材.zip', assetZip(24));
    // the refusal in words, without its status
    await toast(page, '导入失败:磁盘空间不足。已撤回本次导入的全部资产').waitFor();
    assert.equal(posts, 3);
    assert.deepEqual(await fileIds(), before);
    await page.unroute('**/api/files');
    await gone();

    // The whole zip: progress shows while the video goes up (held until it is seen), then success.
    let release;
    const held = new Promise((r) => (release = r));
    await page.route('**/api/files', async (route) => {
      if (route.request().method() === 'POST' && (route.request().postDataBuffer()?.length ?? 0) > 2 ** 20) await held;
      await route.continue();
    });
    await choose('旅拍素材.zip', assetZip(24));
    await toast(page, '正在导入资产').filter({ hasText: /\d+%/ }).waitFor();
    release();
    await toast(page, '已导入 3 个资产').waitFor();
    await page.unroute('**/api/files');
    const added = (await list()).filter((f) => !before.includes(f.id));
    assert.deepEqual(added.map((f) => f.title).sort(), ['先到的文案\u009b', '封面\u0085', '旅拍'].sort());
    assert.equal(added.find((f) => f.title === '旅拍').size, 24 * 2 ** 20);
    // The deflated video was inflated by a worker, not by the page.
    assert.ok(
      workers.some((u) => /zip_worker/.test(u)),
      `workers: ${workers.join(', ')}`,
    );
    await assets.locator('.asset-card[data-asset-id]').filter({ hasText: '旅拍' }).first().waitFor();
    await check();
  });

  test('assets: find, add, delete, export and import, untrusted zips, the cloud drive', async () => {
    const { context, page, shell, check } = await openPage(env);
    await signInByPassword(page);
    const api = service(shell);
    const image = await api.upload('海报.png', 'image/png', PNG);
    await api('PUT', `/api/files/${image.id}`, { title: '店招海报', tags: ['门店'], source: '手动添加' });
    const note = await api.upload('说明.md', 'text/markdown', '# 开业文案\n周末 8 折');
    const project = await api('POST', '/api/projects', { type: 'single', title: '导入目标' });
    const other = await api('POST', '/api/projects', { type: 'single', title: '云盘目标' });

    await page.getByRole('button', { name: '刷新' }).click();
    await page.locator('.project-card[data-project-id]').filter({ hasText: '云盘目标' }).waitFor();
    await page.locator('.home-tiles').getByText('公共素材库').click();
    const assets = page.locator('[data-page="assets"]');
    await assets.getByRole('heading', { name: '公共素材库' }).waitFor();
    const cards = assets.locator('.asset-card[data-asset-id]');
    const ids = () => cards.evaluateAll((cs) => cs.map((c) => c.dataset.assetId).sort());
    await until('both assets', async () => (await ids()).length === 2);
    // The text's content arrives after the list.
    await cards.filter({ hasText: '周末 8 折' }).first().waitFor();

    // "PNG" finds the image by its type; "文本" keeps the texts.
    const search = assets.getByPlaceholder('搜索标题、内容、标签或来源');
    await search.fill('PNG');
    await until('the image only', async () => (await ids()).join() === image.id);
    await search.fill('');
    await assets.locator('.asset-toolbar').getByText('文本', { exact: true }).click();
    await until('the text only', async () => (await ids()).join() === note.id);
    await assets.locator('.asset-toolbar').getByText('全部', { exact: true }).click();

    // A new text asset.
    await assets.getByRole('button', { name: '新增资产' }).click();
    const editor = page.getByRole('dialog', { name: '新增资产' });
    await editor.getByPlaceholder('给资产起一个容易检索的名字').fill('新文案');
    await editor.getByPlaceholder('保存提示词、说明文案、参考描述等文本资产').fill('  一段新文案  ');
    await editor.getByRole('button', { name: '保存' }).click();
    await toast(page, '资产已保存').waitFor();
    await cards.filter({ hasText: '新文案' }).first().waitFor();
    const files = await api('GET', '/api/files');
    const added = files.find((f) => f.title === '新文案');
    assert.ok(added, 'a library file of its own');
    assert.equal((await api.raw(added.id)).toString(), '一段新文案');

    // A delete loomhall refuses shows its words and the card stays.
    const card = cards.filter({ hasText: '店招海报' });
    await page.route(`**/api/files/${image.id}`, (route) =>
      route.request().method() === 'DELETE'
        ? route.fulfill({ status: 403, contentType: 'application/json', body: '{"error":"素材正在使用,不能删除"}' })
        : route.continue(),
    );
    await card.getByRole('button', { name: '删除' }).click();
    const confirm = page.getByRole('dialog', { name: '删除资产' });
    await confirm.getByText('确定删除「店招海报」吗？删除后会从公共库中移除。').waitFor();
    await confirm.getByRole('button', { name: '删除' }).click();
    await toast(page, '素材正在使用,不能删除').waitFor();
    await page.unroute(`**/api/files/${image.id}`);
    assert.ok(await card.isVisible());

    // Export: the zip holds the image's bytes, read from loomhall.
    shell.saveAnswer = '/home/me/下载/我的资产.zip';
    await assets.getByRole('button', { name: '导出资产' }).click();
    const exported = await until('the written zip', () => shell.written.get('/home/me/下载/我的资产.zip'));
    assert.deepEqual(shell.calls.find((c) => c.cmd === 'plugin:dialog|save').args, { defaultPath: '我的资产.zip' });
    const unzipped = unzipSync(new Uint8Array(exported));
    const meta = JSON.parse(Buffer.from(unzipped['assets.json']).toString());
    assert.equal(meta.app, 'driftboard');
    assert.equal(meta.assets.length, 3);
    const entry = meta.files.find((f) => f.storageKey === `file:${image.id}`);
    assert.deepEqual(Buffer.from(unzipped[entry.path]), PNG);

    // Imported into a project, the image comes back with its bytes.
    const choice = assets.locator('.asset-library-choice .ant-select');
    const choose = async (label) => {
      await choice.click();
      await page.locator('.ant-select-item-option').filter({ hasText: label }).click();
    };
    await choose('项目 · 导入目标');
    await assets.getByRole('heading', { name: '导入目标' }).waitFor();
    const zipInput = assets.locator('input[data-upload="asset-zip"]');
    await zipInput.setInputFiles({ name: '我的资产.zip', mimeType: 'application/zip', buffer: exported });
    await toast(page, '已导入 3 个资产').waitFor();
    const inProject = await until('the project copy', async () => {
      const list = await api('GET', `/api/files?project_id=${project.id}`);
      return list.length === 3 ? list : null;
    });
    const copy = inProject.find((f) => f.mime === 'image/png');
    assert.equal(copy.title, '店招海报');
    assert.deepEqual(await api.raw(copy.id), PNG);
    await cards.filter({ hasText: '店招海报' }).first().waitFor();
    await shot(page, 'assets-project.png');

    // Zips that are not ours add nothing, and the page goes on working.
    const image1 = { kind: 'image', title: '炸弹', data: { storageKey: 'k' } };
    const file1 = [{ storageKey: 'k', path: 'files/k.png', mimeType: 'image/png', bytes: 1 }];
    const bad = [
      ['not a zip', Buffer.from('这不是压缩包,只是一段文字。'.repeat(4)), '导入失败，请选择有效的资产压缩包'],
      [
        'a 1.25 GiB bomb',
        zip([
          { name: 'assets.json', data: manifest([image1], file1) },
          { name: 'files/k.png', deflated: zerosDeflated(1280), claimedSize: 1280 * 2 ** 20 },
        ]),
        '导入失败:「炸弹」有 1.25 GB,超过单个文件的上传上限 512 MB,没有导入任何资产',
      ],
      [
        'a lying entry',
        zip([
          { name: 'assets.json', data: manifest([image1], file1) },
          { name: 'files/k.png', deflated: zerosDeflated(1280), claimedSize: 1024 },
        ]),
        '导入失败，请选择有效的资产压缩包',
      ],
    ];
    const before = (await api('GET', `/api/files?project_id=${project.id}`)).length;
    for (const [name, bytes, said] of bad) {
      await zipInput.setInputFiles({ name: `${name}.zip`, mimeType: 'application/zip', buffer: Buffer.from(bytes) });
      await toast(page, said).first().waitFor();
      await page.locator('.ant-message-notice').first().waitFor({ state: 'detached' });
    }
    assert.equal((await api('GET', `/api/files?project_id=${project.id}`)).length, before);

    // A zip naming another file's key: the bytes become a new file; the named one is untouched.
    const hijack = zipSync({
      'assets.json': strToU8(
        manifest(
          [{ kind: 'image', title: '换掉', data: { storageKey: `file:${image.id}` } }],
          [{ storageKey: `file:${image.id}`, path: 'files/x.png', mimeType: 'image/png', bytes: OTHER_PNG.length }],
        ),
      ),
      'files/x.png': new Uint8Array(OTHER_PNG),
    });
    await choose('公共库');
    await assets.getByRole('heading', { name: '公共素材库' }).waitFor();
    await zipInput.setInputFiles({ name: 'x.zip', mimeType: 'application/zip', buffer: Buffer.from(hijack) });
    await toast(page, '已导入 1 个资产').waitFor();
    const after = await api('GET', '/api/files');
    const kept = after.find((f) => f.id === image.id);
    assert.equal(kept.title, '店招海报');
    assert.deepEqual(await api.raw(image.id), PNG);
    const fresh = after.find((f) => f.title === '换掉');
    assert.notEqual(fresh.id, image.id);
    assert.deepEqual(await api.raw(fresh.id), OTHER_PNG);
    // The page still searches.
    await search.fill('店招');
    await until('the search', async () => (await ids()).join() === image.id);
    await search.fill('');

    // The cloud drive: upload from the card, then browse, import into another project, delete.
    await card.getByRole('button', { name: '上传到云盘' }).click();
    await toast(page, '已上传 1 个素材到云盘').waitFor();
    await card.getByText('已上云').waitFor();
    await assets.getByText('云盘', { exact: true }).click();
    await assets.getByRole('heading', { name: '账号云盘' }).waitFor();
    const cloudCard = assets.locator('.cloud-card').filter({ hasText: '海报.png' });
    await cloudCard.getByRole('button', { name: '已在素材库' }).waitFor();
    assert.ok(await cloudCard.getByRole('button', { name: '已在素材库' }).isDisabled());
    await cloudCard.locator('.cloud-preview img').waitFor();
    await choose('项目 · 云盘目标');
    await cloudCard.getByRole('button', { name: '导入到项目' }).click();
    await toast(page, '已导入到项目「云盘目标」').waitFor();
    await cloudCard.getByRole('button', { name: '已在项目里' }).waitFor();
    assert.equal((await api('GET', `/api/files?project_id=${other.id}`)).length, 1);
    await shot(page, 'assets-cloud.png');
    await cloudCard.getByRole('button', { name: '删除' }).click();
    await page.getByText('四个应用里都会看不到它,本机已导入的素材不受影响。').waitFor();
    await page.locator('.ant-popconfirm').getByRole('button', { name: '删除' }).click();
    await toast(page, '已从云盘删除').waitFor();
    await cloudCard.waitFor({ state: 'detached' });
    await check();
    await context.close();
  });

  test('runs: finished, stopped at an error, a queued agent run stopped, a refused stop', async () => {
    const { context, page, shell, check } = await openPage(env);
    await signInByPassword(page);
    const api = service(shell);
    const canvasId = 'runs-canvas';
    await api('PUT', `/api/canvas/${canvasId}?title=${encodeURIComponent('海报画布')}`, {
      id: canvasId,
      title: '海报画布',
      nodes: [
        { id: 'node-a', type: 'image', title: '主图', position: { x: 0, y: 0 }, width: 360, height: 270, metadata: {} },
      ],
      connections: [],
    });
    const ended = (id) =>
      until('the run to end', async () => {
        const r = await api('GET', `/api/workflow-runs/${id}`);
        return r.status !== 'running' ? r : null;
      });
    const step = (id, node) => ({
      id,
      kind: 'generate',
      type: 'image',
      model: 'seedream-4.0',
      prompt: '一只猫',
      node_id: node,
    });
    const done = await api('POST', '/api/workflow-runs', {
      project_id: canvasId,
      steps: [step('exec:node-a', 'node-a')],
    });
    await ended(done.id);
    const broken = await api('POST', '/api/workflow-runs', {
      project_id: canvasId,
      steps: [{ id: 'tailframe:node-b', kind: 'tailframe', node_id: 'node-b' }],
    });
    await ended(broken.id);
    // One run held at the gateway keeps the agent's run waiting its turn.
    await fetch(env.services.homeUrl + '/_standin/scripts', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({
        method: 'POST',
        path: '/api/v1/model-gateway/v1/images/generations',
        delay_ms: 60000,
        times: 1,
      }),
    });
    const held = await api('POST', '/api/workflow-runs', {
      project_id: canvasId,
      steps: [step('exec:node-a', 'node-a')],
    });
    const queued = await api('POST', '/api/workflow-runs', {
      project_id: `agent:${canvasId}`,
      steps: [step('config:node-a', 'node-a')],
    });

    // The canvas library is read at page start.
    await page.reload();
    await page.getByRole('button', { name: '快捷菜单' }).click();
    await page.getByRole('menuitem', { name: '执行看板' }).click();
    const board = page.locator('[data-page="runs"]');
    await board.getByRole('heading', { name: '执行看板' }).waitFor();
    const run = (id) => board.locator(`[data-run-id="${id}"]`);
    await run(done.id).getByText('已完成').waitFor();
    await run(done.id)
      .getByText(/^1\/1 · /)
      .waitFor();
    await run(done.id).getByText('生成 · 主图').waitFor();
    await run(broken.id).getByText('停在断点').waitFor();
    await run(broken.id).getByText('尾帧 · node-b').waitFor();
    await run(broken.id).getByText('尾帧步骤缺少输入视频').waitFor();
    await run(queued.id).getByText('Agent · 海报画布').waitFor();
    await run(queued.id).getByText('排队').waitFor();
    await shot(page, 'runs-board.png');

    // A stop loomhall refuses shows its message and no notice.
    await page.route(`**/api/workflow-runs/${held.id}/stop`, (route) =>
      route.fulfill({ status: 404, contentType: 'application/json', body: '{"error":"运行不存在"}' }),
    );
    await run(held.id).getByRole('button', { name: '停止' }).click();
    await toast(page, '运行不存在').waitFor();
    assert.equal(await toast(page, '已通知设备停止').count(), 0);
    await page.unroute(`**/api/workflow-runs/${held.id}/stop`);

    // The queued agent run stops at once: nothing of it ran.
    await run(queued.id).getByRole('button', { name: '停止' }).click();
    await toast(page, '已通知设备停止(当前步骤完成后生效)').waitFor();
    await run(queued.id).getByText('已停止').waitFor();
    await run(queued.id)
      .getByText(/^0\/1 · /)
      .waitFor();
    await run(queued.id).getByText('跳过').waitFor();
    assert.equal(await run(queued.id).getByRole('button', { name: '停止' }).count(), 0);
    await check();
    await context.close();
  });
});
