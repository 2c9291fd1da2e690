// The bridge as the application root starts it: the real auth store, dialog service and
// session behind it, a fake desktop program in front.
import { afterEach, expect, test, vi } from 'vitest';
import { FakeKit } from './kit_fake';

afterEach(() => {
  delete window.__QUILLFEN__;
  vi.unstubAllGlobals();
});

const TOKEN = 'a'.repeat(64);

test('sign-in handover, the account that follows, the switch question and the end of it all', async () => {
  vi.resetModules();
  const kit = new FakeKit();
  window.__QUILLFEN__ = {
    invoke: kit.invoke,
    listen: (event, handler) => {
      let off = () => {};
      void kit.listen(event, handler).then((u) => (off = u));
      return () => off();
    },
  };
  const bodies: unknown[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (_url: string, init?: RequestInit) => {
      bodies.push(typeof init?.body === 'string' ? JSON.parse(init.body) : null);
      return new Response(JSON.stringify({ token: TOKEN, user: { id: '10001', name: '演示用户' } }), { status: 200 });
    }),
  );
  const { useAuthStore } = await import('../src/stores/auth_store');
  const { useDialogService, settleDialog } = await import('../src/shell/dialog_service');
  const { startKitBridge } = await import('../src/agent/kit');
  const stop = startKitBridge();
  expect(kit.commands('plugin:quillfen-kit|set_account')).toEqual([{ account: '' }]);

  // Still checking: the request waits for the state to settle.
  kit.emit('quillfen-kit:sign-in', { token: 'coding-token', account: '10001', id: 1 });
  await new Promise((r) => setTimeout(r, 0));
  expect(bodies).toEqual([]);
  await useAuthStore.getState().bootstrap();
  expect(await kit.reply(1)).toEqual({ status: 'signed-in' });
  expect(bodies).toEqual([{ token: 'coding-token', account: '10001' }]);
  expect(useAuthStore.getState().status).toBe('authed');
  expect(kit.commands('plugin:quillfen-kit|set_account')).toEqual([{ account: '' }, { account: '10001' }]);

  kit.emit('quillfen-kit:sign-in', { token: 'other-token', account: '20002', id: 2 });
  expect(await kit.reply(2)).toEqual({ status: 'pending' });
  await vi.waitFor(() => expect(useDialogService.getState().request?.title).toBe('切换到 QuillfenCoding 的账号?'));
  expect(kit.calls.map((c) => c.cmd).filter((c) => c.startsWith('plugin:window|'))).toEqual([
    'plugin:window|unminimize',
    'plugin:window|set_focus',
  ]);
  settleDialog(false);
  await new Promise((r) => setTimeout(r, 0));
  kit.emit('quillfen-kit:sign-in', { token: 'other-token', account: '20002', id: 3 });
  expect(await kit.reply(3)).toEqual({ status: 'declined' });
  expect(useAuthStore.getState().user?.id).toBe('10001');

  stop();
  kit.emit('quillfen-kit:sign-in', { token: 'other-token', account: '20002', id: 4 });
  await new Promise((r) => setTimeout(r, 0));
  expect(kit.replies.has(4)).toBe(false);
  await useAuthStore.getState().logout();
  expect(kit.commands('plugin:quillfen-kit|set_account')).toHaveLength(2);
});
