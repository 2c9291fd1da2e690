// Model call scripts in headless Chromium: the runner and its sandboxed worker, built with the
// page's build settings and served as every test server serves sandbox/, against a provider
// and an unrelated host on loopback.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { fileURLToPath } from 'node:url';
import { join } from 'node:path';
import { build } from 'vite';
import { binDir, PASSWORD, PHONE } from '../tools/page.mjs';
import { servePage, startServices } from '../tools/services.mjs';
import { FakeShell, launchBrowser } from '../tools/browser.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const KEY = 'sk-script-test-7f3a';

// A loopback server that records what reaches it; `answer` decides the reply.
async function recordingServer(answer) {
  const seen = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      seen.push({ method: req.method, url: req.url, headers: req.headers, body });
      answer(req, res, body);
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${server.address().port}`;
  return { url, seen, close: () => new Promise((r) => server.close(r)) };
}

function provider(req, res) {
  const cors = {
    'Access-Control-Allow-Origin': req.headers.origin || '*',
    'Access-Control-Allow-Headers': 'authorization, content-type',
    'Access-Control-Allow-Methods': 'GET, POST',
  };
  if (req.method === 'OPTIONS') return res.writeHead(204, cors).end();
  if (req.url === '/v1/redirect') return res.writeHead(302, { ...cors, Location: `${other.url}/taken` }).end();
  if (req.headers.authorization !== `Bearer ${KEY}`) {
    res.writeHead(401, { ...cors, 'Content-Type': 'application/json' });
    return res.end(JSON.stringify({ error: { message: 'bad key' } }));
  }
  res.writeHead(200, { ...cors, 'Content-Type': 'application/json' });
  res.end(JSON.stringify({ data: [{ b64_json: 'iVBORw0KGgo=' }] }));
}

let services, pageServer, browser, providerServer, other, outDir;

before(async () => {
  outDir = mkdtempSync(join(tmpdir(), 'qf-script-harness-'));
  await build({
    configFile: join(here, '../vite.config.ts'),
    root: join(here, 'harness'),
    logLevel: 'warn',
    build: { outDir, emptyOutDir: true, rolldownOptions: { input: join(here, 'harness/index.html') } },
  });
  assert.ok(
    readdirSync(join(outDir, 'sandbox')).some((f) => f.startsWith('sandbox_worker')),
    'the worker is built into sandbox/',
  );
  services = await startServices({ binDir });
  pageServer = await servePage(outDir);
  providerServer = await recordingServer(provider);
  other = await recordingServer((_req, res) => res.writeHead(200, { 'Access-Control-Allow-Origin': '*' }).end('{}'));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await pageServer?.close();
  await providerServer?.close();
  await other?.close();
  await services?.stop();
  if (outDir) rmSync(outDir, { recursive: true, force: true });
});

const config = () => ({ model: 'script-image', baseUrl: providerServer.url, apiKey: KEY });

async function openHarness() {
  const context = await browser.newContext();
  await new FakeShell(services.base).attach(context);
  await context.addInitScript(() => {
    window.__cspViolations = [];
    document.addEventListener('securitypolicyviolation', (e) =>
      window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`),
    );
  });
  const page = await context.newPage();
  const errors = [];
  const sent = [];
  page.on('pageerror', (err) => errors.push(String(err)));
  page.on('request', (req) => sent.push({ url: req.url(), authorization: req.headers().authorization }));
  await page.goto(`${pageServer.url}/?loomhall=${encodeURIComponent(services.base)}`);
  await page.waitForFunction(() => window.harness);
  assert.equal(await page.evaluate(([p, w]) => window.harness.signIn(p, w), [PHONE, PASSWORD]), true);
  return { context, page, errors, sent };
}

async function runToEnd(page, id, request) {
  await page.evaluate(([i, r]) => window.harness.start(i, r), [id, request]);
  await page.waitForFunction((i) => window.harness.results[i].state !== 'running', id);
  return page.evaluate((i) => window.harness.results[i], id);
}

