import { describe, expect, test } from 'vitest';
import { createKitBridge } from '../src/agent/kit_bridge';
import { ToolError, type ToolDefinition } from '../src/agent/tool_result';
import { FakeKit, textOf } from './kit_fake';

const TOKEN = 'f'.repeat(64);
const KEY = 'sk-provider-key-123';

function tool(name: string, handler: ToolDefinition['handler'], extra: Partial<ToolDefinition> = {}): ToolDefinition {
  return {
    name,
    description: name + ' 的说明',
    risk: 'L0',
    input: {
      type: 'object',
      additionalProperties: false,
      required: ['canvasId'],
      properties: { canvasId: { type: 'string' } },
    },
    handler,
    ...extra,
  };
}

function setUp(secrets: string[] = [TOKEN, KEY, 'short']) {
  const kit = new FakeKit();
  const bridge = createKitBridge(kit.invoke, kit.listen, { secrets: () => secrets });
  return { kit, bridge };
}

describe('registerTools', () => {
  test('announces name, description, schema and annotations in order; one call subscription', async () => {
    const { kit, bridge } = setUp();
    const echo = tool('echo', () => ({ summary: '好' }));
    const edit = tool('edit', () => ({ summary: '好' }), { risk: 'L1', input: { type: 'object' } });
    await bridge.registerTools([echo, edit]);
    await bridge.registerTools([edit]);
    expect(kit.commands('plugin:quillfen-kit|register')).toEqual([
      {
        tools: [
          { name: 'echo', description: 'echo 的说明', inputSchema: echo.input, annotations: { readOnlyHint: true } },
          {
            name: 'edit',
            description: 'edit 的说明',
            inputSchema: { type: 'object' },
            annotations: { readOnlyHint: false, destructiveHint: false },
          },
        ],
      },
      { tools: [expect.objectContaining({ name: 'edit' })] },
    ]);
    expect(kit.listenCount).toBe(1);
    await bridge.registerTools([]);
    expect(kit.commands('plugin:quillfen-kit|register').at(-1)).toEqual({ tools: [] });
  });

  test('two tools of one name are refused and the old list stays', async () => {
    const { kit, bridge } = setUp();
    const old = [tool('old', () => ({ summary: '旧的' }))];
    await bridge.registerTools(old);
    await expect(
      bridge.registerTools([tool('a', () => ({ summary: '' })), tool('a', () => ({ summary: '' }))]),
    ).rejects.toThrow('工具名重复：a');
    expect(bridge.tools()).toEqual(old);
    expect(kit.commands('plugin:quillfen-kit|register')).toHaveLength(1);
  });

  test('a refused registration restores the previous list; a failed subscription is tried again', async () => {
    const { kit, bridge } = setUp();
    const first = [tool('first', () => ({ summary: '一' }))];
    await bridge.registerTools(first);
    kit.failing.set('plugin:quillfen-kit|register', new Error('命令 plugin:quillfen-kit|register 不存在'));
    await expect(bridge.registerTools([tool('second', () => ({ summary: '二' }))])).rejects.toThrow('不存在');
    expect(bridge.tools()).toEqual(first);
    expect(textOf(await kit.call(1, 'first', { canvasId: 'c' }))).toEqual({ summary: '一' });

    const fresh = setUp();
    fresh.kit.failListen = true;
    await expect(fresh.bridge.registerTools(first)).rejects.toThrow('listen failed');
    expect(fresh.bridge.tools()).toEqual([]);
    fresh.kit.failListen = false;
    await fresh.bridge.registerTools(first);
    expect(fresh.kit.listenCount).toBe(2);
    expect(textOf(await fresh.kit.call(2, 'first', { canvasId: 'c' }))).toEqual({ summary: '一' });
  });

  test('calls are served from the new list while its registration is on its way', async () => {
    const { kit, bridge } = setUp();
    await bridge.registerTools([tool('a', () => ({ summary: 'A' }))]);
    const pending = bridge.registerTools([tool('b', () => ({ summary: 'B' }))]);
    expect(textOf(await kit.call(1, 'b', { canvasId: 'c' }))).toEqual({ summary: 'B' });
    await pending;
  });
});

