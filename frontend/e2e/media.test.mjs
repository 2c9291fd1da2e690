// Outside content entering a canvas in headless Chromium against loomhall and the stand-in: the
// upload button, drops, the system clipboard, library documents turned into text, a zip bomb
// refused, a 3D model uploaded and shown, one generated, and many previews sharing few contexts.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import * as XLSX from '@e965/xlsx';
import { docx, solidPng, zip } from '../tools/fixtures.mjs';
import { loomhallAs, openPage, shots, signInByPassword, servicesForSuite, until } from '../tools/page.mjs';

const env = servicesForSuite();

// A binary glTF of a unit cube; `external` names a buffer file outside it instead of its own.
function cubeGlb({ external = false } = {}) {
  const p = [-0.5, 0.5];
  const pos = new Float32Array([0, 1, 2, 3, 4, 5, 6, 7].flatMap((i) => [p[i & 1], p[(i >> 1) & 1], p[(i >> 2) & 1]]));
  const faces = [
    0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1, 2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3,
  ];
  const idx = new Uint16Array(faces);
  const bin = Buffer.concat([Buffer.from(pos.buffer), Buffer.from(idx.buffer)]);
  const json = {
    asset: { version: '2.0' },
    scene: 0,
    scenes: [{ nodes: [0] }],
    nodes: [{ mesh: 0 }],
    meshes: [{ primitives: [{ attributes: { POSITION: 0 }, indices: 1 }] }],
    buffers: [external ? { byteLength: bin.length, uri: 'cube.bin' } : { byteLength: bin.length }],
    bufferViews: [
      { buffer: 0, byteOffset: 0, byteLength: pos.byteLength },
      { buffer: 0, byteOffset: pos.byteLength, byteLength: idx.byteLength },
    ],
    accessors: [
      { bufferView: 0, componentType: 5126, count: 8, type: 'VEC3', min: [-0.5, -0.5, -0.5], max: [0.5, 0.5, 0.5] },
      { bufferView: 1, componentType: 5123, count: idx.length, type: 'SCALAR' },
    ],
  };
  const pad = (b, fill) => Buffer.concat([b, Buffer.alloc((4 - (b.length % 4)) % 4, fill)]);
  const j = pad(Buffer.from(JSON.stringify(json)), 0x20);
  const chunks = [j, external ? null : pad(bin, 0)].filter(Boolean);
  const parts = chunks.map((c, i) => {
    const head = Buffer.alloc(8);
    head.writeUInt32LE(c.length, 0);
    head.writeUInt32LE(i === 0 ? 0x4e4f534a : 0x004e4942, 4);
    return Buffer.concat([head, c]);
  });
  const body = Buffer.concat(parts);
  const header = Buffer.alloc(12);
  header.writeUInt32LE(0x46546c67, 0);
  header.writeUInt32LE(2, 4);
  header.writeUInt32LE(12 + body.length, 8);
  return Buffer.concat([header, body]);
}

function xlsx() {
  const book = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(
    book,
    XLSX.utils.aoa_to_sheet([
      ['名称', '数量'],
      ['灯', 2],
    ]),
    '清单',
  );
  XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet([['备注']]), '备注');
  return Buffer.from(XLSX.write(book, { type: 'buffer', bookType: 'xlsx' }));
}

const slide = (n, t) => ({ name: `ppt/slides/slide${n}.xml`, data: `<p:sld><a:r><a:t>${t}</a:t></a:r></p:sld>` });
const pptx = () => Buffer.from(zip([slide(10, '第十页'), slide(2, '第二页')]));

// 300 MiB of zeros whose headers claim one byte, deflated at level 1 to stay quick.
const zipBomb = () =>
  Buffer.from(zip([{ name: 'word/document.xml', data: Buffer.alloc(300 * 1024 * 1024), level: 1, claimedSize: 1 }]));

