import { afterEach, expect, test, vi } from 'vitest';

afterEach(() => vi.unstubAllGlobals());

async function loadSignedIn(cachedUser: unknown) {
  vi.resetModules();
  localStorage.clear();
  const secrets = await import('../src/host/secrets');
  await secrets.secretSet('canvas.token', 'tok');
  localStorage.setItem('canvas.token.app', 'canvas');
  if (cachedUser !== undefined)
    localStorage.setItem('canvas.user', typeof cachedUser === 'string' ? cachedUser : JSON.stringify(cachedUser));
  await secrets.preloadSecret('canvas.token');
  const { useAuthStore } = await import('../src/stores/auth_store');
  const session = await import('../src/api/session');
  return { useAuthStore, session };
}

const user = { id: '10001', name: '演示用户', phone: '13800000001' };

test.each([
  ['me succeeds', () => new Response(JSON.stringify({ user }), { status: 200 }), undefined, 'authed', user, true],
  [
    '401 clears everything',
    () => new Response('{"error":"登录已失效,请重新登录"}', { status: 401 }),
    user,
    'anonymous',
    null,
    false,
  ],
  [
    'service down with a cached user',
    () => Promise.reject(new TypeError('Failed to fetch')),
    user,
    'authed',
    user,
    true,
  ],
  [
    'service down without a cached user',
    () => Promise.reject(new TypeError('Failed to fetch')),
    undefined,
    'anonymous',
    null,
    true,
  ],
  [
    'server error with an unreadable cached user',
    () => new Response('', { status: 500 }),
    '{oops',
    'anonymous',
    null,
    true,
  ],
])('bootstrap: %s', async (_n, answer, cached, status, want, keepsToken) => {
  const { useAuthStore, session } = await loadSignedIn(cached);
  vi.stubGlobal('fetch', vi.fn(answer));
  await useAuthStore.getState().bootstrap();
  expect(useAuthStore.getState().status).toBe(status);
  expect(useAuthStore.getState().user).toEqual(want);
  expect(session.getToken() !== null).toBe(keepsToken);
  if (status === 'anonymous' && !keepsToken) expect(localStorage.getItem('canvas.user')).toBeNull();
  // Only a refused session is explained on the sign-in page.
  expect(useAuthStore.getState().notice).toBe(keepsToken ? null : '登录已失效,请重新登录');
});

test.each([
  ['with a cached user', user, 'authed', user],
  ['without one', undefined, 'anonymous', null],
])('bootstrap gives up on a silent loomhall after the limit, %s', async (_n, cached, status, want) => {
  const { useAuthStore } = await loadSignedIn(cached);
  vi.useFakeTimers();
  try {
    const fetch = vi.fn(
      (_url: string, init?: RequestInit) =>
        new Promise<Response>((_resolve, reject) => {
          init?.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
        }),
    );
    vi.stubGlobal('fetch', fetch);
    const done = useAuthStore.getState().bootstrap();
    await vi.advanceTimersByTimeAsync(4_900);
    expect(useAuthStore.getState().status).toBe('checking');
    await vi.advanceTimersByTimeAsync(200);
    await done;
    expect(useAuthStore.getState()).toMatchObject({ status, user: want, notice: null });
  } finally {
    vi.useRealTimers();
  }
});

test('any signed-in 401 signs out; logout ignores a failing service', async () => {
  const { useAuthStore, session } = await loadSignedIn(user);
  vi.stubGlobal(
    'fetch',
    vi.fn(async () => new Response(JSON.stringify({ user }), { status: 200 })),
  );
  await useAuthStore.getState().bootstrap();
  const { api } = await import('../src/api/client');
  vi.stubGlobal(
    'fetch',
    vi.fn(async () => new Response('{"error":"登录已失效,请重新登录"}', { status: 401 })),
  );
  await expect(api.getStorage()).rejects.toThrow();
  expect(useAuthStore.getState()).toMatchObject({ status: 'anonymous', user: null, notice: '登录已失效,请重新登录' });
  expect(localStorage.getItem('canvas.user')).toBeNull();

  vi.stubGlobal(
    'fetch',
    vi.fn(async () => new Response(JSON.stringify({ token: 't2', user }), { status: 200 })),
  );
  await useAuthStore.getState().loginPassword('13800000001', 'pw');
  expect(useAuthStore.getState()).toMatchObject({ status: 'authed', notice: null });
  expect(session.getToken()).toBe('t2');
  vi.stubGlobal(
    'fetch',
    vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))),
  );
  await useAuthStore.getState().logout();
  expect(useAuthStore.getState()).toMatchObject({ status: 'anonymous', notice: null });
  expect(session.getToken()).toBeNull();
});

test('the session reads its token when first asked, even if its module was evaluated before the preload', async () => {
  vi.resetModules();
  localStorage.clear();
  const secrets = await import('../src/host/secrets');
  await secrets.secretSet('canvas.token', 'tok');
  localStorage.setItem('canvas.token.app', 'canvas');
  const session = await import('../src/api/session');
  await secrets.preloadSecret('canvas.token');
  expect(session.getToken()).toBe('tok');
  expect(session.bearerHeader()).toEqual({ Authorization: 'Bearer tok' });
});
