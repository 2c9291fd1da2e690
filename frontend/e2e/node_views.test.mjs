// The node views and the prompt composer in headless Chromium against loomhall and the stand-in:
// every view's texts, Markdown drawn inert, and a config node's composer used as a user would
// (chips, Backspace, pasted HTML, the optimiser over the streamed chat, 还原原文), read back from
// loomhall.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { PASSWORD, PHONE, openPage, shots, signInByPassword, servicesForSuite, until } from '../tools/page.mjs';

const env = servicesForSuite();

async function signIn() {
  const r = await fetch(env.services.base + '/api/auth/login/password', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ phone: PHONE, password: PASSWORD }),
  }).then((res) => res.json());
  return r.token;
}

const at = (id, type, x, y, metadata = {}, extra = {}) => ({
  id,
  type,
  title: `节点 ${id}`,
  position: { x, y },
  width: 200,
  height: 130,
  metadata: { status: 'idle', ...metadata },
  ...extra,
});

const MARKDOWN = [
  '# 说明',
  '<img src="http://198.51.100.7/x.png" onerror="window.__pwned=1"><script>window.__pwned=2</script>',
  '[危险](javascript:window.__pwned=3) ![外图](http://198.51.100.7/pixel.png)',
  '',
  '| 甲 | 乙 |',
  '| --- | --- |',
  '| 1 | 2 |',
].join('\n');

const NODES = [
  at('md', 'text', 0, 0, { content: MARKDOWN }, { width: 260, height: 200 }),
  at('img', 'image', 300, 0),
  at('plug', 'acme-widget', 540, 0, { secret: { keep: true } }),
  at('grp', 'group', 780, 0, {}, { width: 300, height: 220 }),
  at('mem', 'text', 800, 40, { content: '组员', groupId: 'grp' }, { width: 160, height: 100 }),
  at('par', 'text', 0, 260, { content: '参数', workflowParam: true }),
  at('out', 'text', 240, 260, { content: '产出', workflowOutput: true }),
  at('re', 'image', 480, 260, { runState: 'skipped' }),
  at('qu', 'image', 720, 260, { runState: 'queued' }),
  at('ru', 'image', 1200, 260, { runState: 'running' }),
  at('err', 'image', 960, 260, { status: 'error', errorDetails: '网关超时' }),
  at('ta', 'text', 0, 460, { content: '一只橘猫' }),
  at('tb', 'text', 240, 460, { content: '水彩风格' }),
  at('cfg', 'config', 520, 460, { generationMode: 'image' }),
  at('long', 'text', 780, 460, { content: ['一', '二', '三', '四', '五'].join('\n\n') }),
];
const CONNECTIONS = [
  { id: 'c1', fromNodeId: 'ta', toNodeId: 'cfg' },
  { id: 'c2', fromNodeId: 'tb', toNodeId: 'cfg' },
];