describe('calls', () => {
  const TOOLS: ToolDefinition[] = [
    tool('ok', (args) => ({ summary: '已打开「' + String(args.canvasId) + '」', data: { nodes: 0 } })),
    tool('tool-error', () => {
      throw new ToolError('NO_OPEN_CANVAS', '没有打开的画布');
    }),
    tool('error', async () => {
      throw new Error('读不到这张画布');
    }),
    tool('thrown-text', () => {
      throw '坏了' as unknown as Error;
    }),
    tool('no-summary', () => ({ data: 1 }) as unknown as { summary: string }),
    tool('null', () => null as unknown as { summary: string }),
    tool('leaks', () => ({ summary: '令牌 ' + TOKEN, data: { auth: 'Bearer ' + TOKEN, key: KEY, note: 'short' } })),
    tool('leaks-in-error', () => {
      throw new Error('调用失败: Authorization: Bearer ' + TOKEN);
    }),
    tool('bigint', () => ({ summary: '', data: 1n })),
  ];

  const BAD_RESULT = '处理函数必须返回 { summary: string, data? }，实际返回的不是带 summary 的对象。';
  test.each<[string, unknown, unknown, unknown]>([
    ['success', 'ok', { canvasId: 'c1' }, { summary: '已打开「c1」', data: { nodes: 0 } }],
    [
      'a tool error keeps its code',
      'tool-error',
      { canvasId: 'c' },
      { code: 'NO_OPEN_CANVAS', message: '没有打开的画布' },
    ],
    ['an error', 'error', { canvasId: 'c' }, { code: 'APP_ERROR', message: '读不到这张画布' }],
    ['a thrown text', 'thrown-text', { canvasId: 'c' }, { code: 'APP_ERROR', message: '坏了' }],
    ['a result without summary', 'no-summary', { canvasId: 'c' }, { code: 'APP_ERROR', message: BAD_RESULT }],
    ['no result', 'null', { canvasId: 'c' }, { code: 'APP_ERROR', message: BAD_RESULT }],
    ['a missing argument', 'ok', {}, { code: 'INVALID_ARGUMENT', message: '缺少 canvasId' }],
    ['an extra argument', 'ok', { canvasId: 'c', x: 1 }, { code: 'INVALID_ARGUMENT', message: '不认识的字段 x' }],
    [
      '"constructor"',
      'ok',
      { canvasId: 'c', constructor: 1 },
      { code: 'INVALID_ARGUMENT', message: '不认识的字段 constructor' },
    ],
    [
      'a tool that is not registered',
      'get_canvas',
      {},
      { code: 'APP_NOT_READY', message: '应用现在不能执行 get_canvas，可能刚切换了页面，请重新查看可用的工具。' },
    ],
    ['a call without name', 7, {}, { code: 'APP_ERROR', message: '收到的工具调用缺少工具名。' }],
    [
      'secrets in a result become ***',
      'leaks',
      { canvasId: 'c' },
      { summary: '令牌 ***', data: { auth: 'Bearer ***', key: '***', note: 'short' } },
    ],
    [
      'secrets in a failure too',
      'leaks-in-error',
      { canvasId: 'c' },
      { code: 'APP_ERROR', message: '调用失败: Authorization: Bearer ***' },
    ],
    [
      'a result that cannot be written',
      'bigint',
      { canvasId: 'c' },
      { code: 'APP_ERROR', message: 'Do not know how to serialize a BigInt' },
    ],
  ])('%s', async (_name, name, args, want) => {
    const { kit, bridge } = setUp();
    await bridge.registerTools(TOOLS);
    const result = (await kit.call(41, name, args)) as { isError?: boolean };
    expect(textOf(result)).toEqual(want);
    expect(result.isError === true).toBe('code' in (want as object));
  });

  test('payloads without a numeric id get no reply', async () => {
    const { kit, bridge } = setUp();
    await bridge.registerTools(TOOLS);
    for (const payload of [null, 'x', [], { name: 'ok', arguments: { canvasId: 'c' } }, { id: '1', name: 'ok' }])
      kit.emit('quillfen-kit:call', payload);
    expect(textOf(await kit.call(9, 'ok', { canvasId: 'c' }))).toEqual(
      expect.objectContaining({ summary: '已打开「c」' }),
    );
    expect(kit.commands('plugin:quillfen-kit|reply')).toHaveLength(1);
  });

  test('calls in flight answer each with its own id, in the order they finish', async () => {
    const { kit, bridge } = setUp();
    let release = () => {};
    const gate = new Promise<void>((r) => (release = r));
    await bridge.registerTools([
      tool('slow', async () => {
        await gate;
        return { summary: '慢' };
      }),
      tool('fast', () => ({ summary: '快' })),
    ]);
    const slow = kit.call(1, 'slow', { canvasId: 'c' });
    expect(textOf(await kit.call(2, 'fast', { canvasId: 'c' }))).toEqual({ summary: '快' });
    release();
    expect(textOf(await slow)).toEqual({ summary: '慢' });
    expect(kit.commands('plugin:quillfen-kit|reply').map((a) => (a as { id: number }).id)).toEqual([2, 1]);
  });

  test('a reply that fails is dropped (the kit then times out)', async () => {
    const { kit, bridge } = setUp();
    await bridge.registerTools(TOOLS);
    kit.failing.set('plugin:quillfen-kit|reply', new Error('gone'));
    kit.emit('quillfen-kit:call', { id: 3, name: 'ok', arguments: { canvasId: 'c' } });
    await expect.poll(() => kit.commands('plugin:quillfen-kit|reply').length).toBe(1);
  });
});

