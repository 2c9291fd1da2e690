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

      // discovery stores the local plugin disabled, shows the wrong hash, offers neither to run
      let dialog = await openManager();
      await stateOf(dialog, 'hello', '未启用');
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
      await page.goto(served.url + '/');
      dialog = await openManager();
      await stateOf(dialog, 'hello', '待确认');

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
});