describe('media import', () => {
  test('a new user uploads, drops, pastes and takes library documents; a 3D model shows', async () => {
    const { page, shell, check } = await openPage(env);
    await signInByPassword(page);
    const call = loomhallAs(env, shell);
    const made = await call('POST', '/api/projects', { type: 'single', title: '导入素材' });
    const canvasId = made.canvases[0].id;
    await page.reload();
    await page.getByText('导入素材', { exact: true }).first().click();
    await page.locator(`[data-canvas-editor="${canvasId}"]`).waitFor();

    // the canvas as the page saved it to loomhall (a new canvas has no document until the first save)
    const stored = () =>
      call('GET', `/api/canvas/${canvasId}`).catch((e) => {
        if (/: 404 /.test(String(e?.message))) return { nodes: [] };
        throw e;
      });
    const nodes = async () =>
      ((await stored()).nodes ?? []).map((n) => ({
        id: n.id,
        type: n.type,
        title: n.title,
        x: n.position.x,
        y: n.position.y,
        w: n.width,
        h: n.height,
        content: n.metadata?.content,
      }));
    const count = async () => (await nodes()).length;

    // 上传资产: two PNGs, a .wav of empty type and a .glb
    const chooser = page.waitForEvent('filechooser');
    await page.locator('[data-tool="tool-upload"]').click();
    await (
      await chooser
    ).setFiles([
      { name: 'red.png', mimeType: 'image/png', buffer: Buffer.from(solidPng(800, 400, [220, 30, 30])) },
      { name: 'blue.png', mimeType: 'image/png', buffer: Buffer.from(solidPng(64, 64, [30, 30, 220])) },
      { name: 'voice.wav', mimeType: '', buffer: Buffer.from('RIFF0000WAVEfmt ') },
      { name: 'cube.glb', mimeType: '', buffer: cubeGlb() },
    ]);
    await until('four nodes', async () => (await count()) === 4);
    const first = await nodes();
    const byTitle = (list, t) => list.find((n) => n.title === t);
    assert.deepEqual(first.map((n) => [n.type, n.title]).sort(), [
      ['audio', 'voice.wav'],
      ['image', 'blue.png'],
      ['image', 'red.png'],
      ['model3d', 'cube'],
    ]);
    assert.deepEqual([byTitle(first, 'red.png').w, byTitle(first, 'red.png').h], [640, 320]);
    // the 3D node draws the cube
    const cube = page.locator(`[data-node-id="${byTitle(first, 'cube').id}"] [data-model-viewer]`);
    // a model loads its scene library, its bytes and its drawing: slow on a busy machine
    await until('the cube drawn', async () => (await cube.getAttribute('data-model-viewer')) === 'ready', 60000);
    assert.equal(await cube.locator('canvas').count(), 1);

    // three dropped PNGs lie 40 apart; a dropped .docx adds nothing
    const drop = async (files, x, y) =>
      page.evaluate(
        ({ files, x, y }) => {
          const dt = new DataTransfer();
          for (const f of files) dt.items.add(new File([new Uint8Array(f.bytes)], f.name, { type: f.type }));
          const surface = document.querySelector('[data-canvas-surface]');
          surface.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, clientX: x, clientY: y, bubbles: true }));
        },
        { files, x, y },
      );
    const small = [...solidPng(100, 100, [0, 160, 0])];
    await drop(
      [
        { name: 'd1.png', type: 'image/png', bytes: small },
        { name: 'notes.docx', type: '', bytes: [...docx(['不会导入'])] },
        { name: 'd2.png', type: 'image/png', bytes: small },
        { name: 'd3.png', type: 'image/png', bytes: small },
      ],
      600,
      400,
    );
    await until('three dropped', async () => (await count()) === 7);
    const after = await nodes();
    const d = ['d1.png', 'd2.png', 'd3.png'].map((t) => byTitle(after, t));
    assert.deepEqual(
      d.slice(1).map((n, i) => [n.x - d[i].x, n.y - d[i].y]),
      [
        [40, 40],
        [40, 40],
      ],
    );
    assert.equal(byTitle(after, 'notes.docx'), undefined);
    // a text file named .png adds no node, says why and leaves nothing in the library
    const filesBefore = (await call('GET', '/api/files')).length;
    await drop([{ name: '假图.png', type: 'image/png', bytes: [...Buffer.from('only some text')] }], 600, 400);
    await page.getByText('「假图.png」不是能打开的图片,没有添加').waitFor();
    assert.equal(await count(), 7);
    assert.equal((await call('GET', '/api/files')).length, filesBefore);

    // Mod+V with nothing copied on the canvas: the clipboard image, then its text
    await page.locator('[data-canvas-surface]').click({ position: { x: 900, y: 120 } });
    const rgba = Buffer.alloc(4 * 4 * 4, 0);
    for (let i = 0; i < 16; i++) rgba.set([255, 200, 0, 255], i * 4);
    shell.clipboardImage = { width: 4, height: 4, rgba: rgba.toString('base64') };
    await page.keyboard.press('Control+v');
    await page.getByText('已从剪切板添加图片').waitFor();
    await until('pasted picture', async () => byTitle(await nodes(), 'clipboard-image.png'));
    shell.clipboardImage = null;
    shell.clipboardText = '  来自另一个程序的一段文字,足够长以至于标题只取前三十二个字符而不是全部内容  ';
    await page.locator('[data-canvas-surface]').click({ position: { x: 900, y: 120 } });
    await page.keyboard.press('Control+v');
    await page.getByText('已从剪切板添加文本').waitFor();
    const pasted = await until('pasted text', async () => (await nodes()).find((n) => n.type === 'text'));
    assert.equal(pasted.title, [...shell.clipboardText.trim()].slice(0, 32).join(''));

    // 从资源库: documents become text nodes; a .wav is not offered; a zip bomb is refused
    const form = async (name, buffer, type = '') => {
      const f = new FormData();
      f.append('file', new Blob([buffer], { type }), name);
      const res = await fetch(env.services.base + '/api/files', {
        method: 'POST',
        headers: { Authorization: `Bearer ${shell.secrets.get('canvas.token')}` },
        body: f,
      });
      assert.equal(res.status, 201, `${name} stored`);
    };
    await form('方案.docx', docx(['方案正文']));
    await form('清单.xlsx', xlsx());
    await form('演示.pptx', pptx());
    await form('说明.md', Buffer.from('# 标题\n<img src=x onerror="window.__pwned=1">'), 'text/markdown');
    await form('炸弹.docx', zipBomb());
    // a long document: 3,000 paragraphs, about 300,000 characters
    const longParas = Array.from({ length: 3000 }, (_, i) => `第${i}段 ${'长文'.repeat(48)}`);
    await form('长文.docx', docx(longParas));
    await form('铃声.wav', Buffer.from('RIFF'), 'audio/wav');
    await page.locator('[data-tool="tool-resource"]').click();
    const dialog = page.getByRole('dialog', { name: '从资源中选择' });
    await dialog.locator('[data-file-id]').first().waitFor();
    const names = await dialog.locator('.resource-name').allTextContents();
    assert.ok(!names.includes('铃声.wav'), 'audio is not offered');
    for (const n of ['方案.docx', '清单.xlsx', '演示.pptx', '说明.md', '炸弹.docx', '长文.docx'])
      await dialog.locator('[data-file-id]', { hasText: n }).click();
    assert.equal(await dialog.locator('[data-chosen-count]').textContent(), '6');
    const before = await count();
    await dialog.getByRole('button', { name: '确认添加' }).click();
    await page.getByText('文档过大,未导入: 炸弹.docx').waitFor({ timeout: 60000 });
    await until('five text nodes', async () => (await count()) === before + 5, 60000);
    const texts = async (title) => {
      const n = byTitle(await nodes(), title);
      assert.ok(n, `${title} became a node`);
      return n.content;
    };
    assert.match(await texts('方案.docx'), /方案正文/);
    const sheet = await texts('清单.xlsx');
    assert.ok(sheet.indexOf('清单') >= 0 && sheet.indexOf('备注') > sheet.indexOf('清单'), sheet);
    const deck = await texts('演示.pptx');
    assert.ok(deck.indexOf('第二页') >= 0 && deck.indexOf('第二页') < deck.indexOf('第十页'), deck);
    await texts('说明.md');
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(byTitle(await nodes(), '炸弹.docx'), undefined);
    // the long one keeps its whole text; its node draws only a leading run of its paragraphs
    const long = byTitle(await nodes(), '长文.docx');
    assert.equal(long.content, longParas.join('\n\n'));
    const drawnParas = await page
      .locator(`[data-node-id="${long.id}"] .node-text-body p`)
      .evaluateAll((ps) => ps.map((p) => p.textContent));
    assert.ok(drawnParas.length > 0 && drawnParas.length < longParas.length, `${drawnParas.length} drawn`);
    assert.deepEqual(drawnParas, longParas.slice(0, drawnParas.length));
    // the tool bar beside it still tells when its buttons overflow a short window
    const arrow = page.getByRole('button', { name: '向下滚动工具栏' });
    const size = page.viewportSize();
    await page.setViewportSize({ width: size.width, height: 420 });
    await arrow.waitFor();
    await arrow.click();
    await page.getByRole('button', { name: '向上滚动工具栏' }).waitFor();
    await page.setViewportSize(size);
    await arrow.waitFor({ state: 'detached' });
    await page.screenshot({ path: join(shots, 'media-import.png') });

    // 3D: the cube's panel saves the file under its title; a cancelled dialog writes nothing
    const cubeNode = byTitle(await nodes(), 'cube');
    // the panels opened since moved the view to themselves: the whole canvas into view again
    await page.getByRole('button', { name: '重置视图' }).click();
    // a point where the cube lies on top, for other nodes may cover part of it
    const spot = await page.evaluate((id) => {
      const r = document.querySelector(`[data-node-id="${id}"]`).getBoundingClientRect();
      for (let fy = 0.1; fy < 1; fy += 0.1)
        for (let fx = 0.1; fx < 1; fx += 0.1) {
          const x = r.left + r.width * fx;
          const y = r.top + r.height * fy;
          if (x < 0 || y < 0 || x > innerWidth || y > innerHeight) continue;
          if (document.elementFromPoint(x, y)?.closest('[data-node-id]')?.getAttribute('data-node-id') === id)
            return { x, y };
        }
      return null;
    }, cubeNode.id);
    assert.ok(spot, 'the cube can be pressed');
    await page.mouse.click(spot.x, spot.y);
    const panel = page.locator(`[data-model3d-panel="${cubeNode.id}"]`);
    await panel.waitFor();
    shell.saveAnswer = null;
    await panel.getByRole('button', { name: '下载模型文件' }).click();
    await until('the save chooser asked', async () => shell.count('plugin:dialog|save') === 1);
    assert.equal(shell.written.size, 0);
    shell.saveAnswer = (args) => `/home/u/${args.defaultPath}`;
    await panel.getByRole('button', { name: '下载模型文件' }).click();
    await until('the model saved', async () => shell.written.has('/home/u/cube.glb'));
    assert.deepEqual(shell.written.get('/home/u/cube.glb'), cubeGlb());

    // grey OBJ and STL show; a model naming an outside file or broken bytes fails in the overlay
    const obj = 'v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n';
    const stl =
      'solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid t\n';
    const outside = [];
    page.on('request', (req) => req.url().includes('cube.bin') && outside.push(req.url()));
    await drop(
      [
        { name: 'tri.obj', type: '', bytes: [...Buffer.from(obj)] },
        { name: 'tri.stl', type: '', bytes: [...Buffer.from(stl)] },
        { name: 'outside.glb', type: '', bytes: [...cubeGlb({ external: true })] },
        { name: 'broken.glb', type: '', bytes: [...Buffer.from('not a model')] },
      ],
      300,
      300,
    );
    // previews mount only on screen: the whole canvas into view
    await until('all four placed', async () => (await nodes()).filter((n) => n.type === 'model3d').length === 5);
    await page.getByRole('button', { name: '重置视图' }).click();
    const viewerOf = async (title) => {
      const n = await until(`${title} node`, async () => byTitle(await nodes(), title));
      return page.locator(`[data-node-id="${n.id}"] [data-model-viewer]`);
    };
    const settled = async (title) => {
      const v = await viewerOf(title);
      await until(`${title} settled`, async () => (await v.getAttribute('data-model-viewer')) !== 'loading', 60000);
      return { state: await v.getAttribute('data-model-viewer'), text: await v.textContent() };
    };
    assert.equal((await settled('tri')).state, 'ready');
    assert.deepEqual(await settled('outside'), { state: 'error', text: '预览失败:模型引用了外部文件' });
    const broken = await settled('broken');
    assert.equal(broken.state, 'error');
    assert.match(broken.text, /^预览失败:/);
    assert.deepEqual(outside, [], 'nothing outside the file is fetched');
    // the two "tri" nodes: one OBJ and one STL, both drawn
    const tris = (await nodes()).filter((n) => n.title === 'tri');
    assert.equal(tris.length, 2);
    for (const t of tris)
      await until(
        'tri drawn',
        async () =>
          (await page.locator(`[data-node-id="${t.id}"] [data-model-viewer]`).getAttribute('data-model-viewer')) ===
          'ready',
      );
    await check();
  });

  test('a picture inserted from the side panel is measured, fitted into 640, placed, selected, its panel open', async () => {
    const { page, shell, check, context } = await openPage(env, { sidePanel: true });
    await signInByPassword(page);
    const call = loomhallAs(env, shell);
    const made = await call('POST', '/api/projects', { type: 'single', title: '插入素材' });
    const canvasId = made.canvases[0].id;
    // a card covering the middle of the view
    const card = {
      id: 'card',
      type: 'character',
      title: '角色',
      position: { x: -400, y: -400 },
      width: 2400,
      height: 1600,
    };
    card.metadata = { characterName: '林' };
    await call('PUT', `/api/canvas/${canvasId}?title=${encodeURIComponent('插入素材')}`, {
      id: canvasId,
      title: '插入素材',
      nodes: [card],
      viewport: { x: 0, y: 0, k: 0.5 },
    });
    const form = new FormData();
    form.append('file', new Blob([Buffer.from(solidPng(800, 1000, [40, 90, 200]))], { type: 'image/png' }), '人像.png');
    form.append('project_id', made.id);
    const up = await fetch(env.services.base + '/api/files', {
      method: 'POST',
      headers: { Authorization: `Bearer ${shell.secrets.get('canvas.token')}` },
      body: form,
    });
    assert.ok(up.ok, await up.clone().text());
    await page.reload();
    await page.getByText('插入素材', { exact: true }).first().click();
    const editor = page.locator(`[data-canvas-editor="${canvasId}"]`);
    await editor.waitFor();
    const panel = page.locator('[data-side-panel]');
    await panel.getByRole('tab', { name: '资产' }).click();
    await panel
      .locator('.side-panel-card')
      .filter({ hasText: '人像.png' })
      .getByRole('button', { name: '插入画布' })
      .click();
    const stored = await until(
      'the inserted picture saved',
      async () => (await call('GET', `/api/canvas/${canvasId}`)).nodes.find((n) => n.type === 'image'),
      20000,
    );
    assert.deepEqual([stored.width, stored.height], [512, 640]);
    assert.deepEqual([stored.metadata.naturalWidth, stored.metadata.naturalHeight], [800, 1000]);
    assert.equal(stored.metadata.prompt, '人像.png');
    const { x, y } = stored.position;
    const overlaps = x < 2000 && x + 512 > -400 && y < 1200 && y + 640 > -400;
    assert.ok(!overlaps, `placed clear of the card, at ${x},${y}`);
    assert.equal(await editor.getAttribute('data-selection-count'), '1');
    assert.equal(await editor.getAttribute('data-panel-node'), stored.id);
    await check();
    await context.close();
  });

  test('"生成 3D 模型" fills an empty node; twenty model nodes on screen keep their drawing contexts', async () => {
    const { page, shell, check } = await openPage(env);
    const contextWarnings = [];
    page.on('console', (m) => /too many active webgl contexts/i.test(m.text()) && contextWarnings.push(m.text()));
    await signInByPassword(page);
    const call = loomhallAs(env, shell);
    const f = new FormData();
    f.append('file', new Blob([cubeGlb()], { type: 'model/gltf-binary' }), 'cube.glb');
    const up = await fetch(env.services.base + '/api/files', {
      method: 'POST',
      headers: { Authorization: `Bearer ${shell.secrets.get('canvas.token')}` },
      body: f,
    }).then((r) => r.json());
    const title = '三维画布';
    const made = await call('POST', '/api/projects', { type: 'single', title });
    const id = made.canvases[0].id;
    const model = (i) => ({
      id: `m${i}`,
      type: 'model3d',
      title: `模型 ${i}`,
      position: { x: 1400 + (i % 5) * 420, y: Math.floor(i / 5) * 420 },
      width: 360,
      height: 360,
      metadata: {
        content: `${env.services.base}/api/files/${up.id}/raw`,
        storageKey: `file:${up.id}`,
        status: 'success',
        model3dFormat: 'glb',
      },
    });
    const empty = { id: 'gen', type: 'model3d', title: '3D 模型', position: { x: 0, y: 0 }, width: 360, height: 360 };
    await call('PUT', `/api/canvas/${id}?title=${encodeURIComponent(title)}`, {
      id,
      title,
      // only the empty node is on screen at first
      nodes: [empty, ...Array.from({ length: 20 }, (_, i) => model(i))],
      connections: [],
      viewport: { x: 50, y: 100, k: 1 },
    });
    await page.reload();
    await page.getByText(title, { exact: true }).first().click();
    await page.locator(`[data-canvas-editor="${id}"]`).waitFor();

    // a description, the default model, and the poller fills the node with the generated cube
    await page.locator('[data-node-id="gen"]').click({ position: { x: 180, y: 180 } });
    const panel = page.locator('[data-model3d-panel="gen"]');
    await panel.waitFor();
    await panel.getByPlaceholder(/描述要生成的物体/).fill('一个灰色立方体');
    await panel.getByRole('button', { name: '生成 3D 模型' }).click();
    await page.getByText('已开始生成 3D 模型,通常需要 1~3 分钟').waitFor();
    const gen = async () => (await call('GET', `/api/canvas/${id}`)).nodes.find((n) => n.id === 'gen');
    await until('the generating node stored', async () => (await gen())?.metadata?.status === 'loading');
    const filled = await until(
      'the generated model',
      async () => ((await gen())?.metadata?.status === 'success' ? await gen() : null),
      90000,
    );
    assert.match(filled.metadata.storageKey, /^file:/);
    assert.equal(filled.metadata.model3dFormat, 'glb');
    assert.equal(filled.metadata.model3dTaskId, undefined);
    const viewer = page.locator('[data-node-id="gen"] [data-model-viewer]');
    await until(
      'the generated cube drawn',
      async () => (await viewer.getAttribute('data-model-viewer')) === 'ready',
      60000,
    );

    // all twenty-one on screen: eight previews draw, the rest wait for a slot, none is lost
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: '重置视图' }).click();
    const ready = () => page.locator('[data-model-viewer="ready"]').count();
    await until('eight previews drawn', async () => (await ready()) === 8, 60000);
    assert.ok((await page.locator('[data-model-viewer] canvas').count()) <= 8, 'at most eight drawing surfaces');
    assert.deepEqual(contextWarnings, []);
    await check();
  });
});