describe('sign-in requests and the account', () => {
  test.each<[string, unknown, (r: { token: string; account: string }) => Promise<unknown>, unknown]>([
    ['the handler answers', { token: 't', account: '7' }, async () => ({ status: 'pending' }), { status: 'pending' }],
    [
      'no token',
      { account: '7' },
      async () => ({ status: 'signed-in' }),
      { status: 'failed', message: '收到的登录请求不完整。' },
    ],
    [
      'an account as a number',
      { token: 't', account: 7 },
      async () => ({ status: 'signed-in' }),
      { status: 'failed', message: '收到的登录请求不完整。' },
    ],
    [
      'a failing handler',
      { token: 't', account: '7' },
      async () => {
        throw new Error('登录凭据和账号对不上');
      },
      { status: 'failed', message: '登录凭据和账号对不上' },
    ],
    [
      'neither the handed token nor a page secret goes back',
      { token: 'account-token-of-coding', account: '7' },
      async (r) => ({ status: 'failed', message: `refused ${r.token} with ${TOKEN}` }),
      { status: 'failed', message: 'refused *** with ***' },
    ],
  ])('%s', async (_name, request, handler, want) => {
    const { kit, bridge } = setUp();
    const off = await bridge.onSignIn(handler as never);
    kit.emit('quillfen-kit:sign-in', { ...(request as object), id: 5 });
    expect(await kit.reply(5)).toEqual(want);
    off();
    kit.emit('quillfen-kit:sign-in', { token: 't', account: '7', id: 6 });
    kit.emit('quillfen-kit:sign-in', { token: 't', account: '7' });
    await new Promise((r) => setTimeout(r, 0));
    expect(kit.replies.has(6)).toBe(false);
  });

  test.each([
    [null, ''],
    [undefined, ''],
    [10086, '10086'],
    ['10086', '10086'],
  ])('setAccount(%j) names %j', async (value, want) => {
    const { kit, bridge } = setUp();
    await bridge.setAccount(value);
    expect(kit.commands('plugin:quillfen-kit|set_account')).toEqual([{ account: want }]);
  });
});
