import { afterEach, describe, expect, test } from 'vitest';
import { app_router } from '../src/pages/app_router';
import { useAuthStore } from '../src/stores/auth_store';

const user = (id: number, name = '演示用户') => ({ id, name }) as never;

afterEach(async () => {
  useAuthStore.setState({ status: 'anonymous', user: null });
  await app_router.navigate('/', { replace: true });
});

describe('the router across accounts', () => {
  test.each([
    { what: 'another user signs in', next: { status: 'authed', user: user(2) }, path: '/' },
    { what: 'the user signs out', next: { status: 'anonymous', user: null }, path: '/' },
    {
      what: "the same user's profile is read again",
      next: { status: 'authed', user: user(1, '新名字') },
      path: '/canvas/c1',
    },
  ] as const)('$what: the location is $path', async ({ next, path }) => {
    useAuthStore.setState({ status: 'authed', user: user(1) });
    await app_router.navigate('/canvas/c1');
    expect(app_router.state.location.pathname).toBe('/canvas/c1');
    // At once, before the next account's pages mount.
    useAuthStore.setState(next);
    expect(app_router.state.location.pathname).toBe(path);
    expect(app_router.state.historyAction).toBe(path === '/' ? 'REPLACE' : 'PUSH');
  });
});
