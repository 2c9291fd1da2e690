// Node plugins in headless Chromium: code runs only in sandboxed frames and only under the hash
// the user confirmed in the manager; the record can say nothing that makes code run.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { servePage } from '../tools/services.mjs';
import { loomhallAs, openPage, servicesForSuite, shots, signInByPassword, until } from '../tools/page.mjs';

const env = servicesForSuite();
const here = fileURLToPath(new URL('.', import.meta.url));

// The plugin draws what its frame can reach: the bridge, the page, web storage, the network.
const plugin = (greeting) => `
const reach = async () => {
  const tryIt = (f) => { try { f(); return 'yes'; } catch { return 'no'; } };
  const net = await fetch(location.origin === 'null' ? '/' : '/').then(() => 'yes', () => 'no');
  return 'bridge:' + typeof window.__QUILLFEN__ + ' parent:' + tryIt(() => parent.document.title) +
    ' storage:' + tryIt(() => localStorage.length) + ' net:' + net;
};
export default (rt) => ({
  id: 'hello',
  name: '问候',
  version: '1.0.0',
  nodes: [{
    type: 'hello-card',
    title: '问候卡',
    defaultSize: { width: 300, height: 160 },
    Content: ({ ctx }) => {
      const [seen, setSeen] = rt.React.useState('');
      rt.React.useEffect(() => { void reach().then(setSeen); }, []);
      return rt.jsx('div', { 'data-hello': ctx.node.id }, '${greeting} ' + ctx.node.id + ' ' + seen);
    },
  }],
});
`;

const sha = (text) => createHash('sha256').update(text).digest('hex');
const STORE_KEY = 'app_state::driftboard:plugin_store';

const standin = (path, init) => fetch(env.services.homeUrl + path, init).then((r) => r.json());
const script = (body) => standin('/_standin/scripts', { method: 'POST', body: JSON.stringify(body) });

// A plugin that uses the AI calls from its node, adds toolbar items, switches between moving
// and working its content, and answers double clicks (passing them on when the node says so).
const studio = `
export default (rt) => ({
  id: 'studio',
  name: '工作室',
  version: '1.0.0',
  nodes: [{
    type: 'studio-card',
    title: '工作室',
    defaultSize: { width: 320, height: 220 },
    hidePanel: true,
    interactionToggle: true,
    forceInteractive: (node) => node.metadata.pinned === true,
    toolbar: (ctx) => [
      { id: 'stamp', label: '盖章', title: '给节点盖章', icon: '★', active: ctx.node.metadata.stamped === true,
        onClick: () => ctx.updateMetadata({ stamped: true }) },
      { id: 'pin', label: '固定', title: '固定为交互', onClick: () => ctx.updateMetadata({ pinned: true }) },
    ],
    onDoubleClick: (ctx) => {
      void ctx.updateMetadata({ doubled: (ctx.node.metadata.doubled ?? 0) + 1 });
      return ctx.node.metadata.passOn !== true;
    },
    Content: ({ ctx }) => {
      const [out, setOut] = rt.React.useState({});
      const [text, setText] = rt.React.useState('');
      const draw = () => ctx.ai.generateImage('一只橘猫', { count: 1 })
        .then((r) => setOut({ images: r.images }), (e) => setOut({ error: e.message }));
      const write = () => ctx.ai.generateText('写一句问候', { onDelta: setText })
        .then((r) => setOut({ text: r.text }), (e) => setOut({ error: e.message }));
      return rt.jsx('div', { 'data-studio': ctx.node.id },
        rt.jsx('button', { onClick: draw }, '画图'),
        rt.jsx('button', { onClick: write }, '写字'),
        rt.jsx('span', { 'data-streamed': '' }, text),
        out.error ? rt.jsx('p', { 'data-error': '' }, out.error) : null,
        out.text ? rt.jsx('p', { 'data-text': '' }, out.text) : null,
        ...(out.images ?? []).map((src, i) => rt.jsx('img', { key: i, src, 'data-made': i, width: 60 })));
    },
  }],
});
`;

async function openManager(page) {
  await page.getByRole('button', { name: '快捷菜单' }).click();
  await page.getByRole('menuitem', { name: '节点插件' }).click();
  const dialog = page.getByRole('dialog', { name: '节点插件' });
  await dialog.waitFor();
  return dialog;
}

