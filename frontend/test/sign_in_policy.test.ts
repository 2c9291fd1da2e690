import { describe, expect, test, vi } from 'vitest';
import { create } from 'zustand';
import { syncKitAccount } from '../src/agent/account_sync';
import { createSignInPolicy, type SignInPolicyDeps } from '../src/agent/sign_in_policy';
import { ApiError } from '../src/api/client';

const TITLE = '切换到 QuillfenCoding 的账号?';

interface World {
  status: string;
  user: { id: string; name?: string } | null;
  log: string[];
  answer: boolean | Error;
  // While set, the dialog stays open until this promise settles.
  hold: Promise<void> | null;
  login: (token: string, account: string) => Promise<void>;
  flush: () => Promise<void>;
  settle: () => void;
}

function policyFor(w: World) {
  let settle = () => {};
  const settled = new Promise<void>((r) => (settle = r));
  w.settle = settle;
  if (w.status !== 'checking') settle();
  const deps: SignInPolicyDeps = {
    auth: () => ({ status: w.status, user: w.user }),
    settled: () => settled,
    loginToken: async (token, account) => {
      w.log.push(`login ${token} ${account}`);
      await w.login(token, account);
    },
    flush: async () => {
      w.log.push('flush');
      await w.flush();
    },
    confirm: async (title, o) => {
      w.log.push(`confirm ${title} | ${o.message} | ${o.confirmLabel}/${o.cancelLabel}`);
      await (w.hold ?? Promise.resolve());
      if (w.answer instanceof Error) throw w.answer;
      return w.answer;
    },
    alert: async (title, message) => {
      w.log.push(`alert ${title} | ${message}`);
    },
    unminimize: async () => {
      w.log.push('unminimize');
    },
    focus: async () => {
      w.log.push('focus');
      throw new Error('窗口不可用');
    },
    warn: (err) => w.log.push(`warn ${String(err)}`),
  };
  return createSignInPolicy(deps);
}

function world(o: Partial<World> = {}): World {
  return {
    status: 'authed',
    user: { id: '10001', name: '演示用户' },
    log: [],
    answer: true,
    hold: null,
    login: async () => {},
    flush: async () => {},
    settle: () => {},
    ...o,
  };
}

const request = (account: string) => ({ token: 'tok-' + account, account });

