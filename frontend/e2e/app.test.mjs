// The signed-in flow in headless Chromium against a running loomhall and the account stand-in.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { FakeShell } from '../tools/browser.mjs';
import {
  ACCOUNT_BUTTON,
  PASSWORD,
  PHONE,
  SMS_CODE,
  openPage,
  shots,
  signInByPassword,
  servicesForSuite,
} from '../tools/page.mjs';

const env = servicesForSuite();
const open = (opts) => openPage(env, opts);

function storageValues(page) {
  return page.evaluate(() =>
    Object.entries(localStorage)
      .map(([k, v]) => `${k}=${v}`)
      .join('\n'),
  );
}

describe('front end in headless Chromium', () => {
  test('password sign-in: focus, Tab, Enter; the session survives a reload; one base lookup per load', async () => {
    const { context, page, shell, check } = await open();
    await page.locator('input[name="phone"]').waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('name')), 'phone');
    await signInByPassword(page);
    assert.equal(shell.count('server_base'), 1);
    const token = shell.secrets.get('canvas.token');
    assert.match(token ?? '', /^[0-9a-f]{64}$/);
    assert.ok(!(await storageValues(page)).includes(token), 'the token is not in browser storage');
    await page.screenshot({ path: join(shots, 'signed-in.png') });

    await page.reload();
    await page.locator(ACCOUNT_BUTTON).waitFor();
    assert.equal(shell.count('server_base'), 2);
    assert.equal(await page.locator('input[name="phone"]').count(), 0);
    await check();
    await context.close();
  });

  test('Enter with a bad number says so in either tab while the button stays disabled', async () => {
    const { context, page, check } = await open();
    const logins = [];
    page.on('request', (req) => {
      if (new URL(req.url()).pathname.startsWith('/api/auth/login/')) logins.push(req.url());
    });
    const submit = page.locator('button[type="submit"]');
    const alert = page.getByRole('alert');
    const cases = [
      // tab, phone, the other field, its text; Enter is pressed in the last field named
      { tab: '密码登录', phone: '', field: 'phone' },
      { tab: '验证码登录', phone: '1380000', field: 'code', text: '123456' },
      { tab: '密码登录', phone: '+86 138-0000-0001', field: 'password', text: 'pw' },
    ];
    for (const c of cases) {
      // switching tabs clears the error of the case before
      await page.getByRole('tab', { name: c.tab }).click();
      await alert.waitFor({ state: 'detached' });
      await page.locator('input[name="phone"]').fill(c.phone);
      if (c.text !== undefined) await page.locator(`input[name="${c.field}"]`).fill(c.text);
      await page.locator(`input[name="${c.field}"]`).press('Enter');
      await alert.filter({ hasText: '请输入正确的手机号' }).waitFor();
      assert.ok(await submit.isDisabled(), `${c.tab}: the button stays disabled`);
    }
    // A good number without a password: Enter is ignored; with one, Enter signs in.
    await page.locator('input[name="phone"]').fill(PHONE);
    await page.locator('input[name="password"]').fill('');
    await page.locator('input[name="phone"]').press('Enter');
    await page.locator('input[name="password"]').fill(PASSWORD);
    await page.locator('input[name="password"]').press('Enter');
    await page.locator(ACCOUNT_BUTTON).waitFor();
    assert.equal(logins.length, 1, 'only the complete form was sent');
    await check();
    await context.close();
  });

  test('a wrong password shows the service message without its status', async () => {
    const { context, page, check } = await open();
    await page.locator('input[name="phone"]').fill(PHONE);
    await page.locator('input[name="password"]').fill('wrong-pass');
    await page.keyboard.press('Enter');
    await page.getByRole('alert').filter({ hasText: '账号或密码错误' }).waitFor();
    assert.equal(await page.getByRole('alert').textContent(), '账号或密码错误');
    await check();
    await context.close();
  });

  test('SMS sign-in: code sent, countdown, then signed in', async () => {
    const { context, page, check } = await open();
    await page.getByRole('tab', { name: '验证码登录' }).click();
    await page.locator('input[name="phone"]').fill(PHONE);
    await page.getByRole('button', { name: '获取验证码' }).click();
    await page.getByText('验证码已发送，请注意查收').waitFor();
    await page.getByRole('button', { name: '重新发送 (59)' }).waitFor();
    assert.ok(await page.getByRole('button', { name: /重新发送/ }).isDisabled());
    await page.locator('input[name="code"]').fill(SMS_CODE);
    await page.keyboard.press('Enter');
    await page.locator(ACCOUNT_BUTTON).waitFor();
    await check();
    await context.close();
  });

  test('account menu, credits and storage dialogs, then signing out', async () => {
    const { context, page, shell, check } = await open();
    await signInByPassword(page);
    await page.locator(ACCOUNT_BUTTON).click();
    await page.getByText('余额 1,234.5').waitFor();
    await page.getByText('118 MB / 10 GB').waitFor();

    await page.getByRole('menuitem', { name: /积分/ }).click();
    const credits = page.getByRole('dialog', { name: '积分' });
    await credits.getByText('1,545 tokens').waitFor();
    await credits.getByText('6 秒').waitFor();
    await credits.getByText('2 次').waitFor();
    assert.match(await credits.textContent(), /可用积分1,234\.5/);
    await page.screenshot({ path: join(shots, 'credits.png') });
    await credits.locator('.ant-modal-close').click();
    await credits.waitFor({ state: 'hidden' });

    await page.locator(ACCOUNT_BUTTON).click();
    await page.getByRole('menuitem', { name: /云盘空间/ }).click();
    const storage = page.getByRole('dialog', { name: '云盘空间' });
    await storage.getByText('已用 118 MB').waitFor();
    const legend = await storage.locator('.storage-legend > div').evaluateAll((els) => els.map((e) => e.dataset.app));
    assert.equal(legend[0], 'canvas');
    assert.deepEqual([...legend].slice(1).sort(), ['clips', 'docs', 'slides']);
    await storage.getByRole('button', { name: '99 积分购买' }).waitFor();
    await page.screenshot({ path: join(shots, 'storage.png') });
    await storage.locator('.ant-modal-close').click();
    await storage.waitFor({ state: 'hidden' });

    // Inside the desktop program: the update check with the running version, and the beta switch.
    // The silent check 5 s after start may still be running: its item reads "正在检查更新…" till then.
    await page.locator(ACCOUNT_BUTTON).click();
    await page
      .getByRole('menuitem')
      .filter({ hasText: /^检查更新v0\.2\.21$/ })
      .waitFor();
    await page.getByRole('menuitem', { name: /接收内测版本\s*未开启/ }).click();
    await page.locator(ACCOUNT_BUTTON).click();
    await page.getByRole('menuitem', { name: /接收内测版本\s*已开启/ }).waitFor();
    await page.getByRole('menuitem', { name: /检查更新/ }).click();
    await page.getByText('已是最新版本 v0.2.21').waitFor();
    const asked = shell.calls.filter((c) => c.cmd === 'check_update').at(-1).args;
    const installId = await page.evaluate(() => localStorage.getItem('canvas.installId'));
    assert.deepEqual(asked, { installId, accountId: '10001', channel: 'beta' });

    await page.locator(ACCOUNT_BUTTON).click();
    await page.getByRole('menuitem', { name: '退出登录' }).click();
    const confirm = page.getByRole('dialog', { name: '退出登录' });
    await confirm.getByText('确定要退出当前账号吗？').waitFor();
    await confirm.getByRole('button', { name: '退出登录' }).click();
    await page.locator('input[name="phone"]').waitFor();
    assert.equal(shell.secrets.has('canvas.token'), false);
    assert.equal(await page.evaluate(() => localStorage.getItem('canvas.user')), null);
    await check();
    await context.close();
  });

  test('a failed purchase is retried with the same key; after a success the next gets a new one', async () => {
    const control = (path, init) => fetch(env.services.homeUrl + '/_standin/' + path, init);
    await control('requests', { method: 'DELETE' });
    // scripted answers leave the demo account's credits and quota as they are for other tests
    const bought = { code: 0, msg: 'ok', data: { order_id: 'order-1', plan_id: 'plan-50g' } };
    for (const envelope of [{ code: 4005, msg: '积分不足', data: null }, bought, bought]) {
      await control('scripts', {
        method: 'POST',
        body: JSON.stringify({ method: 'POST', path: '/api/v1/storage/purchase', envelope }),
      });
    }
    const { context, page, check } = await open();
    await signInByPassword(page);
    await page.getByRole('button', { name: '快捷菜单' }).click();
    await page.getByRole('menuitem', { name: '云盘空间' }).click();
    const storage = page.getByRole('dialog', { name: '云盘空间' });
    const buy = async () => {
      await storage.getByRole('button', { name: '99 积分购买' }).click();
      const confirm = page.getByRole('dialog', { name: '购买存储空间' });
      await confirm.getByText('确定用 99 积分购买「50 GB 扩容包」吗?扩容从现在开始生效,到期自动收回。').waitFor();
      await confirm.getByRole('button', { name: '确认购买' }).click();
    };
    await buy();
    await page.getByText('积分不足').waitFor();
    await buy();
    await page.getByText('购买成功,存储空间已扩容').waitFor();
    await buy();
    await page.getByText('购买成功,存储空间已扩容').nth(1).waitFor();
    const { requests } = await control('requests?path=/api/v1/storage/purchase').then((r) => r.json());
    const keys = requests.map((r) => r.headers['Idempotency-Key']);
    assert.equal(keys.length, 3);
    assert.equal(keys[0], keys[1], 'the retry carries the same key');
    assert.notEqual(keys[2], keys[1], 'a new purchase gets a new key');
    assert.match(keys[0], /^plan-50g-\d+-[0-9a-z]{8}$/);
    await check();
    await context.close();
  });

  test('a 401 while signed in shows the sign-in page', async () => {
    const { context, page, shell, check } = await open();
    await signInByPassword(page);
    // The canvas library and the home page load right after sign-in; let them finish, so the
    // 401 comes from the click.
    await page.waitForLoadState('networkidle');
    const token = shell.secrets.get('canvas.token');
    const res = await fetch(env.services.base + '/api/auth/logout', {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}` },
    });
    assert.equal(res.status, 204);
    // Opening the account menu sends requests; on a busy machine a late load of the home page may
    // meet the 401 first and take the button away, which ends the same way.
    const phone = page.locator('input[name="phone"]');
    await Promise.race([
      page
        .locator(ACCOUNT_BUTTON)
        .click()
        .catch(() => {}),
      phone.waitFor(),
    ]);
    await phone.waitFor();
    assert.equal(shell.secrets.has('canvas.token'), false);
    await check();
    await context.close();
  });

  test('a token without its owner mark is dropped with the cached user', async () => {
    const shell = new FakeShell(env.services.base);
    const { context, page, check } = await open({ shell });
    await signInByPassword(page);
    await page.evaluate(() => localStorage.removeItem('canvas.token.app'));
    await page.reload();
    await page.locator('input[name="phone"]').waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('canvas.user')), null);
    assert.equal(shell.secrets.has('canvas.token'), false);
    await check();
    await context.close();
  });

  test('a dark system theme sets class "dark"', async () => {
    const { context, page, check } = await open({ colorScheme: 'dark' });
    await page.locator('input[name="phone"]').waitFor();
    assert.ok(await page.evaluate(() => document.documentElement.classList.contains('dark')));
    assert.ok(await page.locator('.canvas-root.dark').count());
    await check();
    await context.close();
  });

  test('a failed base lookup shows the error screen; retry asks again', async () => {
    const shell = new FakeShell(env.services.base);
    shell.baseAnswer = () => ({ ok: false, value: '后台服务没有按时就绪' });
    const { context, page, check } = await open({ shell });
    await page.getByText('无法连接本机服务').waitFor();
    await page.getByText('后台服务没有按时就绪').waitFor();
    shell.baseAnswer = () => ({ ok: true, value: env.services.base });
    await page.getByRole('button', { name: '重试' }).click();
    await page.locator('input[name="phone"]').waitFor();
    assert.equal(shell.count('server_base'), 2);
    await check();
    await context.close();
  });

  test('in a plain browser the loopback query names the service and the token stays in memory', async () => {
    const { context, page, check } = await open({
      shell: null,
      query: `?loomhall=${encodeURIComponent(env.services.base)}`,
    });
    await signInByPassword(page);
    const stored = await storageValues(page);
    assert.ok(!/[0-9a-f]{64}/.test(stored), 'no token in browser storage');
    // No update items outside the desktop program.
    await page.locator(ACCOUNT_BUTTON).click();
    await page.getByRole('menuitem', { name: '退出登录' }).waitFor();
    assert.equal(await page.getByRole('menuitem', { name: /检查更新|接收内测版本/ }).count(), 0);
    await page.reload();
    await page.locator('input[name="phone"]').waitFor();
    await check();
    await context.close();
  });

  test('a non-loopback query is ignored', async () => {
    const { context, page, seen } = await open({ shell: null, query: '?loomhall=http://example.com:8080' });
    await page.locator('input[name="phone"]').fill(PHONE);
    await page.locator('input[name="password"]').fill(PASSWORD);
    await page.keyboard.press('Enter');
    await page.getByRole('alert').filter({ hasText: '无法连接本机服务，请稍后重试' }).waitFor();
    assert.deepEqual(seen.offLoopback, []);
    await context.close();
  });
});