describe('model call scripts in the sandbox', () => {
  test('reach the channel through http.post, nothing else, and a busy loop ends on stop', async () => {
    const { context, page, errors, sent } = await openHarness();
    await page.evaluate(() => localStorage.setItem('canvas.probe', '页面的数据'));

    const imageScript = `
      const out = await http.post('/images/generations', { model, prompt, n: params.count });
      return out.data.map((d) => ({ b64_json: d.b64_json }));`;
    const first = await runToEnd(page, 'image', {
      capability: 'image',
      script: imageScript,
      config: config(),
      prompt: '一只小猫',
      params: { count: 1 },
      label: 'script-image（测试渠道）',
    });
    assert.equal(first.state, 'done', JSON.stringify(first));
    assert.deepEqual(first.value, [{ b64_json: 'iVBORw0KGgo=' }]);
    const call = providerServer.seen.find((r) => r.method === 'POST');
    assert.equal(call.url, '/v1/images/generations');
    assert.equal(call.headers.authorization, `Bearer ${KEY}`);
    assert.equal(call.headers['content-type'], 'application/json');
    assert.deepEqual(JSON.parse(call.body), { model: 'script-image', prompt: '一只小猫', n: 1 });

    const asked = await page.evaluate(() => window.harness.asked);
    assert.equal(asked.length, 1);
    assert.equal(asked[0].title, '运行模型调用脚本？');
    assert.match(
      asked[0].message,
      new RegExp(
        `^模型 script-image（测试渠道） 的调用脚本将在隔离环境中运行，只能访问 ${providerServer.url}。指纹 [0-9a-f]{16}。$`,
      ),
    );
    assert.deepEqual([asked[0].confirmLabel, asked[0].cancelLabel], ['运行', '取消']);

    // The same text again is not asked about, also after a reload: the fingerprint is kept.
    await page.reload();
    await page.waitForFunction(() => window.harness);
    await page.evaluate(([p, w]) => window.harness.signIn(p, w), [PHONE, PASSWORD]);
    assert.equal(
      (await runToEnd(page, 'again', { capability: 'image', script: imageScript, config: config() })).state,
      'done',
    );
    assert.equal(await page.evaluate(() => window.harness.asked.length), 0);

    const probe = await runToEnd(page, 'probe', {
      capability: 'text',
      config: config(),
      script: `
        const seen = {};
        for (const name of ['localStorage', 'indexedDB', 'caches', 'BroadcastChannel', '__QUILLFEN__', 'document', 'webkit'])
          seen[name] = typeof self[name];
        seen.fromText = new Function('return 6 * 7')();
        const refused = async (fn) => { try { await fn(); return 'reached'; } catch (e) { return e.message; } };
        seen.fetch = await refused(() => fetch(${JSON.stringify(other.url)} + '/fetch'));
        seen.importScripts = await refused(() => importScripts(${JSON.stringify(other.url)} + '/import.js'));
        seen.other = await refused(() => http.get(${JSON.stringify(other.url)} + '/v1/models'));
        seen.loomhall = await refused(() => request({ url: ${JSON.stringify(services.base)} + '/api/auth/me' }));
        seen.page = await refused(() => request({ url: ${JSON.stringify(pageServer.url)} + '/index.html' }));
        seen.redirect = await refused(() => http.get('/redirect'));
        onDelta('一半');
        return JSON.stringify(seen);`,
    });
    assert.equal(probe.state, 'done', JSON.stringify(probe));
    const seen = JSON.parse(probe.value);
    const only = `只能访问渠道地址 ${providerServer.url}`;
    assert.deepEqual(
      { ...seen, fetch: undefined, importScripts: undefined },
      {
        localStorage: 'undefined',
        indexedDB: 'undefined',
        caches: 'undefined',
        BroadcastChannel: 'undefined',
        __QUILLFEN__: 'undefined',
        document: 'undefined',
        webkit: 'undefined',
        fromText: 42,
        other: only,
        loomhall: only,
        page: only,
        redirect: only,
        fetch: undefined,
        importScripts: undefined,
      },
    );
    assert.notEqual(seen.fetch, 'reached');
    assert.notEqual(seen.importScripts, 'reached');
    assert.deepEqual(probe.deltas, ['一半']);
    assert.deepEqual(other.seen, [], 'no request reached the other host');
    assert.ok(
      sent.every(
        (r) => !r.authorization || r.url.startsWith(providerServer.url + '/') || r.url.startsWith(services.base + '/'),
      ),
      'the key goes only to the channel',
    );
    assert.ok(
      sent.filter((r) => r.authorization === `Bearer ${KEY}`).every((r) => r.url.startsWith(providerServer.url + '/')),
    );

    // A script that never yields: the page keeps running, and stop ends the run at once.
    await page.evaluate(
      (c) => window.harness.start('busy', { capability: 'text', config: c, script: "onDelta('转'); for (;;) {}" }),
      config(),
    );
    await page.waitForFunction(() => window.harness.results.busy.deltas.length === 1);
    const ticks = await page.evaluate(() => window.harness.ticks);
    await page.waitForFunction((t) => window.harness.ticks > t + 20, ticks);
    assert.equal(await page.evaluate(() => window.harness.results.busy.state), 'running');
    await page.evaluate(() => window.harness.stop('busy'));
    await page.waitForFunction(() => window.harness.results.busy.state !== 'running');
    const stopped = await page.evaluate(() => window.harness.results.busy);
    assert.deepEqual([stopped.state, stopped.name], ['failed', 'AbortError']);
    assert.equal(
      (await runToEnd(page, 'after', { capability: 'image', script: imageScript, config: config() })).state,
      'done',
    );

    assert.deepEqual(await page.evaluate(() => window.__cspViolations), [], 'the page breaks no policy');
    assert.deepEqual(errors, []);
    await context.close();
  });
});