describe('sign-in policy', () => {
  test('waits while the state is checking, then signs in as nobody is', async () => {
    const w = world({ status: 'checking', user: null });
    const policy = policyFor(w);
    const answer = policy(request('7'));
    await new Promise((r) => setTimeout(r, 0));
    expect(w.log).toEqual([]);
    w.status = 'anonymous';
    w.settle();
    expect(await answer).toEqual({ status: 'signed-in' });
    expect(w.log).toEqual(['login tok-7 7']);
  });

  test.each<[string, unknown, string]>([
    ['loomhall refuses', new ApiError(403, '登录凭据和账号对不上'), '登录凭据和账号对不上'],
    ['an error with a message', new Error('Failed to fetch'), 'Failed to fetch'],
    ['an error without one', new Error('  '), '登录失败,请稍后再试'],
    ['a thrown text', 'x', '登录失败,请稍后再试'],
  ])('a failed sign-in when nobody is signed in: %s', async (_n, failure, message) => {
    const w = world({
      status: 'anonymous',
      user: null,
      login: async () => {
        throw failure;
      },
    });
    expect(await policyFor(w)(request('7'))).toEqual({ status: 'failed', message });
  });

  test('the same user: signed-in, nothing shown', async () => {
    const w = world({ user: { id: '7', name: '甲' } });
    expect(await policyFor(w)(request('7'))).toEqual({ status: 'signed-in' });
    expect(w.log).toEqual([]);
  });

  test('another account: asked once in the background; refused stays refused', async () => {
    let close = () => {};
    const w = world({ answer: false, hold: new Promise<void>((r) => (close = r)) });
    const policy = policyFor(w);
    expect(await policy(request('8'))).toEqual({ status: 'pending' });
    expect(await policy(request('8'))).toEqual({ status: 'pending' });
    expect(await policy(request('9'))).toEqual({ status: 'pending' });
    await vi.waitFor(() => expect(w.log.filter((l) => l.startsWith('confirm'))).toHaveLength(1));
    close();
    await new Promise((r) => setTimeout(r, 0));
    expect(w.log).toEqual([
      'unminimize',
      'focus',
      'warn Error: 窗口不可用',
      `confirm ${TITLE} | QuillfenCoding 登录的是另一个账号,它想操作这里的画布。切换后会退出当前账号(演示用户),改用 QuillfenCoding 的账号登录。 | 切换账号/保持当前`,
    ]);
    expect(await policy(request('8'))).toEqual({ status: 'declined' });
    expect(w.log.filter((l) => l.startsWith('confirm'))).toHaveLength(1);
    // Another account is asked about afresh.
    expect(await policy(request('9'))).toEqual({ status: 'pending' });
    await vi.waitFor(() => expect(w.log.filter((l) => l.startsWith('confirm'))).toHaveLength(2));
  });

  test('confirmed: signs in with the handed token; a user without name is named by id', async () => {
    const w = world({ user: { id: '10001', name: '' } });
    expect(await policyFor(w)(request('8'))).toEqual({ status: 'pending' });
    await vi.waitFor(() => expect(w.log).toContain('login tok-8 8'));
    expect(w.log.slice(-2)).toEqual(['flush', 'login tok-8 8']);
    expect(w.log.find((l) => l.startsWith('confirm'))).toContain('切换后会退出当前账号(10001)');
  });

  test.each<[string, Partial<World>, string]>([
    [
      'the login fails',
      { login: () => Promise.reject(new ApiError(401, '登录凭据已失效')) },
      'alert 没有切换成功 | 登录凭据已失效',
    ],
    ['the dialog fails', { answer: new Error('') }, 'alert 没有切换成功 | 登录失败,请稍后再试'],
    [
      'the pending saves fail',
      { flush: () => Promise.reject(new Error('画布保存失败')) },
      'alert 没有切换成功 | 画布保存失败',
    ],
  ])('%s: the user is told, and a later request asks again', async (_n, o, alert) => {
    const w = world(o);
    const policy = policyFor(w);
    expect(await policy(request('8'))).toEqual({ status: 'pending' });
    await vi.waitFor(() => expect(w.log).toContain(alert));
    await new Promise((r) => setTimeout(r, 0));
    expect(await policy(request('8'))).toEqual({ status: 'pending' });
  });
});

test('a failed flush of pending canvas saves keeps the current account', async () => {
  const w = world({ flush: () => Promise.reject(new Error('画布保存失败')) });
  expect(await policyFor(w)(request('8'))).toEqual({ status: 'pending' });
  await vi.waitFor(() => expect(w.log).toContain('alert 没有切换成功 | 画布保存失败'));
  expect(w.log.some((l) => l.startsWith('login'))).toBe(false);
});

describe('account sync', () => {
  test('names the account at once and on every change of the signed-in user only', async () => {
    const store = create<{ status: string; user: { id: string | number; name?: string } | null }>(() => ({
      status: 'checking',
      user: null,
    }));
    const sent: (string | null)[] = [];
    const warned: unknown[] = [];
    const stop = syncKitAccount(
      store,
      async (a) => {
        sent.push(a);
        if (a === 'fail') throw new Error('写不了');
      },
      (e) => warned.push(e),
    );
    store.setState({ status: 'anonymous' });
    store.setState({ status: 'authed', user: { id: 7, name: '甲' } });
    store.setState({ user: { id: 7, name: '乙' } });
    store.setState({ status: 'authed', user: null });
    store.setState({ user: { id: 'fail' } });
    store.setState({ status: 'anonymous', user: null });
    stop();
    store.setState({ status: 'authed', user: { id: 9 } });
    expect(sent).toEqual([null, '7', null, 'fail', null]);
    await vi.waitFor(() => expect(warned).toEqual([new Error('写不了')]));
  });
});
