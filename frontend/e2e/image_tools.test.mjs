// The node toolbar and the image tools in headless Chromium: crop, split, upscale and a masked
// edit and a new camera angle stored as new nodes and read back from loomhall, a text node's
// generate, downloads, assets and the settings.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { inflateSync } from 'node:zlib';
import { loomhallAs, openPage, signInByPassword, servicesForSuite, until } from '../tools/page.mjs';

const env = servicesForSuite();

// Width, height and the RGBA of pixel (x, y) of an 8-bit RGB or RGBA PNG without interlace.
function readPng(buf) {
  assert.equal(buf.subarray(0, 8).toString('latin1'), '\x89PNG\r\n\x1a\n', 'a PNG signature');
  let at = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const idat = [];
  while (at < buf.length) {
    const len = buf.readUInt32BE(at);
    const type = buf.subarray(at + 4, at + 8).toString('latin1');
    const data = buf.subarray(at + 8, at + 8 + len);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      channels = { 2: 3, 6: 4 }[data[9]];
    }
    if (type === 'IDAT') idat.push(data);
    at += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const rows = [];
  let prev = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const f = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? line[i - channels] : 0;
      const b = prev[i];
      const c = i >= channels ? prev[i - channels] : 0;
      const p = a + b - c;
      const pa = Math.abs(p - a);
      const pb = Math.abs(p - b);
      const pc = Math.abs(p - c);
      const add = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][f];
      line[i] = (line[i] + add) & 255;
    }
    rows.push(line);
    prev = line;
  }
  const pixel = (x, y) => [...rows[y].subarray(x * channels, x * channels + channels), 255].slice(0, 4);
  return { width, height, pixel };
}

const node = (id, type, x, y, width, height, metadata = {}, title = id) => ({
  id,
  type,
  title,
  position: { x, y },
  width,
  height,
  metadata,
});