describe('node views and the prompt composer', () => {
  test('a new user reads every view and composes a prompt with the optimiser', async () => {
    let token = await signIn();
    const call = async (method, path, body) => {
      const res = await fetch(env.services.base + path, {
        method,
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return { status: res.status, body: await res.json() };
    };
    const title = '节点视图';
    const made = await call('POST', '/api/projects', { type: 'single', title });
    assert.equal(made.status, 201);
    const id = made.body.canvases[0].id;
    const doc = { id, title, nodes: NODES, connections: CONNECTIONS, viewport: { x: 40, y: 60, k: 1 } };
    assert.equal((await call('PUT', `/api/canvas/${id}?title=${encodeURIComponent(title)}`, doc)).status, 200);

    const { page, shell, check } = await openPage(env);
    await signInByPassword(page);
    // loomhall keeps one sign-in: from here on the page's
    token = shell.secrets.get('canvas.token');
    await page.getByText(title, { exact: true }).first().click();
    await page.locator(`[data-canvas-editor="${id}"]`).waitFor();
    const node = (nid) => page.locator(`[data-node-id="${nid}"]`);
    await node('cfg').waitFor();

    // what each view says
    const says = async (nid, ...texts) => {
      const t = await node(nid).textContent();
      for (const want of texts) assert.ok(t.includes(want), `${nid} shows ${want}: ${t}`);
    };
    await says('md', '文本节点', '说明');
    // the default model needs more pixels than the 1024 × 1024 set: the card shows the size sent
    await says('img', '图片节点', '1920 × 1920');
    await node('img').locator('[data-size-raised]').waitFor();
    await says('plug', '缺少插件', '节点类型 “acme-widget” 的插件未安装或未启用');
    await says('grp', '组', '1 个节点');
    await says('par', '入参');
    await says('out', '输出');
    await says('re', '已复用');
    await says('qu', '排队中');
    await says('ru', '生成中');
    // a node in flight draws a still mark: nothing on the plane animates without end, so the
    // window repaints nothing while it waits
    const endless = () =>
      page.evaluate(
        () =>
          document
            .getAnimations()
            .filter(
              (a) => a.effect?.getTiming().iterations === Infinity && a.effect.target?.closest?.('[data-canvas-layer]'),
            ).length,
      );
    assert.equal(await endless(), 0);
    await says('err', '网关超时', '重试');
    await says('cfg', '生成配置', '提示词 2 个');

    // Markdown is inert: no raw HTML, no script link, the outside picture only a link
    const md = node('md');
    assert.equal(await md.locator('script, img').count(), 0);
    assert.equal(await md.locator('table td').count(), 2);
    for (const a of await md.locator('a').all()) {
      assert.equal(await a.getAttribute('target'), '_blank');
      assert.equal(await a.getAttribute('rel'), 'noopener noreferrer');
      assert.doesNotMatch((await a.getAttribute('href')) ?? '', /^javascript:/i);
    }
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await page.screenshot({ path: join(shots, 'node-views.png') });

    // the fade at a card's foot only where the text reaches it: grown by its corner until the
    // five lines end above the foot, the long card loses it
    const fades = (nid) => node(nid).locator('.node-fade').count();
    await until('the short card measured', async () => (await fades('ta')) === 0);
    assert.equal(await fades('long'), 1);
    await node('long').hover();
    const grip = await node('long').locator('[data-node-resize="se"]').boundingBox();
    const from = [grip.x + grip.width / 2, grip.y + grip.height / 2];
    await page.mouse.move(...from);
    await page.mouse.down();
    await page.mouse.move(from[0], from[1] + 130, { steps: 5 });
    await page.mouse.up();
    await until('the grown card without its fade', async () => (await fades('long')) === 0);
    await page.keyboard.press('Control+z');
    await until('the card back at its size, faded again', async () => (await fades('long')) === 1);

    // pressing the config node selects it and opens its composer
    await node('cfg').click({ position: { x: 100, y: 80 } });
    const composer = page.locator('[data-prompt-composer="cfg"]');
    await composer.waitFor();
    assert.ok((await composer.textContent()).includes('输入提示词，按 @ 引用连接的图片或文本'));
    const area = composer.getByRole('textbox');
    await area.click();
    await page.keyboard.type('画 @');
    const menu = page.locator('[data-canvas-resource-mention-menu]');
    await until('both inputs offered', async () => (await menu.locator('[role="option"]').count()) === 2);
    await page.keyboard.type('水');
    await until('the list narrowed', async () => (await menu.locator('[role="option"]').count()) === 1);
    await page.keyboard.press('Enter');
    await until('a chip for tb', async () => (await area.locator('[data-chip-node="tb"]').count()) === 1);
    await page.keyboard.type('和 @');
    await menu.locator('[role="option"]').first().waitFor();
    await menu.locator('[role="option"]').first().dispatchEvent('pointerdown');
    await until('a chip for ta', async () => (await area.locator('[data-chip-node="ta"]').count()) === 1);
    // Backspace right after a chip and its space takes the whole chip
    await page.keyboard.press('Backspace');
    await until('ta chip gone', async () => (await area.locator('[data-chip-node="ta"]').count()) === 0);
    assert.equal(await area.locator('[data-chip-node="tb"]').count(), 1);
    // HTML pasted arrives as its plain text
    await area.evaluate((el) => {
      const dt = new DataTransfer();
      dt.setData('text/html', '<b>粗</b><img src="http://198.51.100.7/p.png">');
      dt.setData('text/plain', '晨光');
      el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    });
    assert.equal(await area.locator('b, img').count(), 0);
    const typed = '画 @[node:tb] 和 晨光';
    const stored = async () =>
      (await call('GET', `/api/canvas/${id}`)).body.nodes.find((n) => n.id === 'cfg').metadata.composerContent;
    await until('the composed prompt saved', async () => (await stored())?.replace(/\s+/g, ' ') === typed);
    const before = await stored();

    // the optimiser streams the scripted answer; the dropped mention comes back at the end
    const queued = await fetch(env.services.homeUrl + '/standin-chat/next', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ pieces: ['提示词：', '雨夜里', '的橘猫'], interval_ms: 50 }),
    });
    assert.equal(queued.status, 200);
    await composer.getByRole('button', { name: '一键优化' }).click();
    await page.getByText('优化时丢失了 1 个 @ 引用,已补回到末尾').waitFor();
    await until('the optimised prompt saved', async () => (await stored()) === '雨夜里的橘猫 @[node:tb]');
    assert.equal(await area.locator('[data-chip-node="tb"]').count(), 1);
    assert.ok((await area.textContent()).includes('雨夜里的橘猫'));

    // closed and opened again, the old text can still be restored
    await page.keyboard.press('Escape');
    await page.locator('[data-canvas-surface]').click({ position: { x: 1200, y: 760 } });
    await composer.waitFor({ state: 'detached' });
    await node('cfg').click({ position: { x: 100, y: 80 } });
    await composer.getByRole('button', { name: '还原原文' }).click();
    await until('the old prompt restored', async () => (await stored()) === before);
    assert.equal(await composer.getByRole('button', { name: '还原原文' }).count(), 0);

    // the plugin node kept its data
    const back = (await call('GET', `/api/canvas/${id}`)).body.nodes.find((n) => n.id === 'plug');
    assert.deepEqual(back.metadata.secret, { keep: true });
    await check();
  });

  test('hover, the image details, the batch stack and its primary, the menu, text generate and the run controls', async () => {
    let token = await signIn();
    const call = async (method, path, body) => {
      const res = await fetch(env.services.base + path, {
        method,
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return { status: res.status, body: await res.json() };
    };
    const title = '视图交互';
    const made = await call('POST', '/api/projects', { type: 'single', title });
    const id = made.body.canvases[0].id;
    const PNG1 =
      'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
    const PNG2 =
      'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAAEUlEQVR42mNk+M9QzwAEjDAGACCDAv8cI7IoAAAAAElFTkSuQmCC';
    const kids = ['k1', 'k2', 'k3'];
    const nodes = [
      at('pic', 'image', 0, 0, { content: PNG1 }, { title: '海报' }),
      at('root', 'image', 300, 0, { isBatchRoot: true, batchChildIds: kids, content: PNG1, primaryImageId: 'k1' }),
      at('k1', 'image', 560, 0, { batchRootId: 'root', content: PNG1 }),
      at('k2', 'image', 560, 160, { batchRootId: 'root', content: PNG2 }, { width: 260, height: 130 }),
      at('k3', 'image', 560, 320, { batchRootId: 'root', content: PNG1 }),
      at('lone', 'text', 0, 260, { content: '窗台上的橘猫' }),
      at('nb', 'image', 900, 0),
      at('vid', 'video', 900, 260),
    ];
    const connections = [{ id: 'h1', fromNodeId: 'pic', toNodeId: 'nb' }];
    const doc = { id, title, nodes, connections, viewport: { x: 40, y: 80, k: 1 } };
    assert.equal((await call('PUT', `/api/canvas/${id}?title=${encodeURIComponent(title)}`, doc)).status, 200);

    const { page, shell, check } = await openPage(env);
    await signInByPassword(page);
    token = shell.secrets.get('canvas.token');
    await page.getByText(title, { exact: true }).first().click();
    await page.locator(`[data-canvas-editor="${id}"]`).waitFor();
    const node = (nid) => page.locator(`[data-node-id="${nid}"]`);
    const storedNodes = async () => (await call('GET', `/api/canvas/${id}`)).body;
    const stored = async (nid) => (await storedNodes()).nodes.find((n) => n.id === nid);
    const empty = () => page.locator('[data-canvas-surface]').click({ position: { x: 1200, y: 760 } });
    await node('pic').locator('img').waitFor();

    // a drawn picture rounds its own corners and its card clips nothing; a text card's content
    // stays clipped by the card
    const clipOf = (nid) =>
      node(nid).evaluate((n) => {
        const clip = n.querySelector('.node-clip');
        const picture = clip.querySelector('img');
        return [getComputedStyle(clip).overflow, picture && getComputedStyle(picture).borderTopLeftRadius];
      });
    await node('pic').locator('img[data-picture="drawn"]').waitFor();
    assert.deepEqual(await clipOf('pic'), ['visible', '14px']);
    assert.deepEqual(await clipOf('lone'), ['hidden', null]);

    // hovering a node highlights its connections
    const line = page.locator('[data-connection-id="h1"] + path');
    assert.equal(await line.getAttribute('class'), 'canvas-connection-line');
    await node('pic').hover();
    await until('the hovered node lights its connection', async () =>
      (await line.getAttribute('class')).includes('is-active'),
    );
    await page.mouse.move(1200, 760);
    await until('leaving puts it out', async () => !(await line.getAttribute('class')).includes('is-active'));

    // a double-click on a picture shows it whole
    await node('pic').dblclick({ position: { x: 100, y: 60 } });
    const details = page.getByRole('dialog', { name: '图片详情' });
    await details.getByRole('img', { name: '海报' }).waitFor();
    assert.equal(await details.locator('.ant-modal-footer').count(), 0, 'no buttons');
    await page.keyboard.press('Escape');
    await details.waitFor({ state: 'hidden' });

    // a folded batch is drawn as a stack; its count button unfolds it
    const stack = node('root').locator('[data-batch-stack]');
    assert.equal(await stack.getAttribute('data-batch-stack'), 'folded');
    assert.equal(await stack.locator('.node-batch-card').count(), 2);
    assert.equal(await node('k2').count(), 0, 'folded children are hidden');
    await node('root').getByRole('button', { name: '图片组已收起' }).click();
    await until('unfolded', async () => (await stack.getAttribute('data-batch-stack')) === 'expanded');
    await node('k2').waitFor();
    await until('the unfolding saved', async () => (await stored('root')).metadata.imageBatchExpanded === true);

    // a hovered child becomes the primary picture: the root takes its picture and size
    await node('k2').hover();
    await node('k2').getByRole('button', { name: '设为主图' }).click();
    const root = await until('the root took the child', async () => {
      const r = await stored('root');
      return r.metadata.primaryImageId === 'k2' && r;
    });
    const k2 = await stored('k2');
    assert.equal(root.metadata.content, k2.metadata.content);
    assert.deepEqual([root.width, root.height], [260, 130]);
    if (k2.metadata.storageKey) assert.equal(root.metadata.storageKey, k2.metadata.storageKey);

    // a right click on a node opens its menu
    await node('lone').click({ button: 'right', position: { x: 100, y: 60 } });
    await page.getByRole('menuitem', { name: '复制' }).waitFor();
    await empty();
    await page.getByRole('menuitem', { name: '复制' }).waitFor({ state: 'detached' });

    // "生成" on a text node that feeds nothing makes an image config node fed by it
    await node('lone').getByRole('button', { name: '生成' }).click();
    const cfg = await until('a config node fed by the text', async () => {
      const d = await storedNodes();
      const c = d.nodes.find((n) => n.type === 'config');
      return c && d.connections.some((l) => l.fromNodeId === 'lone' && l.toNodeId === c.id) && c;
    });
    assert.equal(cfg.metadata.prompt, '');
    assert.ok(cfg.position.x > 200, 'to the right of the text');
    const lone = await stored('lone');
    assert.deepEqual([lone.metadata.prompt, lone.metadata.status], ['窗台上的橘猫', 'success']);
    await page.locator(`[data-prompt-composer="${cfg.id}"]`).waitFor();
    await empty();

    // an image opens the composer with its run controls, inheriting the canvas defaults
    await node('nb').click({ position: { x: 100, y: 60 } });
    const nb = page.locator('[data-prompt-composer="nb"]');
    await nb.getByText('参数继承画布默认(顶栏「生成默认」可改)').waitFor();
    assert.equal(await nb.getByRole('button', { name: '生成', exact: true }).isEnabled(), true, 'an input to use');
    await empty();

    // a video set to the tail frame cannot run; set to merge it shows the merge list
    await node('vid').click({ position: { x: 100, y: 60 } });
    const vid = page.locator('[data-prompt-composer="vid"]');
    await vid.getByText('尾帧', { exact: true }).click();
    await vid.getByText('取上游视频尾帧续镜(即将支持)').waitFor();
    assert.equal(await vid.getByRole('button', { name: '生成', exact: true }).isDisabled(), true);
    await until('the function saved', async () => (await stored('vid')).metadata.videoFunction === 'tailframe');
    await vid.getByText('合并', { exact: true }).click();
    await vid.getByText('把视频节点连到这里,按顺序合并成一个(≥2 段)').waitFor();
    assert.equal(await vid.getByRole('button', { name: '合并视频' }).isDisabled(), true);
    await page.screenshot({ path: join(shots, 'node-views-gaps.png') });
    await check();
  });
});
