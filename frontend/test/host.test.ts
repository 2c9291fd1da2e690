import { afterEach, describe, expect, test, vi } from 'vitest';
import { baseFromQuery, isBackendUrl, normalizeBase, setBackendBase } from '../src/host/backend_base';

afterEach(() => {
  setBackendBase('http://127.0.0.1:18080');
  delete window.__QUILLFEN__;
});

test.each([
  ['http://127.0.0.1:5000', 'http://127.0.0.1:5000'],
  ['  http://127.0.0.1:5000///  \n', 'http://127.0.0.1:5000'],
  ['http://127.0.0.1:5000/base/', 'http://127.0.0.1:5000/base'],
])('normalises %j', (input, want) => {
  expect(normalizeBase(input)).toBe(want);
});

test.each([
  ['?loomhall=http://127.0.0.1:4321', 'http://127.0.0.1:4321'],
  ['?loomhall=http://localhost:4321/', 'http://localhost:4321'],
  ['?loomhall=http://[::1]:4321', 'http://[::1]:4321'],
  ['?loomhall=http://example.com:4321', null],
  ['?loomhall=https://127.0.0.1:4321', null],
  ['?loomhall=http://127.0.0.1.evil.test:1', null],
  ['?loomhall=http://u:p@127.0.0.1:1', null],
  ['?loomhall=javascript:alert(1)', null],
  ['?loomhall=not a url', null],
  ['', null],
])('query %s gives %j', (search, want) => {
  expect(baseFromQuery(search)).toBe(want);
});

describe('bearer origin check', () => {
  test.each([
    ['http://127.0.0.1:5000/api/files/a/raw', true],
    ['http://127.0.0.1:5000', true],
    ['http://127.0.0.1:5000@evil.test/api', false],
    ['http://127.0.0.1:50000/api', false],
    ['http://127.0.0.1:5000.evil.test/', false],
    ['https://127.0.0.1:5000/api', false],
    ['http://localhost:5000/api', false],
    ['/api/files/a/raw', false],
    ['not a url', false],
  ])('%s -> %s', (url, want) => {
    setBackendBase('http://127.0.0.1:5000');
    expect(isBackendUrl(url)).toBe(want);
  });
});

describe('boot base lookup', () => {
  test('inside the shell the padded answer is used once; outside, the query or the default', async () => {
    const { lookupBase } = await import('../src/boot/boot');
    const { backendBase } = await import('../src/host/backend_base');
    const invoke = vi.fn(async () => '  http://127.0.0.1:7000//  ');
    window.__QUILLFEN__ = { invoke, listen: () => () => {} };
    await lookupBase();
    expect(backendBase()).toBe('http://127.0.0.1:7000');
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith('server_base', undefined);
  });

  test('a failed lookup rejects with the shell text', async () => {
    const { lookupBase } = await import('../src/boot/boot');
    // The shell's bridge rejects with its text, not with an Error.
    // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors
    window.__QUILLFEN__ = { invoke: async () => Promise.reject('后台服务没有按时就绪'), listen: () => () => {} };
    await expect(lookupBase()).rejects.toBe('后台服务没有按时就绪');
  });
});

describe('secrets', () => {
  test('inside the shell go through the secret commands, in order per key', async () => {
    vi.resetModules();
    const seen: [string, unknown][] = [];
    const store = new Map<string, string>();
    window.__QUILLFEN__ = {
      invoke: async (cmd: string, args?: unknown) => {
        seen.push([cmd, args]);
        const a = args as { key: string; value?: string };
        await new Promise((r) => setTimeout(r, cmd === 'secret_set' ? 5 : 0));
        if (cmd === 'secret_set') store.set(a.key, a.value!);
        if (cmd === 'secret_delete') store.delete(a.key);
        return cmd === 'secret_get' ? (store.get(a.key) ?? null) : null;
      },
      listen: () => () => {},
    };
    const s = await import('../src/host/secrets');
    void s.secretSet('canvas.token', 'a');
    void s.secretDelete('canvas.token');
    void s.secretSet('canvas.token', 'b');
    expect(await s.secretGet('canvas.token')).toBe('b');
    expect(seen.map(([c]) => c)).toEqual(['secret_set', 'secret_delete', 'secret_set', 'secret_get']);
    expect(seen[0][1]).toEqual({ key: 'canvas.token', value: 'a' });
  });
});