async function confirmPlugin(page, pid) {
  const dialog = await openManager(page);
  const row = dialog.locator(`[data-plugin-row="${pid}"]`);
  await row.getByRole('button', { name: '确认并启用' }).click();
  const ask = page.getByRole('dialog', { name: '运行这个节点插件?' });
  await ask.getByRole('button', { name: '确认并启用' }).click();
  await until(`${pid} enabled`, async () => (await row.locator('[data-plugin-state]').textContent()) === '已启用');
  await page.keyboard.press('Escape');
}

describe('node plugins', () => {
  test('only a confirmed plugin runs, sandboxed, and only its confirmed text', async () => {
    const first = plugin('你好');
    const files = {
      '/plugins/index.json': {
        type: 'application/json',
        body: JSON.stringify([
          '/plugins/hello.js',
          { url: '/plugins/bad.js', sha256: '0'.repeat(64), id: 'bad', name: '坏插件' },
          'http://198.51.100.7/plugins/far.js',
        ]),
      },
      '/plugins/hello.js': { type: 'text/javascript', body: first },
      '/plugins/bad.js': { type: 'text/javascript', body: plugin('坏') },
    };
    const served = await servePage(join(here, '../dist'), files);
    const { page, shell, check } = await openPage({ ...env, page0: served });
    try {
      await signInByPassword(page);
      const call = loomhallAs(env, shell);
      const title = '插件画布';
      const made = await call('POST', '/api/projects', { type: 'single', title });
      const id = made.canvases[0].id;
      const node = {
        id: 'h1',
        type: 'hello-card',
        title: '问候卡',
        position: { x: 80, y: 80 },
        width: 300,
        height: 160,
        metadata: {},
      };
      await call('PUT', `/api/canvas/${id}?title=${encodeURIComponent(title)}`, {
        id,
        title,
        nodes: [node],
        connections: [],
        viewport: { x: 0, y: 0, k: 1 },
      });
      const pluginFrames = () => page.frames().filter((f) => f.url().includes('plugin-frame'));
      const storedRecord = async () => {
        const got = await call('GET', `/api/apps/driftboard/kv/${encodeURIComponent(STORE_KEY)}`);
        if (!got?.found) return undefined;
        return JSON.parse(JSON.parse(got.value)).state.plugins.find((p) => p.id === 'hello');
      };
      const trust = () => JSON.parse(shell.secrets.get('canvas.plugin_trust') ?? '{}');

      const openManager = async () => {
        await page.getByRole('button', { name: '快捷菜单' }).click();
        await page.getByRole('menuitem', { name: '节点插件' }).click();
        const dialog = page.getByRole('dialog', { name: '节点插件' });
        await dialog.waitFor();
        return dialog;
      };
      const stateOf = async (dialog, pid, want) =>
        until(`${pid} is ${want}`, async () => {
          const t = await dialog
            .locator(`[data-plugin-row="${pid}"] [data-plugin-state]`)
            .textContent()
            .catch(() => '');
          return t === want;
        });
      const openCanvas = async () => {
        await page.goto(served.url + '/');
        await page.getByText(title, { exact: true }).first().click();
        await page.locator(`[data-canvas-editor="${id}"]`).waitFor();
        await page.locator('[data-node-id="h1"]').waitFor();
      };

      // discovery stores the local plugin disabled, waiting for the user's word; shows the wrong
      // hash, offers neither to run
      let dialog = await openManager();
      await stateOf(dialog, 'hello', '待确认');
      await stateOf(dialog, 'bad', '校验失败');
      assert.equal(await dialog.locator('[data-plugin-row="bad"] button').count(), 0);
      assert.equal(await dialog.locator('[data-plugin-row="far"]').count(), 0, 'another origin is not read');
      await until('the record stored', async () => (await storedRecord())?.source === first);
      assert.equal((await storedRecord()).enabled, false);
      assert.deepEqual(pluginFrames(), [], 'discovery runs no code');

      // a record that says it is enabled and carries its correct hash still does not run
      const raw = await call('GET', `/api/apps/driftboard/kv/${encodeURIComponent(STORE_KEY)}`);
      // the store keeps its persisted text as a JSON string value
      const forged = JSON.parse(JSON.parse(raw.value));
      for (const p of forged.state.plugins)
        if (p.id === 'hello') Object.assign(p, { enabled: true, sha256: sha(first), hash: sha(first) });
      await call('PUT', `/api/apps/driftboard/kv/${encodeURIComponent(STORE_KEY)}`, {
        value: JSON.stringify(JSON.stringify(forged)),
      });
      await openCanvas();
      await page.locator('[data-node-id="h1"] [data-node-status="missing-plugin"]').waitFor();
      assert.ok((await page.locator('[data-node-id="h1"]').textContent()).includes('缺少插件'));
      assert.deepEqual(pluginFrames(), [], 'an unconfirmed plugin never runs');

      // the user confirms the exact text: the node draws in a frame with no bridge, page or storage
      await page.goto(served.url + '/');
      dialog = await openManager();
      await stateOf(dialog, 'hello', '待确认');
      await dialog.locator('[data-plugin-row="hello"]').getByRole('button', { name: '确认并启用' }).click();
      const ask = page.getByRole('dialog', { name: '运行这个节点插件?' });
      await ask.waitFor();
      const askText = await ask.textContent();
      assert.ok(askText.includes('SHA-256: ' + sha(first)), askText);
      assert.ok(askText.includes('hello') && askText.includes('修改画布') && askText.includes('消耗积分'), askText);
      await ask.getByRole('button', { name: '确认并启用' }).click();
      await stateOf(dialog, 'hello', '已启用');
      assert.deepEqual(trust(), { hello: sha(first) });
      const rec = await storedRecord();
      assert.equal(rec.enabled, true);
      // the forged fields are dropped on reading; the page writes no hash into the record
      assert.equal(rec.sha256, undefined);
      assert.ok(!JSON.stringify(rec).includes(sha(first)));
      await openCanvas();
      const drawn = page
        .frameLocator('[data-node-id="h1"] iframe[data-plugin-frame="node"]')
        .locator('[data-hello="h1"]');
      await until('the plugin drew its node', async () =>
        /net:/.test((await drawn.textContent().catch(() => '')) ?? ''),
      );
      assert.equal((await drawn.textContent()).trim(), '你好 h1 bridge:undefined parent:no storage:no net:no');
      assert.equal(await page.locator('[data-node-id="h1"] iframe').getAttribute('sandbox'), 'allow-scripts');
      await page.screenshot({ path: join(shots, 'plugins.png') });

      // changed text is not the confirmed text: it does not run and waits for confirmation again
      files['/plugins/hello.js'].body = plugin('改过');
      await openCanvas();
      await page.locator('[data-node-id="h1"] [data-node-status="missing-plugin"]').waitFor();
      assert.equal(pluginFrames().length, 0, 'changed text never runs');

      // back in the library with the plugins loaded: the confirmed text starts at once, and the
      // question closes when it runs
      await page.getByRole('button', { name: '打开画布菜单' }).click();
      await page.getByRole('menuitem', { name: '主页(项目库)' }).click();
      dialog = await openManager();
      await stateOf(dialog, 'hello', '待确认');
      const row = dialog.locator('[data-plugin-row="hello"]');
      // measured once the dialog has stopped growing in
      await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
      const table = await dialog.locator('.ant-table').boundingBox();
      const removeBox = await row.getByRole('button', { name: '移除' }).boundingBox();
      assert.ok(
        removeBox.x + removeBox.width <= table.x + table.width,
        `移除 stays inside its table: ${JSON.stringify({ removeBox, table })}`,
      );
      await row.getByRole('button', { name: '确认并启用' }).click();
      await ask.getByRole('button', { name: '确认并启用' }).click();
      await ask.waitFor({ state: 'hidden' });
      await stateOf(dialog, 'hello', '已启用');
      assert.deepEqual(trust(), { hello: sha(plugin('改过')) });
      assert.equal(pluginFrames().length, 1, 'the plugin runs in its setup frame');

      // removing deletes the record and its trust
      await dialog.locator('[data-plugin-row="hello"]').getByRole('button', { name: '移除' }).click();
      const sure = page.getByRole('dialog', { name: '移除这个节点插件?' });
      await sure.getByRole('button', { name: '移除' }).click();
      await until('the trust is gone', async () => !('hello' in trust()));
      await check();
    } finally {
      await page.context().close();
      await served.close();
    }
  });

  test('a confirmed plugin calls the models, adds toolbar items, switches to interacting and takes double clicks', async () => {
    // no platform catalogue yet: the default channel has no key, so the configuration is not ready
    await standin('/_standin/scripts', { method: 'DELETE' });
    await script({ method: 'GET', path: '/api/v1/model-gateway/catalog', status: 503, body: '{}', times: 500 });
    const files = {
      '/plugins/index.json': { type: 'application/json', body: JSON.stringify(['/plugins/studio.js']) },
      '/plugins/studio.js': { type: 'text/javascript', body: studio },
    };
    const served = await servePage(join(here, '../dist'), files);
    const { page, shell, check } = await openPage({ ...env, page0: served });
    try {
      await signInByPassword(page);
      const call = loomhallAs(env, shell);
      const title = '工作室画布';
      const made = await call('POST', '/api/projects', { type: 'single', title });
      const id = made.canvases[0].id;
      const card = (nid, x, metadata = {}) => ({
        id: nid,
        type: 'studio-card',
        title: nid,
        position: { x, y: 120 },
        width: 320,
        height: 220,
        metadata,
      });
      await call('PUT', `/api/canvas/${id}?title=${encodeURIComponent(title)}`, {
        id,
        title,
        nodes: [card('s1', 80, { content: '工作台' }), card('s2', 560, { content: '工作台', passOn: true })],
        connections: [],
        viewport: { x: 0, y: 0, k: 1 },
      });
      const stored = async (nid) => (await call('GET', `/api/canvas/${id}`)).nodes.find((n) => n.id === nid);
      const storedHas = (nid, what, test) =>
        until(what, async () => {
          const n = await stored(nid);
          return n && test(n.metadata ?? {}) && n;
        });
      await confirmPlugin(page, 'studio');
      const openCanvas = async () => {
        await page.goto(served.url + '/');
        await page.getByText(title, { exact: true }).first().click();
        await page.locator(`[data-canvas-editor="${id}"]`).waitFor();
        await page.locator('[data-node-id="s1"] iframe[data-plugin-frame="node"]').waitFor();
      };
      await openCanvas();
      const nodeFrame = (nid) => page.frameLocator(`[data-node-id="${nid}"] iframe[data-plugin-frame="node"]`);
      const framePointer = (nid) =>
        page.locator(`[data-node-id="${nid}"] iframe[data-plugin-frame="node"]`).evaluate((f) => f.style.pointerEvents);
      // the tool bar is the selected node's; its title, shown from the frame's corner beyond the
      // content, takes the press even while the content takes the pointer
      const toolbarOf = async (nid) => {
        const bar = page.locator(`[data-node-toolbar="${nid}"]`);
        if (await bar.isVisible()) return bar;
        await page.locator(`[data-node-id="${nid}"]`).hover({ position: { x: 2, y: 2 } });
        await page.locator(`[data-node-id="${nid}"] [data-node-title]`).click();
        await bar.waitFor();
        return bar;
      };

      // the switch comes first among the plugin's items and starts on "交互" while the node moves
      let bar = await toolbarOf('s1');
      const ids = await bar
        .locator('[data-toolbar-button]')
        .evaluateAll((els) => els.map((e) => e.getAttribute('data-toolbar-button')));
      assert.deepEqual(ids, ['info', 'delete', 'node-interaction-toggle', 'plugin-item:stamp', 'plugin-item:pin']);
      const toggle = bar.locator('[data-toolbar-button="node-interaction-toggle"]');
      assert.equal(
        await toggle.getAttribute('aria-label'),
        '当前:可移动。点击切到「交互」——可操作节点内容(如转动全景)',
      );
      assert.ok((await toggle.textContent()).includes('🖐') && (await toggle.textContent()).includes('交互'));
      assert.equal(await framePointer('s1'), 'none', 'a movable node keeps the pointer for the canvas');
      await toggle.click();
      await storedHas('s1', 'interactive stored', (m) => m.interactive === true);
      await until('the switch reads 移动', async () => (await toggle.getAttribute('aria-label'))?.includes('交互中'));
      assert.equal(await toggle.getAttribute('aria-label'), '当前:交互中。点击切回「移动」——拖动可移动节点');
      assert.ok((await toggle.textContent()).includes('✋') && (await toggle.textContent()).includes('移动'));
      assert.match(await toggle.getAttribute('class'), /ant-btn-primary/, 'shown active while interacting');
      assert.equal(await framePointer('s1'), 'auto');

      // not ready: the configuration dialog opens and the frame gets the error text
      await nodeFrame('s1').getByRole('button', { name: '画图' }).click();
      const error = nodeFrame('s1').locator('[data-error]');
      await error.waitFor();
      assert.equal(await error.textContent(), 'AI 配置未就绪,请先在设置里配置模型与密钥');
      const settings = page.locator('.ant-modal').filter({ hasText: '配置与用户偏好' });
      await settings.waitFor();
      await page.keyboard.press('Escape');
      await settings.waitFor({ state: 'hidden' });

      // with the platform's models the stand-in's picture reaches the frame as data
      await standin('/_standin/scripts', { method: 'DELETE' });
      await script({
        method: 'POST',
        path: '/api/v1/model-gateway/v1/images/generations',
        body: JSON.stringify({ data: [{ url: `${env.services.filesBase}/files/cat.png?w=64&h=48` }] }),
      });
      await openCanvas();
      await nodeFrame('s1').getByRole('button', { name: '画图' }).click();
      const picture = nodeFrame('s1').locator('img[data-made="0"]');
      await picture.waitFor({ timeout: 60000 });
      assert.match(await picture.getAttribute('src'), /^data:image\/png;base64,/);
      const cards = await call('GET', '/api/generation-cards');
      assert.ok(
        cards.some((c) => c.generation?.prompt === '一只橘猫' && c.status === 'success'),
        'the gateway made it',
      );

      // a streamed text: each piece reaches the frame as it comes, then the whole answer
      const pieces = ['你好', ',', '画布'].map(
        (t) => `data: ${JSON.stringify({ choices: [{ index: 0, delta: { content: t } }] })}\n\n`,
      );
      await script({
        method: 'POST',
        path: '/api/v1/model-gateway/v1/chat/completions',
        body: pieces.join('') + 'data: [DONE]\n\n',
        content_type: 'text/event-stream',
        times: 3,
      });
      await nodeFrame('s1').getByRole('button', { name: '写字' }).click();
      const answer = nodeFrame('s1').locator('[data-text]');
      await answer.waitFor();
      assert.equal(await answer.textContent(), '你好,画布');
      assert.equal(await nodeFrame('s1').locator('[data-streamed]').textContent(), '你好,画布');

      // a toolbar item's click runs in the plugin and changes the node; its item turns active
      bar = await toolbarOf('s1');
      const stamp = bar.locator('[data-toolbar-button="plugin-item:stamp"]');
      assert.equal(await stamp.getAttribute('aria-label'), '给节点盖章');
      assert.ok((await stamp.textContent()).includes('★'));
      await stamp.click();
      await storedHas('s1', 'the stamp stored', (m) => m.stamped === true);
      await until('the stamp item active', async () => /ant-btn-primary/.test(await stamp.getAttribute('class')));

      // back to moving; double clicks reach the plugin: a handled one goes no further than the
      // node, one the plugin leaves alone goes on to the page
      await bar.locator('[data-toolbar-button="node-interaction-toggle"]').click();
      await storedHas('s1', 'movable again', (m) => m.interactive === false);
      await until('the frame lets the pointer through', async () => (await framePointer('s1')) === 'none');
      await page.evaluate(() => {
        window.__doubleClicks = 0;
        window.addEventListener('dblclick', () => window.__doubleClicks++);
      });
      const doubleClicks = () => page.evaluate(() => window.__doubleClicks);
      await page.locator('[data-node-id="s1"]').dblclick({ position: { x: 160, y: 150 } });
      await storedHas('s1', 'the plugin saw the double click', (m) => m.doubled === 1);
      assert.equal(await doubleClicks(), 0, 'a handled double click is kept from the canvas');
      await page.locator('[data-node-id="s2"]').dblclick({ position: { x: 160, y: 150 } });
      await storedHas('s2', 'the plugin saw the other double click', (m) => m.doubled === 1);
      await until('the unhandled double click goes on', async () => (await doubleClicks()) === 1);
      assert.equal(await page.getByText('选择节点').count(), 0, 'a node is no place for the node chooser');

      // forced: the switch goes and the content takes the pointer while the node is not interactive
      bar = await toolbarOf('s2');
      await bar.locator('[data-toolbar-button="plugin-item:pin"]').click();
      await storedHas('s2', 'pinned', (m) => m.pinned === true);
      await until('the forced node takes the pointer', async () => (await framePointer('s2')) === 'auto');
      await until(
        'the switch gone',
        async () => (await bar.locator('[data-toolbar-button="node-interaction-toggle"]').count()) === 0,
      );
      assert.notEqual((await stored('s2')).metadata.interactive, true);
      await check();
    } finally {
      await page.context().close();
      await served.close();
      await standin('/_standin/scripts', { method: 'DELETE' });
    }
  });
});
