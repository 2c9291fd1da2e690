import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

// The client reads its token when it loads, so every case loads fresh modules.
async function load(token: string | null = 'tok-1') {
  vi.resetModules();
  localStorage.clear();
  const secrets = await import('../src/host/secrets');
  if (token) {
    await secrets.secretSet('canvas.token', token);
    localStorage.setItem('canvas.token.app', 'canvas');
    await secrets.preloadSecret('canvas.token');
  }
  const session = await import('../src/api/session');
  const client = await import('../src/api/client');
  const base = await import('../src/host/backend_base');
  base.setBackendBase('http://127.0.0.1:5000');
  return { session, client, base };
}

type Answer = { status: number; body?: string; statusText?: string };

function fakeFetch(answer: Answer) {
  const calls: { url: string; init: RequestInit }[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      calls.push({ url, init });
      return new Response(answer.status === 204 ? null : (answer.body ?? ''), {
        status: answer.status,
        statusText: answer.statusText ?? '',
      });
    }),
  );
  return calls;
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('request function', () => {
  test.each([
    ['error text', 400, { error: '请输入密码' }, '请输入密码', undefined],
    [
      'error object beside a top-level message',
      409,
      { message: 'top', error: { message: '版本冲突', code: 'kv_conflict' } },
      '版本冲突',
      'kv_conflict',
    ],
    ['only msg keeps the status text', 500, { msg: 'ignored' }, 'Internal Server Error', undefined],
    ['blank message falls through to error', 400, { message: '  ', error: 'plain' }, 'plain', undefined],
    ['null error counts as absent', 400, { error: null, code: 'c1' }, 'Bad Request', 'c1'],
  ])('%s', async (_name, status, body, message, code) => {
    const { client } = await load();
    fakeFetch({
      status,
      body: JSON.stringify(body),
      statusText: status === 500 ? 'Internal Server Error' : 'Bad Request',
    });
    const err = await client.request('GET', '/api/x').then(
      () => {
        throw new Error('resolved');
      },
      (e: unknown) => e as InstanceType<typeof client.ApiError>,
    );
    expect(err).toBeInstanceOf(client.ApiError);
    expect(err.name).toBe('ApiError');
    expect(err.message).toBe(`${status} ${message}`);
    expect(err.serverMessage).toBe(message);
    expect(err.code).toBe(code);
  });

  test('details come from the body, else from its error object', async () => {
    const { client } = await load();
    fakeFetch({ status: 409, body: JSON.stringify({ error: { message: 'm', details: { version: 3 } } }) });
    const err = await client.request('PUT', '/api/x', {}).then(
      () => {
        throw new Error('resolved');
      },
      (e: unknown) => e as InstanceType<typeof client.ApiError>,
    );
    expect(err.details).toEqual({ version: 3 });
  });

  test('204 and an empty 200 resolve with nothing; a body that is not JSON fails', async () => {
    const { client } = await load();
    fakeFetch({ status: 204 });
    expect(await client.request('DELETE', '/api/x')).toBeUndefined();
    fakeFetch({ status: 200, body: '' });
    expect(await client.request('GET', '/api/x')).toBeUndefined();
    fakeFetch({ status: 200, body: '<html>' });
    await expect(client.request('GET', '/api/x')).rejects.toThrow(SyntaxError);
  });

  test('sends the bearer, and a content type only with a body', async () => {
    const { client } = await load('tok-9');
    const calls = fakeFetch({ status: 200, body: '{}' });
    await client.request('GET', '/api/a');
    await client.request('POST', '/api/b', { x: 1 });
    expect(calls[0].url).toBe('http://127.0.0.1:5000/api/a');
    expect(calls[0].init.headers).toEqual({ Authorization: 'Bearer tok-9' });
    expect(calls[1].init.headers).toEqual({ Authorization: 'Bearer tok-9', 'Content-Type': 'application/json' });
    expect(calls[1].init.body).toBe('{"x":1}');
  });
});

describe('401 rule', () => {
  test('a 401 while signed in clears the token and runs the sign-out hook once', async () => {
    const { client, session } = await load();
    const hook = vi.fn();
    session.setSignOutHook(hook);
    fakeFetch({ status: 401, body: '{"error":"登录已失效,请重新登录"}' });
    await expect(client.request('GET', '/api/credit/summary')).rejects.toThrow('401 登录已失效,请重新登录');
    expect(session.getToken()).toBeNull();
    expect(localStorage.getItem('canvas.token.app')).toBeNull();
    await expect(client.request('GET', '/api/credit/summary')).rejects.toThrow();
    expect(hook).toHaveBeenCalledTimes(1);
  });

  test.each(['/api/auth/login/password', '/api/auth/login/sms', '/api/auth/login/token', '/api/auth/sms/send'])(
    'a refused sign-in at %s keeps a valid session',
    async (path) => {
      const { client, session } = await load();
      const hook = vi.fn();
      session.setSignOutHook(hook);
      fakeFetch({ status: 401, body: '{"error":"账号或密码错误"}' });
      await expect(client.request('POST', path, {})).rejects.toThrow('401 账号或密码错误');
      expect(session.getToken()).toBe('tok-1');
      expect(hook).not.toHaveBeenCalled();
    },
  );

  test('the upload path applies the rule too and fails with an ordinary error', async () => {
    const { client, session } = await load();
    fakeFetch({ status: 401, body: '{"error":"登录已失效,请重新登录"}', statusText: 'Unauthorized' });
    const err = await client.api.uploadFile(new File(['x'], 'a.txt')).then(
      () => {
        throw new Error('resolved');
      },
      (e: unknown) => e as InstanceType<typeof client.ApiError>,
    );
    expect(err).not.toBeInstanceOf(client.ApiError);
    expect(err.message).toBe('401 登录已失效,请重新登录');
    expect(session.getToken()).toBeNull();
  });

  test('speech failures use the reply text, with the bare status as fallback', async () => {
    const { client } = await load();
    fakeFetch({ status: 503, body: 'not json' });
    await expect(client.audioSpeech({ input: 'x' })).rejects.toThrow(/^503$/);
  });
});

