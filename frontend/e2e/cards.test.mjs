// The config and merge cards and the node context menu in headless Chromium against loomhall and
// the stand-in, used as a new user would; every change read back from loomhall.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import {
  PASSWORD,
  PHONE,
  loomhallAs,
  openPage,
  shots,
  signInByPassword,
  servicesForSuite,
  until,
} from '../tools/page.mjs';

const env = servicesForSuite();
const run = promisify(execFile);

// A playable clip of one colour from the stand-in's file host, uploaded into loomhall's library.
async function uploadClip(token, colour) {
  const res = await fetch(`${env.services.filesBase}/files/${colour}.mp4?clip=${colour}`);
  assert.equal(res.status, 200);
  const form = new FormData();
  form.append('file', new Blob([await res.arrayBuffer()], { type: 'video/mp4' }), `${colour}.mp4`);
  const up = await fetch(env.services.base + '/api/files', {
    method: 'POST',
    headers: { Authorization: `Bearer ${token}` },
    body: form,
  });
  assert.equal(up.status, 201, await up.clone().text());
  return (await up.json()).id;
}

// A video file of loomhall's: its length, and the colour of its first frame averaged to one pixel.
async function probeVideo(token, fileId) {
  const res = await fetch(`${env.services.base}/api/files/${fileId}/raw`, {
    headers: { Authorization: `Bearer ${token}` },
  });
  assert.equal(res.status, 200);
  const dir = await mkdtemp(join(tmpdir(), 'qf-cards-'));
  try {
    const file = join(dir, 'v.mp4');
    await writeFile(file, Buffer.from(await res.arrayBuffer()));
    const { stdout } = await run('ffprobe', [
      '-v',
      'error',
      '-show_entries',
      'format=duration',
      '-of',
      'csv=p=0',
      file,
    ]);
    const frame = await run(
      'ffmpeg',
      ['-v', 'error', '-i', file, '-frames:v', '1', '-vf', 'scale=1:1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'],
      { encoding: 'buffer' },
    );
    return { seconds: Number(stdout.trim()), rgb: [...frame.stdout] };
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}

const at = (id, type, x, y, width, height, metadata = {}, title = `节点 ${id}`) => ({
  id,
  type,
  title,
  position: { x, y },
  width,
  height,
  metadata: { status: 'idle', ...metadata },
});

// The text's middle level with the config card's, so the connection between them is straight.
const NODES = [
  at('ta', 'text', 0, 55, 200, 130, { content: '一只橘猫' }),
  at('cfg', 'config', 400, 0, 340, 240, { generationMode: 'image' }),
  at('mg', 'merge', 400, 320, 320, 300),
];
// two clips of the library: a red opening and a blue ending
const clipNode = (id, fileId, durationMs, title, y) =>
  at(id, 'video', 0, y, 200, 120, { content: `file:${fileId}`, storageKey: `file:${fileId}`, durationMs }, title);
const CONNECTIONS = [
  { id: 'c1', fromNodeId: 'ta', toNodeId: 'cfg' },
  { id: 'c2', fromNodeId: 'v1', toNodeId: 'mg' },
  { id: 'c3', fromNodeId: 'v2', toNodeId: 'mg' },
];

describe('config and merge cards, the node context menu', () => {
  test('a new user sets up a config card, orders a merge and uses the context menu', async () => {
    const login = await fetch(env.services.base + '/api/auth/login/password', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ phone: PHONE, password: PASSWORD }),
    }).then((res) => res.json());
    let token = login.token;
    const call = async (method, path, body) => {
      const res = await fetch(env.services.base + path, {
        method,
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return { status: res.status, body: await res.json() };
    };
    const title = '卡片';
    const made = await call('POST', '/api/projects', { type: 'single', title });
    assert.equal(made.status, 201);
    const id = made.body.canvases[0].id;
    const red = await uploadClip(token, 'red');
    const blue = await uploadClip(token, 'blue');
    const nodes = [...NODES, clipNode('v1', red, 2500, '开场', 320), clipNode('v2', blue, 4000, '结尾', 470)];
    const doc = { id, title, nodes, connections: CONNECTIONS, viewport: { x: 60, y: 40, k: 1 } };
    assert.equal((await call('PUT', `/api/canvas/${id}?title=${encodeURIComponent(title)}`, doc)).status, 200);

    const { page, shell, check, context } = await openPage(env);
    await signInByPassword(page);
    token = shell.secrets.get('canvas.token');
    await page.getByText(title, { exact: true }).first().click();
    await page.locator(`[data-canvas-editor="${id}"]`).waitFor();
    const stored = async () => (await call('GET', `/api/canvas/${id}`)).body;
    const saved = async (what, probe) => {
      let last;
      await until(what, async () => probe((last = await stored())));
      return last;
    };
    const meta = (d, nid) => d.nodes.find((n) => n.id === nid).metadata;

    // the config card: its inputs, a mode, the seed lock in its image settings
    const card = page.locator('[data-config-card="cfg"]');
    await card.waitFor();
    const cardText = async () => (await card.textContent()) ?? '';
    for (const t of [
      '生成配置',
      '生图',
      '提示词 1 个',
      '参考图 0 张',
      '参考视频 0 个',
      '参考音频 0 个',
      '组装提示词',
    ]) {
      assert.ok((await cardText()).includes(t), `the card shows ${t}`);
    }
    const run = card.getByRole('button', { name: '开始生成' });
    assert.equal(await run.isDisabled(), false, 'a text input makes the card runnable');
    await card.locator('.config-card-controls button[aria-expanded="false"]').last().click();
    const settings = page.locator('.gen-settings-popover');
    await settings.getByRole('switch', { name: '锁定种子(跨镜一致)' }).click();
    await settings.getByRole('button', { name: '随机一个种子' }).waitFor();
    let d = await saved('the seed lock stored', (x) => meta(x, 'cfg').seedLocked === true);
    assert.equal(meta(d, 'cfg').generationMode, 'image');
    await page.mouse.click(1200, 760);
    await settings.waitFor({ state: 'detached' });

    // the run button generates into a new image node fed from the card, prompted by the text
    await run.click();
    d = await saved('an image from the card', (x) => {
      const to = x.connections.filter((c) => c.fromNodeId === 'cfg').map((c) => c.toNodeId);
      return x.nodes.some((n) => to.includes(n.id) && n.type === 'image' && n.metadata.status === 'success');
    });
    const out = d.nodes.find(
      (n) => n.type === 'image' && d.connections.some((c) => c.fromNodeId === 'cfg' && c.toNodeId === n.id),
    );
    assert.match(out.metadata.storageKey ?? out.metadata.content, /^file:/);
    await run.waitFor();
    await card.getByText('音频', { exact: true }).click();
    await saved('the audio mode stored', (x) => meta(x, 'cfg').generationMode === 'audio');
    assert.equal(await run.isDisabled(), false, 'speech reads the connected text');

    // the composer toggle opens and closes this node's composer (the run may have left it open)
    const composer = page.locator('[data-prompt-composer="cfg"]');
    const open = async () => (await composer.count()) === 1;
    const was = await open();
    await card.getByRole('button', { name: '组装提示词' }).click();
    await until('the composer flipped', async () => (await open()) !== was);
    await card.getByRole('button', { name: '组装提示词' }).click();
    await until('the composer flipped back', async () => (await open()) === was);

    // a connection's menu offers only 删除; without its text the audio card cannot run
    // the line is flat, so its box has no height: press its middle
    const line = await page
      .locator('[data-connection-id="c1"]')
      .evaluate((el) => ((r) => ({ x: r.left + r.width / 2, y: r.top + r.height / 2 }))(el.getBoundingClientRect()));
    await page.mouse.click(line.x, line.y, { button: 'right' });
    const menu = page.locator('[data-node-context-menu]');
    await menu.waitFor();
    assert.deepEqual(await menu.getByRole('menuitem').allTextContents(), ['删除']);
    await menu.getByRole('menuitem', { name: '删除' }).click();
    d = await saved('the connection deleted', (x) => !x.connections.some((c) => c.id === 'c1'));
    assert.ok(
      ['c2', 'c3'].every((cid) => d.connections.some((c) => c.id === cid)),
      'the other connections stay',
    );
    await until('the card counts no text', async () => (await cardText()).includes('提示词 0 个'));
    assert.equal(await run.isDisabled(), true);

    // a text node's menu: its entries in order, a mark, a rename
    const node = (nid) => page.locator(`[data-node-id="${nid}"]`);
    await node('ta').click({ button: 'right', position: { x: 100, y: 100 } });
    await menu.waitFor();
    assert.deepEqual(await menu.getByRole('menuitem').allTextContents(), [
      '复制',
      '重命名',
      '清空内容',
      '标记为输出结果',
      '重试',
      '删除',
    ]);
    assert.equal(await menu.getByRole('menuitem', { name: '删除' }).getAttribute('class'), 'danger');
    await menu.getByRole('menuitem', { name: '标记为输出结果' }).click();
    await menu.waitFor({ state: 'detached' });
    await saved('the output mark stored', (x) => meta(x, 'ta').workflowOutput === true);
    await node('ta').click({ button: 'right', position: { x: 100, y: 100 } });
    assert.ok((await menu.getByRole('menuitem').allTextContents()).includes('取消输出标记'));
    await menu.getByRole('menuitem', { name: '重命名' }).click();
    const rename = page.getByRole('dialog', { name: '重命名节点' });
    await rename.locator('input').fill('猫的描述');
    await rename.getByRole('button', { name: '确定' }).click();
    await saved('the new title', (x) => x.nodes.find((n) => n.id === 'ta').title === '猫的描述');

    // a config node's menu has no media entries; a press outside closes it
    await card.locator('.config-card-header').click({ button: 'right' });
    await menu.waitFor();
    const entries = await menu.getByRole('menuitem').allTextContents();
    assert.deepEqual(entries.slice(0, 2), ['复制', '重命名']);
    assert.equal(entries.at(-1), '删除');
    for (const absent of ['清空内容', '标记为入参', '标记为输出结果']) assert.ok(!entries.includes(absent));
    await page.mouse.click(1200, 760);
    await menu.waitFor({ state: 'detached' });

    // the merge card: connected videos in order, moved down, the order stored
    const merge = page.locator('[data-merge-card="mg"]');
    await merge.waitFor();
    const rows = async () =>
      merge.locator('[data-merge-row]').evaluateAll((els) => els.map((e) => e.getAttribute('data-merge-row')));
    assert.deepEqual(await rows(), ['v1', 'v2']);
    const mergeText = (await merge.textContent()) ?? '';
    for (const t of ['视频合并', '2 段', '开场', '2.5s', '结尾', '4.0s', '≥2 段 · 上下箭头调整顺序 · 拼接后无音轨']) {
      assert.ok(mergeText.includes(t), `the merge card shows ${t}`);
    }
    assert.equal(await merge.getByRole('button', { name: '上移' }).first().isDisabled(), true);
    await merge.getByRole('button', { name: '下移' }).first().click();
    await saved('the merge order stored', (x) => JSON.stringify(meta(x, 'mg').mergeOrder) === '["v2","v1"]');
    await until('the rows follow', async () => JSON.stringify(await rows()) === '["v2","v1"]');

    // "合并视频" joins them in that order through loomhall into a new video beside the card
    await merge.getByRole('button', { name: '合并视频' }).click();
    d = await saved('the merged video stored', (x) =>
      x.nodes.find(
        (n) =>
          n.title === '合并视频' &&
          n.metadata.status === 'success' &&
          x.connections.some((c) => c.fromNodeId === 'mg' && c.toNodeId === n.id),
      ),
    );
    const joined = d.nodes.find((n) => n.title === '合并视频');
    assert.match(joined.metadata.storageKey, /^file:/);
    assert.ok(![red, blue].includes(joined.metadata.storageKey.slice(5)), 'a new file, not one of the clips');
    const film = await probeVideo(token, joined.metadata.storageKey.slice(5));
    assert.ok(Math.abs(film.seconds - 4) < 0.5, `the join lasts ${film.seconds} s, the two clips 4 s`);
    const [r, , b] = film.rgb;
    assert.ok(b > 150 && r < 100, `the join opens with the blue clip moved first, not ${film.rgb}`);
    await merge.getByRole('button', { name: '合并视频' }).waitFor();
    await page.screenshot({ path: join(shots, 'cards.png') });
    await check();
    await context.close();
  });

  test("a config card's mode and count keep its empty outputs: made, swapped and removed", async () => {
    const { page, shell, check, context } = await openPage(env);
    await signInByPassword(page);
    const api = loomhallAs(env, shell);
    const title = '占位';
    const id = (await api('POST', '/api/projects', { type: 'single', title })).canvases[0].id;
    // the config node's centre at y 220; a result of the user's stays whatever the mode
    const nodes = [
      at('cfg', 'config', 100, 100, 340, 240, { generationMode: 'image', count: 1 }),
      at('done', 'image', 100, 500, 340, 240, { content: 'file:kept-result', status: 'success' }, '成品'),
    ];
    const connections = [{ id: 'k', fromNodeId: 'cfg', toNodeId: 'done' }];
    await api('PUT', `/api/canvas/${id}?title=${encodeURIComponent(title)}`, {
      id,
      title,
      nodes,
      connections,
      viewport: { x: 40, y: 120, k: 0.5 },
    });
    await page.goto(env.page0.url + '/');
    await page.getByText(title, { exact: true }).first().click();
    await page.locator(`[data-canvas-editor="${id}"]`).waitFor();
    const card = page.locator('[data-config-card="cfg"]');
    await card.waitFor();

    // what loomhall holds downstream of the card, the result aside:
    // [type, title, x, y, width, height, placeholder flag]
    let last;
    const outputs = (d) =>
      d.connections
        .filter((c) => c.fromNodeId === 'cfg' && c.toNodeId !== 'done')
        .map((c) => d.nodes.find((n) => n.id === c.toNodeId))
        .map((n) => [n.type, n.title, n.position.x, n.position.y, n.width, n.height, n.metadata.autoPlaceholder]);
    const settle = async (what, want) => {
      await until(what, async () => {
        last = await api('GET', `/api/canvas/${id}`);
        return JSON.stringify(outputs(last)) === JSON.stringify(want);
      });
      const ids = new Set(last.nodes.map((n) => n.id));
      assert.ok(
        last.connections.every((c) => ids.has(c.fromNodeId) && ids.has(c.toNodeId)),
        'no connection left dangling',
      );
      assert.ok(last.nodes.some((n) => n.id === 'done' && n.metadata.content === 'file:kept-result'));
      return last;
    };
    const X = 100 + 340 + 96;
    const image = (y) => ['image', '待生成图片', X, y, 340, 240, true];
    let d;

    await card.getByText('视频', { exact: true }).click();
    d = await settle('one video placeholder', [['video', '待生成视频', X, 220 - 118, 420, 236, true]]);
    const video = d.nodes.find((n) => n.type === 'video');
    await page.locator(`[data-node-id="${video.id}"]`).waitFor();

    // the second change swaps it back for an image one
    await card.getByText('生图', { exact: true }).click();
    d = await settle('the video one swapped for an image one', [image(100)]);
    assert.ok(!d.nodes.some((n) => n.type === 'video'), 'the video placeholder is gone');
    const firstImage = d.nodes.find((n) => n.title === '待生成图片').id;

    // three images: two more take the lower slots of three
    await card.locator('.config-card-controls button[aria-expanded="false"]').last().click();
    const settings = page.locator('.gen-settings-popover');
    await settings.getByRole('button', { name: '3 张' }).click();
    await settle('three image placeholders', [image(100), image(100), image(364)]);
    assert.equal(countOf(await api('GET', `/api/canvas/${id}`)), 3);
    await settings.getByRole('button', { name: '1 张' }).click();
    d = await settle('back to one', [image(100)]);
    assert.ok(
      d.nodes.some((n) => n.id === firstImage),
      'the first placeholder is the one kept',
    );
    await page.mouse.click(1200, 760);
    await settings.waitFor({ state: 'detached' });

    // text makes nothing: every empty placeholder goes, the result stays
    await card.getByText('文本', { exact: true }).click();
    d = await settle('no placeholder for text', []);
    assert.deepEqual(
      d.connections.filter((c) => c.fromNodeId === 'cfg').map((c) => c.toNodeId),
      ['done'],
    );
    await check();
    await context.close();
  });
});

const countOf = (d) => d.nodes.find((n) => n.id === 'cfg').metadata.count;