describe('image tools in headless Chromium', () => {
  test('toolbar, crop, split, upscale, masked edit, multi-angle, text generate, download, assets and settings', async () => {
    const { filesBase, base } = env.services;
    const { page, shell, check } = await openPage(env);
    await signInByPassword(page);
    const api = loomhallAs(env, shell);

    // a 400 x 400 picture of the stand-in: one colour with a band across the middle third
    const picture = Buffer.from(await (await fetch(`${filesBase}/files/tools.png?w=400&h=400`)).arrayBuffer());
    const form = new FormData();
    form.append('file', new Blob([picture], { type: 'image/png' }), 'tools.png');
    const up = await fetch(base + '/api/files', {
      method: 'POST',
      headers: { Authorization: `Bearer ${shell.secrets.get('canvas.token')}` },
      body: form,
    }).then((r) => r.json());
    const source = readPng(picture);

    const title = '图片工具画布';
    const project = await api('POST', '/api/projects', { type: 'single', title });
    const id = project.canvases[0].id;
    const meta = {
      content: `${base}/api/files/${up.id}/raw`,
      storageKey: `file:${up.id}`,
      status: 'success',
      naturalWidth: 400,
      naturalHeight: 400,
      mimeType: 'image/png',
      prompt: '原图提示词',
    };
    await api('PUT', `/api/canvas/${id}?title=${encodeURIComponent(title)}`, {
      id,
      title,
      nodes: [
        node('pic/1', 'image', 100, 100, 400, 400, meta, '原图'),
        node('t', 'text', -420, 100, 300, 120, { content: '一段文字' }),
      ],
      connections: [],
      // the picture centred across and below the header, so its toolbar fits the window
      viewport: { x: 460, y: 120, k: 0.6 },
    });
    await page.reload();
    await page.getByText(title, { exact: true }).first().click();
    await page.locator(`[data-canvas-editor="${id}"]`).waitFor();
    const nodes = async () => (await api('GET', `/api/canvas/${id}`)).nodes;
    const fileOf = async (n) => {
      const fid = n.metadata.storageKey.slice(5);
      const res = await fetch(`${base}/api/files/${fid}/raw`, {
        headers: { Authorization: `Bearer ${shell.secrets.get('canvas.token')}` },
      });
      assert.equal(res.status, 200);
      return Buffer.from(await res.arrayBuffer());
    };
    const newNodes = async (what, probe) =>
      until(
        what,
        async () => {
          const list = await nodes();
          const got = list.filter(probe);
          return got.length ? got : null;
        },
        30000,
      );

    // the toolbar of a selected image: icon buttons named by their tooltips
    await page.locator('[data-node-id="pic/1"]').click({ position: { x: 60, y: 60 } });
    const bar = page.locator('[data-node-toolbar="pic/1"]');
    await bar.waitFor();
    for (const name of [
      '查看节点信息',
      '移除节点',
      '加入我的资产',
      '下载图片',
      '裁剪并生成新节点',
      '按行列切分图片',
      '放大图片分辨率',
      '配置快捷工具',
    ])
      await bar.getByRole('button', { name, exact: true }).waitFor();
    // the text node's toolbar has its own buttons
    await page.locator('[data-node-id="t"]').click({ position: { x: 20, y: 20 } });
    await page.locator('[data-node-toolbar="t"]').getByRole('button', { name: '增大字号' }).waitFor();
    await page.locator('[data-node-id="pic/1"]').click({ position: { x: 60, y: 60 } });
    await bar.waitFor();

    // node information: the JSON view
    await bar.getByRole('button', { name: '查看节点信息' }).click();
    const info = page.getByRole('dialog', { name: '节点信息' });
    await info.getByText('原图', { exact: true }).waitFor();
    await info.getByText('JSON', { exact: true }).click();
    await info.locator('[data-node-json]').getByText('"storageKey"', { exact: false }).waitFor();
    await page.keyboard.press('Escape');
    await info.waitFor({ state: 'hidden' });

    // crop 16:9 of the 400 square: 304 x 171 of that area
    await bar.getByRole('button', { name: '裁剪并生成新节点' }).click();
    const crop = page.getByRole('dialog', { name: '裁剪图片' });
    await crop.locator('[data-crop-size]').getByText('304 x 304').waitFor();
    await crop.getByText('16:9', { exact: true }).click();
    await crop.locator('[data-crop-size]').getByText('304 x 171').waitFor();
    await crop.getByRole('button', { name: '确认裁剪' }).click();
    await crop.waitFor({ state: 'hidden' });
    const [cropped] = await newNodes('the cropped node', (n) => n.title === 'Cropped Image' && n.metadata?.storageKey);
    assert.deepEqual(cropped.position, { x: 100 + 400 + 96, y: 100 });
    assert.equal(cropped.metadata.prompt, '原图提示词');
    const cut = readPng(await fileOf(cropped));
    assert.deepEqual([cut.width, cut.height], [304, 171]);
    // the crop starts at (48, 114): the band begins at row 133 of the source
    assert.deepEqual(cut.pixel(0, 0), source.pixel(48, 114));
    assert.deepEqual(cut.pixel(10, 170), source.pixel(58, 284));
    let list = await nodes();
    assert.ok(
      (await api('GET', `/api/canvas/${id}`)).connections.some(
        (c) => c.fromNodeId === 'pic/1' && c.toNodeId === cropped.id,
      ),
    );

    // split 2 x 2: four 200 squares to the right in the grid
    await page.locator('[data-node-id="pic/1"]').click({ position: { x: 60, y: 60 } });
    await bar.getByRole('button', { name: '按行列切分图片' }).click();
    const split = page.getByRole('dialog', { name: '切分图片' });
    await split.locator('[data-split-count]').getByText('4 个').waitFor();
    await split.getByRole('button', { name: '生成子节点' }).click();
    const pieces = await newNodes('four pieces', (n) => /^原图 \d-\d$/.test(n.title) && n.metadata?.storageKey);
    await until(
      'all four pieces',
      async () => (await nodes()).filter((n) => /^原图 \d-\d$/.test(n.title)).length === 4,
    );
    list = await nodes();
    const byTitle = Object.fromEntries(list.filter((n) => /^原图 \d-\d$/.test(n.title)).map((n) => [n.title, n]));
    assert.ok(pieces.length >= 1);
    // the grid keeps its shape and lands on the first free spot beside the source, clear of the crop
    const p11 = byTitle['原图 1-1'].position;
    assert.deepEqual(byTitle['原图 2-2'].position, { x: p11.x + 216, y: p11.y + 216 });
    const clear = (a, b) =>
      a.position.x + a.width + 24 <= b.position.x ||
      b.position.x + b.width + 24 <= a.position.x ||
      a.position.y + a.height + 24 <= b.position.y ||
      b.position.y + b.height + 24 <= a.position.y;
    for (const piece of Object.values(byTitle)) assert.ok(clear(piece, cropped), `${piece.title} clear of the crop`);
    for (const [t, [x, y]] of Object.entries({ '原图 1-1': [0, 0], '原图 2-2': [200, 200] })) {
      const p = readPng(await fileOf(byTitle[t]));
      assert.deepEqual([p.width, p.height], [200, 200]);
      assert.deepEqual(p.pixel(5, 5), source.pixel(x + 5, y + 5));
    }
    await page.getByText('已切分为 4 个子节点').waitFor();

    // upscale to 1024: the only larger targets are 1K, 2K and 4K; 1K is the default
    await page.locator('[data-node-id="pic/1"]').click({ position: { x: 60, y: 60 } });
    await bar.getByRole('button', { name: '放大图片分辨率' }).click();
    const upscale = page.getByRole('dialog', { name: '图片放大' });
    await upscale.locator('[data-upscale-size]').getByText('1024 x 1024').waitFor();
    // a method is chosen by its label and stays chosen
    await upscale.getByText('最近邻', { exact: true }).click();
    await until('最近邻 chosen', () => upscale.getByRole('radio', { name: '最近邻' }).isChecked());
    await upscale.getByText('双线性', { exact: true }).click();
    await until('双线性 chosen', () => upscale.getByRole('radio', { name: '双线性' }).isChecked());
    assert.equal(await upscale.getByRole('radio', { name: '高清插值' }).isChecked(), false);
    await upscale.getByRole('button', { name: '生成放大图' }).click();
    const [big] = await newNodes('the upscaled node', (n) => n.title === 'Upscaled Image' && n.metadata?.storageKey);
    const bigPng = readPng(await fileOf(big));
    assert.deepEqual([bigPng.width, bigPng.height], [1024, 1024]);
    assert.deepEqual([big.width, big.height], [640, 640]);

    // masked edit over the platform's gateway in the stand-in: its answer is a real picture
    await page.locator('[data-node-id="pic/1"]').click({ position: { x: 60, y: 60 } });
    await bar.getByRole('button', { name: '添加蒙版遮罩后局部修改' }).click();
    const mask = page.getByRole('dialog', { name: '局部遮罩编辑' });
    await mask.getByRole('button', { name: 'AI 修改' }).click();
    await mask.getByText('请输入修改要求').waitFor();
    await mask.getByRole('textbox', { name: '修改要求' }).fill('把天空改成晚霞');
    await mask.getByRole('button', { name: 'AI 修改' }).click();
    await mask.getByText('请先涂抹局部区域').waitFor();
    const layer = await mask.locator('[data-mask-layer]').boundingBox();
    await page.mouse.move(layer.x + layer.width * 0.3, layer.y + layer.height * 0.3);
    await page.mouse.down();
    await page.mouse.move(layer.x + layer.width * 0.6, layer.y + layer.height * 0.4, { steps: 6 });
    await page.mouse.up();
    await mask.getByRole('button', { name: 'AI 修改' }).click();
    await mask.waitFor({ state: 'hidden' });
    const [edited] = await newNodes(
      'the edited node',
      (n) => n.title === '把天空改成晚霞' && n.metadata?.status === 'success' && n.metadata?.storageKey,
    );
    assert.equal(edited.metadata.prompt, '只修改蒙版透明区域，其他区域保持不变。把天空改成晚霞');
    const editedPng = readPng(await fileOf(edited));
    assert.ok(editedPng.width > 0 && editedPng.height > 0, 'the edit result decodes');

    // multi-angle, chosen into the toolbar first: a new view from the original over the same edit call
    await page.locator('[data-node-id="pic/1"]').click({ position: { x: 60, y: 60 } });
    await bar.getByRole('button', { name: '配置快捷工具' }).click();
    const customise = page.getByRole('dialog', { name: '自定义工具栏' });
    await customise.getByRole('checkbox', { name: '多角度' }).check();
    await customise.getByRole('button', { name: '保存' }).click();
    await customise.waitFor({ state: 'hidden' });
    await bar.getByRole('button', { name: '生成角度' }).click();
    const angle = page.getByRole('dialog', { name: 'AI 多角度' });
    const preview = angle.locator('[data-angle-preview]');
    assert.match(await preview.getAttribute('style'), /rotateX\(3\.15deg\)/);
    await angle.getByText('广角', { exact: true }).click();
    await until('the wide lens preview', async () => /scale\(0\.832\)/.test(await preview.getAttribute('style')));
    await angle.getByRole('button', { name: '重置' }).click();
    await until('the standard lens again', async () => /scale\(0\.912\)/.test(await preview.getAttribute('style')));
    await angle.getByRole('button', { name: 'AI 生成' }).click();
    await angle.waitFor({ state: 'hidden' });
    const angleTitle = 'AI 多角度：正面视角，俯视 9 度，镜头距离 4.8，标准镜头';
    const [view] = await newNodes(
      'the new view',
      (n) => n.title === angleTitle && n.metadata?.status === 'success' && n.metadata?.storageKey,
    );
    assert.match(view.metadata.prompt, /俯视 9 度/);
    assert.ok(readPng(await fileOf(view)).width > 0, 'the new view decodes');
    assert.ok(
      (await api('GET', `/api/canvas/${id}`)).connections.some(
        (c) => c.fromNodeId === 'pic/1' && c.toNodeId === view.id,
      ),
    );

    // download: the save chooser gets a name without the id's "/"; a cancelled chooser writes nothing
    shell.saveAnswer = null;
    // the new view's panel, open where it landed, is closed first
    await page.keyboard.press('Escape');
    await page.locator('[data-node-id="pic/1"]').click({ position: { x: 60, y: 60 } });
    await bar.getByRole('button', { name: '下载图片' }).click();
    await until('the save chooser', () => shell.calls.some((c) => c.cmd === 'plugin:dialog|save'));
    const asked = shell.calls.find((c) => c.cmd === 'plugin:dialog|save').args;
    assert.equal(asked.defaultPath, 'canvas-image-pic_1.png');
    assert.equal(shell.written.size, 0);
    shell.saveAnswer = '/home/user/图片/out.png';
    await bar.getByRole('button', { name: '下载图片' }).click();
    const written = await until('the file written', () => shell.written.get('/home/user/图片/out.png'));
    assert.deepEqual(written, picture);

    // save as asset: the library file gets the asset's title
    await bar.getByRole('button', { name: '加入我的资产' }).click();
    await page.getByText('已加入我的资产').waitFor();

    // "生成" on a text node that feeds nothing: an image config node beside it, fed by it; the
    // results beside the picture took the view along, so the whole canvas is brought back first
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: '重置视图' }).click();
    await page.locator('[data-node-id="t"]').click({ position: { x: 20, y: 20 } });
    await page
      .locator('[data-node-toolbar="t"]')
      .getByRole('button', { name: '生成下游产出(图/视频/音频由下游节点决定)' })
      .click();
    const [cfg] = await newNodes('the config node', (n) => n.type === 'config');
    await page.locator(`[data-canvas-editor="${id}"][data-panel-node="${cfg.id}"]`).waitFor();
    assert.ok(
      (await api('GET', `/api/canvas/${id}`)).connections.some((c) => c.fromNodeId === 't' && c.toNodeId === cfg.id),
    );
    assert.equal((await nodes()).find((n) => n.id === 't').metadata.prompt, '一段文字');
    await page.keyboard.press('Escape');

    // settings from the layout's quick menu: the image count is normalised on leaving the field
    await page.goto(page.url().replace(/\/canvas\/.*$/, '/'));
    await page.getByRole('button', { name: '快捷菜单' }).click();
    await page.getByText('设置', { exact: true }).click();
    const settings = page.getByRole('dialog', { name: /配置与用户偏好/ });
    await settings.waitFor();
    const count = settings.getByRole('spinbutton', { name: '画布默认生图张数' });
    for (const [typed, want] of [
      ['0', '3'],
      ['20', '15'],
      ['-4', '4'],
    ]) {
      await count.fill(typed);
      await count.blur();
      await until(`${typed} → ${want}`, async () => (await count.inputValue()) === want);
    }
    // a refused file changes nothing; a plain one with a key is taken
    const importFile = (name, body) =>
      settings
        .locator('[data-config-import]')
        .setInputFiles({ name, mimeType: 'application/json', buffer: Buffer.from(body) });
    await importFile('bad.json', JSON.stringify({ app: 'driftboard', version: 2, config: {}, webdav: {} }));
    await page.getByText('配置文件格式不正确').waitFor();
    const KEY = 'sk-e2e-secret';
    const channel = { id: 'own', name: '我的渠道', baseUrl: 'https://own.example', apiKey: KEY, models: ['m1'] };
    await importFile(
      'plain.json',
      JSON.stringify({
        app: 'driftboard',
        version: 1,
        config: { channels: [channel], canvasImageCountV2: '4' },
        webdav: {},
      }),
    );
    await page.getByText('配置与用户偏好已导入').first().waitFor();
    await until('the imported count', async () => (await count.inputValue()) === '4');
    // exporting with a key set asks for a passphrase; without one the file holds no key
    shell.saveAnswer = '/home/user/plain.json';
    await settings.getByRole('button', { name: '导出配置' }).click();
    const protect = page.getByRole('dialog', { name: '保护导出的密钥' });
    await protect.getByLabel('导出口令').fill('short');
    await protect.getByRole('button', { name: '加密导出' }).click();
    await protect.getByText('口令至少 8 位').waitFor();
    await protect.getByRole('button', { name: '不含密钥导出' }).click();
    const plain = (await until('the plain file', () => shell.written.get('/home/user/plain.json'))).toString('utf8');
    assert.ok(!plain.includes(KEY), 'no key in the file');
    assert.equal(JSON.parse(plain).config.canvasImageCountV2, '4');
    shell.saveAnswer = '/home/user/sealed.json';
    await settings.getByRole('button', { name: '导出配置' }).click();
    await protect.getByLabel('导出口令').fill('long passphrase');
    await protect.getByRole('button', { name: '加密导出' }).click();
    const sealed = (await until('the sealed file', () => shell.written.get('/home/user/sealed.json'), 30000)).toString(
      'utf8',
    );
    assert.ok(!sealed.includes(KEY), 'the key only sealed');
    assert.match(JSON.parse(sealed).config.channels[0].apiKey, /^enc:v1:/);
    // a wrong passphrase imports nothing
    await importFile('sealed.json', sealed);
    const unlock = page.getByRole('dialog', { name: '输入导出口令' });
    await unlock.getByLabel('导入口令').fill('not the one');
    await unlock.getByRole('button', { name: '导入' }).click();
    await page.getByText('口令不正确,配置未导入').waitFor();
    const holdsKey = () => [...shell.secrets.values()].some((v) => String(v).includes(KEY));
    assert.ok(holdsKey(), 'the wrong passphrase left the key');
    // the file without keys clears them; the sealed file with its passphrase brings them back
    await importFile('plain.json', plain);
    await until('the keys cleared', () => !holdsKey());
    await importFile('sealed.json', sealed);
    await unlock.getByLabel('导入口令').fill('long passphrase');
    await unlock.getByRole('button', { name: '导入' }).click();
    await until('the key restored', holdsKey, 30000);
    await settings.getByRole('button', { name: '完成' }).click();
    await page.getByText('配置已保存', { exact: true }).waitFor();
    await settings.waitFor({ state: 'hidden' });

    await check();
  });
});
