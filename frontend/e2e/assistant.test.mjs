// The canvas assistant in headless Chromium against loomhall and the stand-in's scripted chat:
// its tool calls edit the canvas (read back from loomhall), bad calls go back to the model as
// errors, and its Markdown answer draws a table but no live HTML, outside picture or script link.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { ACCOUNT_BUTTON, openPage, shots, signInByPassword, servicesForSuite, until } from '../tools/page.mjs';

const env = servicesForSuite();

const ANSWER = [
  '已经建好了:',
  '<img src="http://198.51.100.7/x.png" onerror="window.__pwned=1"><script>window.__pwned=2</script>',
  '[危险](javascript:window.__pwned=3) ![外图](http://198.51.100.7/pixel.png)',
  '',
  '| 节点 | 状态 |',
  '| --- | --- |',
  '| 文案 | 已建好 |',
].join('\n');

const toolCall = (id, name, args) => ({ id, type: 'function', function: { name, arguments: args } });

async function queue(script) {
  const res = await fetch(env.services.homeUrl + '/standin-chat/next', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(script),
  });
  assert.equal(res.status, 200);
}

describe('canvas assistant', () => {
  test('scripted answers edit the canvas, bad calls are reported, the answer is drawn inert', async () => {
    const { page, shell } = await openPage(env);
    await signInByPassword(page);
    const token = shell.secrets.get('canvas.token');
    const call = async (method, path, body) => {
      const res = await fetch(env.services.base + path, {
        method,
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return { status: res.status, body: await res.json() };
    };
    const title = '助手画布';
    const made = await call('POST', '/api/projects', { type: 'single', title });
    assert.equal(made.status, 201);
    const id = made.body.canvases[0].id;
    await page.reload();
    await page.getByText(title, { exact: true }).first().click();
    await page.locator(`[data-canvas-editor="${id}"]`).waitFor();

    // Each step of the turn carries the previous tool message, so each script waits for its own.
    await queue({
      match: '帮我写一段文案',
      message: {
        content: '',
        tool_calls: [
          toolCall(
            'call_a',
            'edit_canvas',
            JSON.stringify({
              actions: [{ action: 'add_node', nodeType: 'text', title: '文案', content: '秋天的第一杯奶茶' }],
            }),
          ),
          toolCall('call_b', 'edit_canvas', '[1,2]'),
          toolCall('call_c', 'paint_canvas', '{}'),
        ],
      },
    });
    await queue({ match: '"tool_call_id":"call_c"', message: { content: ANSWER } });

    await page.getByRole('button', { name: '画布助手' }).click();
    const panel = page.locator('aside[aria-label="画布助手"]');
    await panel.waitFor();
    await panel.getByRole('textbox').fill('帮我写一段文案');
    // Sending waits for the chat models to arrive and one to be chosen.
    const send = panel.getByRole('button', { name: '发送' });
    await until('a model chosen', async () => await send.isEnabled().catch(() => false)).catch(async (err) => {
      throw new Error(String(err) + ' | ' + (await panel.textContent()));
    });
    await panel.getByRole('textbox').press('Enter');

    await panel.locator('table td').first().waitFor();
    const tools = panel.locator('.assistant-tool');
    assert.deepEqual(await tools.evaluateAll((els) => els.map((e) => e.dataset.status)), ['ok', 'failed', 'failed']);
    assert.ok((await tools.nth(1).textContent()).includes('参数要是一个 JSON 对象。'));
    assert.ok((await tools.nth(2).textContent()).includes('没有叫 paint_canvas 的工具。'));

    // the model heard about both refusals in its tool messages
    const sent = await fetch(
      env.services.homeUrl +
        '/_standin/requests?path=' +
        encodeURIComponent('/api/v1/model-gateway/v1/chat/completions'),
    ).then((r) => r.json());
    const last =
      sent.requests
        .map((r) => String(r.body))
        .filter((b) => b.includes('call_c'))
        .pop() ?? '';
    assert.ok(last.includes('INVALID_ARGUMENT') && last.includes('UNKNOWN_TOOL'), last.slice(0, 400));

    // the answer: a table, no live HTML, no picture, no script link
    const reply = panel.locator('.assistant-reply').last();
    assert.equal(await reply.locator('table td').count(), 2);
    assert.equal(await reply.locator('script, img').count(), 0);
    for (const a of await reply.locator('a').all())
      assert.doesNotMatch((await a.getAttribute('href')) ?? '', /^javascript:/i);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);

    // the edit is on the canvas and saved
    await until('the new node saved', async () => {
      const doc = (await call('GET', `/api/canvas/${id}`)).body;
      return (doc.nodes ?? []).some(
        (n) => n.type === 'text' && n.title === '文案' && n.metadata?.content === '秋天的第一杯奶茶',
      );
    });
    await page.screenshot({ path: join(shots, 'assistant.png') });
  });
  test('a foreign sign-in from the kit asks first: kept is declined, switched re-registers', async () => {
    const { page, shell, check } = await openPage(env);
    await signInByPassword(page);
    const registered = () => shell.kitRegistrations.filter((t) => Array.isArray(t) && t.length > 0).length;
    await until(
      'the tools registered for the first user',
      async () => registered() > 0 && shell.kitAccount === '10001',
    );
    // another user's sign-in, as QuillfenCoding hands it over
    const signIn = async (id) => {
      await until('the page listens for sign-ins', () =>
        page.evaluate(() => window.__shim_emit('quillfen-kit:sign-in', null) > 0),
      );
      await page.evaluate(
        (n) => window.__shim_emit('quillfen-kit:sign-in', { id: n, token: 'demo-token-42', account: '42' }),
        id,
      );
      return until(`the reply to sign-in ${id}`, async () => shell.kitReplies.get(id));
    };
    const ask = page.getByRole('dialog', { name: '切换到 QuillfenCoding 的账号?' });

    assert.deepEqual(await signIn(1), { status: 'pending' });
    await ask.waitFor();
    await ask.getByRole('button', { name: '保持当前' }).click();
    await ask.waitFor({ state: 'hidden' });
    assert.deepEqual(await signIn(2), { status: 'declined' });
    assert.equal(await ask.count(), 0, 'a declined account is not asked again');
    await page.locator(ACCOUNT_BUTTON).waitFor();

    // after a reload the question comes again; switching signs the other user in
    await page.reload();
    await page.locator(ACCOUNT_BUTTON).waitFor();
    const before = registered();
    assert.deepEqual(await signIn(3), { status: 'pending' });
    await ask.waitFor();
    await ask.getByRole('button', { name: '切换账号' }).click();
    await page.locator('[aria-label="账号:内测用户"]').waitFor();
    await until('the kit told of the new account', async () => shell.kitAccount === '42');
    await until('the tools registered again', async () => registered() > before);
    assert.equal(shell.secrets.get('canvas.token') !== undefined, true);
    assert.deepEqual(await signIn(4), { status: 'signed-in' }, 'the same account again is signed in');
    await check();
    await page.context().close();
  });

  test('停止 ends a turn while the model is still answering', async () => {
    const { page, shell, check } = await openPage(env);
    await signInByPassword(page);
    const token = shell.secrets.get('canvas.token');
    const made = await fetch(env.services.base + '/api/projects', {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ type: 'single', title: '停止画布' }),
    }).then((r) => r.json());
    const id = made.canvases[0].id;
    await page.reload();
    await page.getByText('停止画布', { exact: true }).first().click();
    await page.locator(`[data-canvas-editor="${id}"]`).waitFor();

    // the next chat answer comes only after a long pause: the turn is still running when stopped
    const scripted = await fetch(env.services.homeUrl + '/_standin/scripts', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({
        method: 'POST',
        path: '/api/v1/model-gateway/v1/chat/completions',
        delay_ms: 15000,
        body: JSON.stringify({ choices: [{ index: 0, message: { role: 'assistant', content: '太晚了' } }] }),
      }),
    });
    assert.equal(scripted.status, 200);
    await page.getByRole('button', { name: '画布助手' }).click();
    const panel = page.locator('aside[aria-label="画布助手"]');
    await panel.waitFor();
    await panel.getByRole('textbox').fill('慢慢想');
    const send = panel.getByRole('button', { name: '发送' });
    await until('a model chosen', async () => await send.isEnabled().catch(() => false));
    await panel.getByRole('textbox').press('Enter');

    const stop = panel.getByRole('button', { name: '停止' });
    await stop.click();
    await panel.getByText('已停止。画布上已经做完的改动会保留。').waitFor();
    await send.waitFor();
    assert.equal(await panel.getByText('太晚了').count(), 0, 'the late answer is not shown');
    await check();
    await page.context().close();
  });
});
