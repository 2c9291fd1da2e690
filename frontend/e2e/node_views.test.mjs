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
  at('err', 'image', 960, 260, { status: 'error', errorDetails: '网关超时' }),
  at('ta', 'text', 0, 460, { content: '一只橘猫' }),
  at('tb', 'text', 240, 460, { content: '水彩风格' }),
  at('cfg', 'config', 520, 460, { generationMode: 'image' }),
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
    await says('img', '图片节点', '1024 × 1024');
    await says('plug', '缺少插件', '节点类型 “acme-widget” 的插件未安装或未启用');
    await says('grp', '组', '1 个节点');
    await says('par', '入参');
    await says('out', '输出');
    await says('re', '已复用');
    await says('qu', '排队中');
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
});
