// The browser of the tests reaches loopback and nothing else: a page's requests to outside
// hosts, by name or by address, over http or https, end at the launcher's sink and fail there.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { launchBrowser, offLoopbackAttempts } from '../tools/browser.mjs';

let browser, local, localUrl;

before(async () => {
  local = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html', 'Access-Control-Allow-Origin': '*' });
    res.end(req.url === '/ping' ? 'pong' : '<!doctype html><title>loopback</title>');
  });
  await new Promise((resolve) => local.listen(0, '127.0.0.1', resolve));
  localUrl = `http://127.0.0.1:${local.address().port}`;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await new Promise((resolve) => local?.close(resolve));
});

test('requests off loopback go nowhere, requests to loopback arrive', async () => {
  const page = await browser.newPage();
  await page.goto(`${localUrl}/`);
  const outside = [
    ['http://198.51.100.7/plugins/far.js', '198.51.100.7'],
    ['https://updates.example.com/manifest.json', 'updates.example.com:443'],
    ['http://outside.example.net:8080/x', 'outside.example.net:8080'],
  ];
  for (const [url, target] of outside) {
    const outcome = await page.evaluate(async (u) => {
      try {
        await fetch(u, { mode: 'no-cors', cache: 'no-store' });
        return 'answered';
      } catch (err) {
        return String(err);
      }
    }, url);
    assert.notEqual(outcome, 'answered', `${url} was answered`);
    const seen = offLoopbackAttempts().some((hit) => hit === target || hit.startsWith(`http://${target}/`));
    assert.ok(seen, `${url} did not reach the sink; it saw ${JSON.stringify(offLoopbackAttempts())}`);
  }
  const pong = await page.evaluate(async (u) => (await fetch(u)).text(), `${localUrl}/ping`);
  assert.equal(pong, 'pong');
  for (const hit of offLoopbackAttempts())
    assert.doesNotMatch(hit, /^(http:\/\/)?(127\.|\[::1\]|localhost)/, `loopback went through the proxy: ${hit}`);
  await page.close();
});
