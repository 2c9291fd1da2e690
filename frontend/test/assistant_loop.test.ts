import { describe, expect, test, vi } from 'vitest';
import type { ToolDefinition } from '../src/agent/tool_result';
import { ToolError } from '../src/agent/tool_result';
import {
  assistantTools,
  executeToolCall,
  runToolLoop,
  StopError,
  trimHistory,
  userContent,
  type Chat,
  type ModelMessage,
  type WaitClock,
} from '../src/assistant/assistant_loop';
import { useAssistantStore } from '../src/assistant/assistant_store';
import type { ToolCall } from '../src/generation/platform_calls';

const SECRET = 'sk-secret-key-123456';

function def(name: string, handler: ToolDefinition['handler']): ToolDefinition {
  return {
    name,
    risk: 'L1',
    description: name + ' 说明',
    input: {
      type: 'object',
      additionalProperties: false,
      properties: { nodeIds: { type: 'array', items: { type: 'string' } } },
    },
    handler,
  };
}

const call = (name: string, args: string, id = 'c1'): ToolCall => ({
  id,
  type: 'function',
  function: { name, arguments: args },
});

const handlers = {
  get_canvas: vi.fn(() => ({ summary: '画布有 2 个节点', data: { key: SECRET } })),
  edit_canvas: vi.fn(() => ({ summary: 'x'.repeat(20_000) })),
  undo: vi.fn(() => {
    throw new ToolError('NOTHING_TO_UNDO', '没有可以撤销的修改:…');
  }),
  look: vi.fn(() => {
    throw new Error('');
  }),
  list_projects: vi.fn(() => ({ summary: '不该给助手' })),
};
const definitions = Object.entries(handlers).map(([name, h]) => def(name, h));
const tools = assistantTools(definitions, () => new AbortController().signal);

describe('executing a tool call', () => {
  test('offers only its own tools, in its order', () => {
    expect(tools.map((t) => [t.name, t.label])).toEqual([
      ['get_canvas', '查看画布'],
      ['edit_canvas', '修改画布'],
      ['look', '看图'],
      ['undo', '撤销'],
    ]);
  });

  test.each([
    [
      'an unknown tool',
      call('list_projects', '{}'),
      { ok: false, code: 'UNKNOWN_TOOL', summary: '没有叫 list_projects 的工具。' },
    ],
    [
      'text that is not JSON',
      call('get_canvas', '{oops'),
      { ok: false, code: 'INVALID_ARGUMENT', summary: '参数不是合法的 JSON。' },
    ],
    [
      'a JSON array',
      call('get_canvas', '[]'),
      { ok: false, code: 'INVALID_ARGUMENT', summary: '参数要是一个 JSON 对象。' },
    ],
    [
      'JSON null',
      call('get_canvas', 'null'),
      { ok: false, code: 'INVALID_ARGUMENT', summary: '参数要是一个 JSON 对象。' },
    ],
    [
      'an inherited member name',
      call('get_canvas', '{"constructor":1}'),
      { ok: false, code: 'INVALID_ARGUMENT', summary: '不认识的字段 constructor' },
    ],
    [
      'a wrong type',
      call('get_canvas', '{"nodeIds":"a"}'),
      { ok: false, code: 'INVALID_ARGUMENT', summary: 'nodeIds 应为 array' },
    ],
    ['a tool error', call('undo', ''), { ok: false, code: 'NOTHING_TO_UNDO', summary: '没有可以撤销的修改:…' }],
    ['a failure without message', call('look', '{}'), { ok: false, code: 'APP_ERROR', summary: '执行失败。' }],
    ['empty arguments', call('get_canvas', '  '), { ok: true, summary: '画布有 2 个节点' }],
  ])('%s', async (_label, c, expected) => {
    const out = await executeToolCall(c, tools, () => [SECRET]);
    expect(out).toMatchObject(expected);
    if (!out.ok) expect(JSON.parse(out.content)).toEqual({ error: { code: out.code, message: out.summary } });
  });

  test('a refused call never reaches the handler; secrets and long results are cut out', async () => {
    handlers.get_canvas.mockClear();
    await executeToolCall(call('get_canvas', '{"x":1}'), tools);
    expect(handlers.get_canvas).not.toHaveBeenCalled();
    const ok = await executeToolCall(call('get_canvas', '{}'), tools, () => [SECRET]);
    expect(ok.content).not.toContain(SECRET);
    expect(ok.content).toContain('***');
    const long = await executeToolCall(call('edit_canvas', '{}'), tools);
    expect(long.content).toHaveLength(16_000 + '…(结果太长,已截断)'.length);
    expect(long.content.endsWith('…(结果太长,已截断)')).toBe(true);
  });
});