describe('session at load', () => {
  beforeEach(() => localStorage.clear());

  test('a token without its owner mark is dropped together with the cached user', async () => {
    vi.resetModules();
    const secrets = await import('../src/host/secrets');
    await secrets.secretSet('canvas.token', 'tok-x');
    localStorage.setItem('canvas.user', '{"id":"1"}');
    await secrets.preloadSecret('canvas.token');
    const session = await import('../src/api/session');
    expect(session.getToken()).toBeNull();
    expect(localStorage.getItem('canvas.user')).toBeNull();
    expect(await secrets.secretGet('canvas.token')).toBeNull();
  });

  test('the token never enters browser storage', async () => {
    const { session } = await load(null);
    session.setToken('secret-token');
    expect(Object.values(localStorage).join()).not.toContain('secret-token');
    expect(localStorage.getItem('canvas.token.app')).toBe('canvas');
  });
});

describe('helpers', () => {
  test('reply-message reader order differs from the request function', async () => {
    const { client } = await load();
    const cases: [unknown, string][] = [
      [{ error: 'plain', message: 'm' }, 'plain'],
      [{ error: { message: 'inner' }, msg: 'm' }, 'inner'],
      [{ msg: 'only msg' }, 'only msg'],
      [{ message: 'msg2' }, 'msg2'],
      [{ error: '  ' }, 'fb'],
      ['text', 'fb'],
      [null, 'fb'],
    ];
    for (const [body, want] of cases) expect(client.replyMessage(body, 'fb')).toBe(want);
  });

  test('query builder leaves out empty, absent, zero and false values', async () => {
    const { client } = await load();
    expect(client.buildQuery({ a: '', b: undefined, c: 0, d: false, e: null })).toBe('');
    expect(client.buildQuery({ type: 'image', topic_id: 'a b&c', p: 2, on: true })).toBe(
      '?type=image&topic_id=a%20b%26c&p=2&on=true',
    );
  });

  test('file URLs', async () => {
    const { client } = await load();
    expect(client.fileRefToUrl('file:abc')).toBe('http://127.0.0.1:5000/api/files/abc/raw');
    expect(client.fileRefToUrl('https://x/y.png')).toBe('https://x/y.png');
    expect(client.fileIdFromUrl('http://any:1/api/files/f1/raw')).toBe('f1');
    expect(client.fileIdFromUrl('http://any/api/files/f1/raw?x=1')).toBe('f1');
    expect(client.fileIdFromUrl('http://any/api/files/f1/raw#t')).toBe('f1');
    expect(client.fileIdFromUrl('http://any/api/files/f1/rawx')).toBeNull();
    expect(client.posterUrl('f2')).toBe('http://127.0.0.1:5000/api/files/f2/poster');
    expect(client.lastFrameUrl('f2')).toBe('http://127.0.0.1:5000/api/files/f2/lastframe');
  });

  test('payload summary', async () => {
    const { client } = await load();
    expect(client.payloadSummary({ payload: '{"node_count":3,"asset_count":2,"size":99}' })).toEqual({
      nodes: 3,
      assets: 2,
      size: 99,
    });
    expect(client.payloadSummary({})).toEqual({ nodes: 0, assets: 0, size: 0 });
    expect(client.payloadSummary({ payload: '{not json' })).toEqual({ nodes: 0, assets: 0, size: 0 });
  });

  test('upload progress', async () => {
    const { client } = await load();
    expect(client.progressOf(50, 200, 999)).toEqual({ loaded: 50, total: 200, percent: 25 });
    expect(client.progressOf(50, null, 100)).toEqual({ loaded: 50, total: 100, percent: 50 });
    expect(client.progressOf(150, 100, 0).percent).toBe(100);
    expect(client.progressOf(0, null, 0).percent).toBe(0);
  });

  test('listModels falls back from items to models to nothing', async () => {
    const { client } = await load();
    fakeFetch({ status: 200, body: '{"models":["a","b"]}' });
    expect(await client.api.listModels()).toEqual([{ id: 'a' }, { id: 'b' }]);
    fakeFetch({ status: 200, body: '{"items":[{"id":"x","label":"X"}],"models":["a"]}' });
    expect(await client.api.listModels()).toEqual([{ id: 'x', label: 'X' }]);
    fakeFetch({ status: 200, body: '{}' });
    expect(await client.api.listModels()).toEqual([]);
  });

  test('logout clears the token even when the call fails, and passes the error on', async () => {
    const { client, session } = await load();
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))),
    );
    await expect(client.api.logout()).rejects.toThrow('Failed to fetch');
    expect(session.getToken()).toBeNull();
  });
});
