import { afterEach, expect, test, vi } from 'vitest';

afterEach(() => {
  delete window.__QUILLFEN__;
  vi.unstubAllGlobals();
});

function fakeShell() {
  const store = new Map<string, string>();
  window.__QUILLFEN__ = {
    invoke: async (cmd: string, args?: unknown) => {
      const a = args as { key: string; value?: string };
      if (cmd === 'secret_set') store.set(a.key, a.value!);
      if (cmd === 'secret_get') return store.get(a.key) ?? null;
      if (cmd === 'secret_delete') store.delete(a.key);
      return null;
    },
    listen: () => () => {},
  };
  return store;
}

async function settle() {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
}

test('keys and the WebDAV password are kept as a secret, never in browser storage, and come back on load', async () => {
  const secrets = fakeShell();
  vi.resetModules();
  const { useAiConfigStore, AI_CONFIG_KEY } = await import('../src/generation/ai_config_store');
  await useAiConfigStore.persist.rehydrate();
  const { config } = useAiConfigStore.getState();
  useAiConfigStore.getState().updateConfig('channels', [{ ...config.channels[0], apiKey: 'sk-channel-secret' }]);
  useAiConfigStore.getState().updateConfig('apiKey', 'sk-legacy-secret');
  useAiConfigStore.getState().updateWebdavConfig('password', 'dav-secret');
  await settle();

  const stored = localStorage.getItem(AI_CONFIG_KEY)!;
  expect(JSON.parse(stored)).toMatchObject({
    version: 0,
    state: { config: { channels: [{ id: 'default', apiKey: '' }] } },
  });
  expect(stored).not.toMatch(/secret/);
  expect(JSON.parse(secrets.get(AI_CONFIG_KEY)!)).toEqual({
    apiKey: 'sk-legacy-secret',
    channels: { default: 'sk-channel-secret' },
    webdavPassword: 'dav-secret',
  });

  vi.resetModules();
  const again = await import('../src/generation/ai_config_store');
  await again.useAiConfigStore.persist.rehydrate();
  const s = again.useAiConfigStore.getState();
  expect(s.config.channels[0].apiKey).toBe('sk-channel-secret');
  expect(s.config.apiKey).toBe('sk-legacy-secret');
  expect(s.webdav.password).toBe('dav-secret');
});

test('an older record with keys in the clear is read, then rewritten without them', async () => {
  const secrets = fakeShell();
  localStorage.setItem(
    'driftboard:ai_config_store',
    JSON.stringify({
      state: { config: { channels: [{ id: 'c', name: 'C', apiKey: 'sk-old', models: ['m'] }] } },
      version: 0,
    }),
  );
  vi.resetModules();
  const { useAiConfigStore } = await import('../src/generation/ai_config_store');
  await useAiConfigStore.persist.rehydrate();
  expect(useAiConfigStore.getState().config.channels[0].apiKey).toBe('sk-old');
  useAiConfigStore.getState().updateConfig('size', '16:9');
  await settle();
  expect(localStorage.getItem('driftboard:ai_config_store')).not.toContain('sk-old');
  expect(secrets.get('driftboard:ai_config_store')).toContain('sk-old');
});

test('an unreadable stored record reads as the defaults', async () => {
  fakeShell();
  localStorage.setItem('driftboard:ai_config_store', '{not json');
  vi.resetModules();
  const { useAiConfigStore } = await import('../src/generation/ai_config_store');
  await useAiConfigStore.persist.rehydrate();
  expect(useAiConfigStore.getState().config.imageModel).toBe('default::gpt-image-2');
});

test('platform sync: runs once, keeps the configuration on failure or an empty answer', async () => {
  vi.resetModules();
  const { useAiConfigStore } = await import('../src/generation/ai_config_store');
  const sync = await import('../src/generation/platform_sync');
  const answers: Record<string, unknown> = {
    '/api/gen-models': { image: [{ id: 'pimg', label: '平台图' }], video: [{ id: 'pvid', mode: ' ' }], audio: [] },
    '/api/models': { items: [{ id: 'ptxt', label: '平台文' }] },
  };
  let fail = true;
  const fetchMock = vi.fn(async (url: string) => {
    if (fail) return new Response('{"error":"down"}', { status: 502 });
    return new Response(JSON.stringify(answers[new URL(url).pathname] ?? {}), { status: 200 });
  });
  vi.stubGlobal('fetch', fetchMock);
  vi.spyOn(console, 'warn').mockImplementation(() => {});

  const before = useAiConfigStore.getState().config;
  await sync.syncPlatformModels();
  expect(useAiConfigStore.getState().config).toBe(before);

  fail = false;
  await sync.syncPlatformModels();
  const cfg = useAiConfigStore.getState().config;
  expect(cfg.channels.map((c) => c.id)).toEqual(['quillfen-platform']);
  expect(cfg.channels[0].models).toEqual([
    { name: 'pimg', label: '平台图', capability: 'image' },
    { name: 'pvid', capability: 'video' },
    { name: 'ptxt', label: '平台文', capability: 'text' },
  ]);
  expect(cfg.videoModel).toBe('quillfen-platform::pvid');
  expect(cfg.audioModel).toBe(before.audioModel);

  const calls = fetchMock.mock.calls.length;
  await sync.syncPlatformModels();
  expect(fetchMock.mock.calls.length).toBe(calls);
});