describe('the tool loop', () => {
  const base: ModelMessage[] = [{ role: 'user', content: '看看' }];

  test('tool calls are answered with tool messages, then the final text ends the turn', async () => {
    const replies = [
      { content: '我先看一下', toolCalls: [call('get_canvas', '{}', 'a'), call('nope', '{}', 'b')] },
      { content: '  画布上有两个节点。 ', toolCalls: [] },
    ];
    const seen: ModelMessage[][] = [];
    const chat: Chat = async (messages) => {
      seen.push(messages);
      return replies.shift()!;
    };
    const events: string[] = [];
    const produced = await runToolLoop(base, tools, chat, new AbortController().signal, (e) =>
      events.push(e.kind + (e.kind === 'tool-end' ? ':' + String(e.ok) : '')),
    );
    expect(events).toEqual(['text', 'tool-start', 'tool-end:true', 'tool-start', 'tool-end:false', 'text']);
    expect(produced.map((m) => m.role)).toEqual(['assistant', 'tool', 'tool', 'assistant']);
    expect(produced[2]).toEqual({
      role: 'tool',
      tool_call_id: 'b',
      content: JSON.stringify({ error: { code: 'UNKNOWN_TOOL', message: '没有叫 nope 的工具。' } }),
    });
    expect(produced[3]).toEqual({ role: 'assistant', content: '画布上有两个节点。' });
    expect(seen[1]).toHaveLength(base.length + 3);
  });

  test('24 model calls of tool calls end with the too-many-steps note', async () => {
    const chat = vi.fn<Chat>(async () => ({ content: '', toolCalls: [call('get_canvas', '{}')] }));
    const produced = await runToolLoop(base, tools, chat, new AbortController().signal, () => undefined);
    expect(chat).toHaveBeenCalledTimes(24);
    expect(produced.at(-1)).toEqual({
      role: 'assistant',
      content: '这次操作步骤太多,我先停在这里。画布上已经做完的改动都保留着,你可以让我接着做。',
    });
  });

  test('a stop after a model call ends the loop before its tool calls run', async () => {
    const stop = new AbortController();
    handlers.get_canvas.mockClear();
    const chat: Chat = async () => {
      stop.abort();
      return { content: '', toolCalls: [call('get_canvas', '{}')] };
    };
    await expect(runToolLoop(base, tools, chat, stop.signal, () => undefined)).rejects.toBeInstanceOf(StopError);
    expect(handlers.get_canvas).not.toHaveBeenCalled();
  });
});

describe('get_generation waits', () => {
  const progress = (running: number) => ({ summary: '进度', data: { counts: { running, waiting: 0 } } });

  test('polls every 4 s while something runs, and gives up after 90 s', async () => {
    let now = 0;
    const waits: number[] = [];
    const clock: WaitClock = {
      now: () => now,
      wait: async (ms) => {
        waits.push(ms);
        now += ms;
      },
    };
    const handler = vi.fn(() => progress(2));
    const [tool] = assistantTools([def('get_generation', handler)], () => new AbortController().signal, clock);
    expect(tool.definition.description).toContain('最多约 90 秒');
    await tool.definition.handler({});
    expect(waits.every((ms) => ms === 4000)).toBe(true);
    expect(now).toBeGreaterThanOrEqual(90_000);
    expect(now).toBeLessThan(90_000 + 4000);
    handler.mockReturnValueOnce(progress(1)).mockReturnValueOnce(progress(0));
    waits.length = 0;
    now = 0;
    await tool.definition.handler({});
    expect(waits).toEqual([4000]);
  });

  test('"停止" ends the wait and the turn at once', async () => {
    const stop = new AbortController();
    const [tool] = assistantTools([def('get_generation', () => progress(1))], () => stop.signal);
    const chat: Chat = async () => ({ content: '', toolCalls: [call('get_generation', '{}')] });
    const turn = runToolLoop([], [tool], chat, stop.signal, () => undefined);
    // The first look has answered and the 4-second wait has begun.
    await new Promise((r) => setTimeout(r, 0));
    stop.abort();
    await expect(turn).rejects.toBeInstanceOf(StopError);
  });
});

describe('history and messages', () => {
  test('70 messages keep at most the last 60, starting at a user message', () => {
    const history: ModelMessage[] = Array.from({ length: 70 }, (_, i) =>
      i % 3 === 0 ? { role: 'user', content: 'u' + i } : { role: 'assistant', content: 'a' + i },
    );
    const kept = trimHistory(history);
    expect(kept.length).toBeLessThanOrEqual(60);
    expect(kept[0].role).toBe('user');
    expect(kept.at(-1)).toBe(history.at(-1));
    expect(history.slice(history.length - kept.length)).toEqual(kept);
  });

  test('selected nodes are named after the text, at most 20', () => {
    const ids = Array.from({ length: 25 }, (_, i) => 'n' + i);
    expect(userContent('  这个  ', ids)).toBe('这个\n\n(当前选中的节点:' + ids.slice(0, 20).join('、') + ')');
    expect(userContent(' 你好 ', [])).toBe('你好');
  });
});

describe('send and stop', () => {
  test('a stopped turn records the note, marks running tools stopped and shows the stop line', async () => {
    let release: () => void = () => undefined;
    const slow = def('get_canvas', () => new Promise((r) => (release = () => r({ summary: '好' }))));
    const own = assistantTools([slow], () => new AbortController().signal);
    const chat: Chat = async () => ({ content: '', toolCalls: [call('get_canvas', '{}')] });
    const store = useAssistantStore.getState();
    const sending = store.send({ canvasId: 'c', title: 'T', text: '看看', selected: [], tools: own, chat });
    await vi.waitFor(() =>
      expect(useAssistantStore.getState().conversations.c.items.some((i) => i.kind === 'tool')).toBe(true),
    );
    expect(useAssistantStore.getState().runningCanvas).toBe('c');
    useAssistantStore.getState().stop();
    release();
    await sending;
    const c = useAssistantStore.getState().conversations.c;
    expect(c.history.at(-1)).toEqual({ role: 'assistant', content: '(用户停止了这次操作)' });
    expect(c.items.at(-1)).toMatchObject({ kind: 'error', text: '已停止。画布上已经做完的改动会保留。' });
    expect(useAssistantStore.getState().runningCanvas).toBeNull();
  });
});
