// @vitest-environment node
// The platform calls' own rules: the image wait's counters on a fake clock, media references,
// the chat stream's reading, tool calls, the video state.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { api, ApiError } from '../src/api/client';
import { setToken } from '../src/api/session';
import { setBackendBase } from '../src/host/backend_base';
import {
  mediaRefToBlob,
  platformChatWithTools,
  readPlatformVideoStatus,
  streamPlatformChat,
  terminalPollError,
  toFileRef,
  waitForPlatformImages,
  type Clock,
} from '../src/generation/platform_calls';
import { cancelledError } from '../src/generation/providers/errors';

const BASE = 'http://127.0.0.1:5000';

beforeEach(() => {
  setBackendBase(BASE);
  setToken('tok-1');
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

// Time moves only when the wait sleeps.
function fakeClock(): Clock & { polls: number } {
  let t = 0;
  return {
    polls: 0,
    now: () => t,
    sleep: (ms, signal) => {
      if (signal?.aborted) return Promise.reject(cancelledError());
      t += ms;
      return Promise.resolve();
    },
  };
}

type Poll = { gens?: unknown[]; cards?: unknown[] } | Error;

// Answers the two listings from `script`, one entry per poll; the last entry repeats.
function scriptListings(script: Poll[], clock: { polls: number }) {
  const at = () => script[Math.min(clock.polls, script.length - 1)];
  vi.spyOn(api, 'listGenerations').mockImplementation(() => {
    const p = at();
    return p instanceof Error ? Promise.reject(p) : Promise.resolve(p.gens ?? []);
  });
  vi.spyOn(api, 'listGenerationCards').mockImplementation(() => {
    const p = at();
    clock.polls++;
    return p instanceof Error ? Promise.reject(p) : Promise.resolve(p.cards ?? []);
  });
}

const gen = (status: string, extra = {}) => ({ id: 'g1', status, ...extra });
const card = (status: string, extra = {}) => ({ generation_id: 'g1', status, ...extra });
const other = { generation_id: 'g2', status: 'success', file_id: 'x' };
const repeat = <T>(n: number, v: T): T[] => Array.from({ length: n }, () => v);
const api500 = new ApiError(500, 'Internal Server Error');

describe('waiting for platform images', () => {
  test.each<[string, Poll[], number, unknown]>([
    [
      'a generation listed without cards keeps the wait going (no miss)',
      [
        ...repeat(20, { gens: [gen('pending')] }),
        { gens: [gen('success')], cards: [card('success', { file_id: 'f1' })] },
      ],
      21,
      [card('success', { file_id: 'f1' })],
    ],
    [
      '14 polls that find nothing end it',
      [{ cards: [other] }],
      14,
      '找不到这次图片生成(可能已被删除或不属于当前账号)，请重新生成',
    ],
    [
      'a find resets the misses',
      [...repeat(13, {}), { gens: [gen('pending')] }, ...repeat(13, {}), { cards: [card('success', { url: 'u' })] }],
      28,
      [card('success', { url: 'u' })],
    ],
    [
      '40 failed listings in a row are tolerated',
      [...repeat(40, api500), { cards: [card('success')] }],
      41,
      [card('success')],
    ],
    ['the 41st failed listing is raised', [...repeat(40, api500), new ApiError(503, 'Busy')], 41, '503 Busy'],
    [
      '429 and 408 are transient',
      [new ApiError(429, 'Too Many'), new ApiError(408, 'Timeout'), { cards: [card('success')] }],
      3,
      [card('success')],
    ],
    ['a 404 with a server message fails at once', [new ApiError(404, '生成记录不存在')], 1, '生成记录不存在'],
    ['a failed generation fails with its text', [{ gens: [gen('failed', { error_msg: '余额不足' })] }], 1, '余额不足'],
    ['a failed generation without text', [{ gens: [gen('failed')] }], 1, '平台图片生成失败'],
    [
      'finished cards without a success give the first error text',
      [{ cards: [card('failed'), card('failed', { error_msg: '图片数量不足' })] }],
      1,
      '图片数量不足',
    ],
    ['finished cards without any text', [{ cards: [card('failed'), card('failed')] }], 1, '平台图片生成失败'],
    [
      'only finished cards end the wait',
      [{ cards: [card('success'), card('pending')] }, { cards: [card('success'), card('failed')] }],
      2,
      [card('success')],
    ],
  ])('%s', async (_name, script, polls, want) => {
    const clock = fakeClock();
    scriptListings(script, clock);
    const waited = waitForPlatformImages('g1', 360_000, { clock });
    if (typeof want === 'string') await expect(waited).rejects.toThrow(want);
    else expect(await waited).toEqual(want);
    expect(clock.polls).toBe(polls);
  });

  test('the time limit ends a wait that never finishes', async () => {
    const clock = fakeClock();
    scriptListings([{ gens: [gen('pending')], cards: [card('pending')] }], clock);
    await expect(waitForPlatformImages('g1', 5000, { clock })).rejects.toThrow('平台图片生成超时');
    // polls at 0, 1.5, 3, 4.5 and 6 seconds; the last one is past the limit
    expect(clock.polls).toBe(5);
  });

  test.each([
    [new ApiError(404, '找不到'), '找不到'],
    [new ApiError(400, ''), '400 '],
    [new ApiError(403, 'Forbidden'), 'Forbidden'],
    [new ApiError(408, 'Timeout'), undefined],
    [new ApiError(429, 'Slow'), undefined],
    [new ApiError(502, 'Bad'), undefined],
    [new TypeError('Failed to fetch'), undefined],
  ])('terminal poll error of %s', (err, want) => {
    expect(terminalPollError(err)).toBe(want);
  });
});

type Seen = { url: string; headers: Record<string, string>; method: string; body?: unknown };

function stubFetch(answer: (url: string, init: RequestInit) => Response) {
  const seen: Seen[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn((input: string, init: RequestInit = {}) => {
      seen.push({
        url: input,
        method: init.method ?? 'GET',
        headers: (init.headers ?? {}) as Record<string, string>,
        body: init.body,
      });
      return Promise.resolve(answer(input, init));
    }),
  );
  return seen;
}

describe('media references', () => {
  test.each([
    ['data:,a%20b', 'image/png', 'a b'],
    ['data:text/plain;charset=utf-8,%E4%BD%A0', 'text/plain', '你'],
    ['data:image/gif;base64,R0lGOA==', 'image/gif', 'GIF8'],
  ])('%s decodes in place', async (ref, type, text) => {
    const seen = stubFetch(() => new Response(''));
    const blob = await mediaRefToBlob(ref);
    expect(blob.type).toBe(type);
    expect(await blob.text()).toBe(text);
    expect(seen).toEqual([]);
  });

  test('the bearer goes to loomhall only, by origin', async () => {
    const seen = stubFetch(() => new Response('x', { headers: { 'Content-Type': 'image/png' } }));
    await mediaRefToBlob('file:f1');
    await mediaRefToBlob('http://127.0.0.1:5000.evil.test/api/files/f2/raw');
    await mediaRefToBlob('http://127.0.0.1:5001/api/files/f3/raw');
    expect(seen.map((s) => [s.url, s.headers.Authorization])).toEqual([
      [`${BASE}/api/files/f1/raw`, 'Bearer tok-1'],
      ['http://127.0.0.1:5000.evil.test/api/files/f2/raw', undefined],
      ['http://127.0.0.1:5001/api/files/f3/raw', undefined],
    ]);
    stubFetch(() => new Response('', { status: 404 }));
    await expect(mediaRefToBlob('file:gone')).rejects.toThrow('读取资源失败: 404');
  });

  test('file references and loomhall raw-file URLs need no upload; others are uploaded', async () => {
    const seen = stubFetch((url) =>
      url.endsWith('/api/files')
        ? new Response(JSON.stringify({ id: 'new1' }))
        : new Response('bytes', { headers: { 'Content-Type': 'image/webp' } }),
    );
    expect(await toFileRef('file:a', null)).toBe('file:a');
    expect(await toFileRef(`${BASE}/api/files/b2/raw?t=1#x`, null)).toBe('file:b2');
    expect(seen).toEqual([]);
    expect(await toFileRef('http://127.0.0.2:9/api/files/c3/raw', null)).toBe('file:new1');
    expect(seen.map((s) => `${s.method} ${s.url}`)).toEqual([
      'GET http://127.0.0.2:9/api/files/c3/raw',
      `POST ${BASE}/api/files`,
    ]);
    const file = (seen[1].body as FormData).get('file') as File;
    expect([file.name, file.type]).toEqual(['ref.png', 'image/webp']);
  });
});

// A body that arrives in the given pieces, then ends or breaks off.
function streamOf(pieces: string[], breakOff = false): ReadableStream<Uint8Array> {
  const enc = new TextEncoder();
  let i = 0;
  return new ReadableStream({
    pull(c) {
      if (i < pieces.length) return c.enqueue(enc.encode(pieces[i++]));
      if (breakOff) c.error(new TypeError('network error'));
      else c.close();
    },
  });
}

describe('streamed platform chat', () => {
  const delta = (t: string) => `data: ${JSON.stringify({ choices: [{ delta: { content: t } }] })}\n`;

  test('reads split lines, skips what is not data, goes on after [DONE] until the body ends', async () => {
    const body = [delta('你'), delta('好'), 'data: not json\n', ': ping\n', 'data: [DONE]\n', delta('！')].join('');
    const seen = stubFetch(() => new Response(streamOf([body.slice(0, 7), body.slice(7, 60), body.slice(60)])));
    const texts: string[] = [];
    expect(await streamPlatformChat('qwen', [{ role: 'user', content: 'hi' }], (t) => texts.push(t))).toBe('你好！');
    expect(texts).toEqual(['你', '你好', '你好！']);
    expect(seen[0].url).toBe(`${BASE}/api/chat/completions`);
    expect(seen[0].headers).toMatchObject({ Accept: 'text/event-stream', Authorization: 'Bearer tok-1' });
    expect(JSON.parse(seen[0].body as string)).toEqual({
      model: 'qwen',
      messages: [{ role: 'user', content: 'hi' }],
      stream: true,
      max_tokens: 8192,
    });
  });

  test('a whole message replaces the text; a cut-off stream returns what arrived', async () => {
    const whole = `data: ${JSON.stringify({ choices: [{ message: { content: '整段' } }] })}\n`;
    stubFetch(() => new Response(streamOf([delta('零'), whole, delta('再'), 'data: {"choi'], true)));
    expect(await streamPlatformChat('m', [], () => undefined)).toBe('整段再');
  });

  test.each([
    [`data: {"error":"额度不足"}\n`, '额度不足'],
    [`data: {"error":{"message":"模型下线"}}\n`, '模型下线'],
    [`data: {"error":{}}\n`, '对话失败'],
  ])('an error payload %s fails the call', async (line, message) => {
    stubFetch(() => new Response(streamOf([delta('a'), line, delta('b')])));
    await expect(streamPlatformChat('m', [], () => undefined)).rejects.toThrow(message);
  });

  test.each([
    [400, '{"error":{"message":"模型不可用"}}', '模型不可用'],
    [502, '{"error":"网关请求失败: x"}', '网关请求失败: x'],
    [500, '<html>oops</html>', '对话失败: 500'],
  ])('status %s fails with the body text', async (status, body, message) => {
    stubFetch(() => new Response(body, { status }));
    await expect(streamPlatformChat('m', [], () => undefined)).rejects.toThrow(message);
  });
});

describe('platform chat with tools', () => {
  test('tool calls without a name are dropped; one without an id gets call_<index>_<epoch ms>', async () => {
    vi.spyOn(Date, 'now').mockReturnValue(1700000000123);
    const answer = {
      choices: [
        {
          message: {
            content: null,
            tool_calls: [
              { function: { name: 'add_node', arguments: '{"x":1}' } },
              { id: 'c2', function: { arguments: '{}' } },
              { id: 'c3', function: { name: 'zoom' } },
            ],
          },
        },
      ],
    };
    const seen = stubFetch(() => new Response(JSON.stringify(answer)));
    expect(await platformChatWithTools('m', [], [{ type: 'function' }])).toEqual({
      content: '',
      toolCalls: [
        { id: 'call_0_1700000000123', type: 'function', function: { name: 'add_node', arguments: '{"x":1}' } },
        { id: 'c3', type: 'function', function: { name: 'zoom', arguments: '' } },
      ],
    });
    expect(JSON.parse(seen[0].body as string)).toMatchObject({ stream: false, max_tokens: 8192 });
  });

  test.each([
    [200, 'not json', '对话失败: 200'],
    [200, '{"choices":[]}', '对话失败: 200'],
    [200, '{"error":{"message":"坏了"},"choices":[{}]}', '坏了'],
    [500, '{"msg":"内部错误"}', '内部错误'],
  ])('status %s with %s fails with %s', async (status, body, message) => {
    stubFetch(() => new Response(body, { status }));
    await expect(platformChatWithTools('m', [], [])).rejects.toThrow(message);
  });
});

describe('platform video state', () => {
  test.each<[unknown[] | Error, unknown]>([
    [[], { status: 'missing' }],
    [[{ id: 'v1', status: 'pending' }], { status: 'running' }],
    [[{ id: 'v1', status: 'failed' }], { status: 'failed', error: { message: '平台视频生成失败' } }],
    [[{ id: 'v1', status: 'failed', error_msg: '超时' }], { status: 'failed', error: { message: '超时' } }],
    [
      [{ id: 'v1', status: 'success', result: { video_url: 'file:f9' } }],
      { status: 'completed', url: `${BASE}/api/files/f9/raw` },
    ],
    [
      [{ id: 'v1', status: 'success', result: { data: [{ url: 'https://cdn/x.mp4' }] } }],
      { status: 'completed', url: 'https://cdn/x.mp4' },
    ],
    [[{ id: 'v1', status: 'success', result: {} }], { status: 'completed' }],
    [new ApiError(404, '不存在'), { status: 'failed', error: { message: '不存在' } }],
  ])('%j reads as %j', async (listing, want) => {
    vi.spyOn(api, 'listGenerations').mockImplementation(() =>
      listing instanceof Error ? Promise.reject(listing) : Promise.resolve(listing),
    );
    expect(await readPlatformVideoStatus('v1')).toEqual(want);
  });

  test('a transient listing error reaches the caller', async () => {
    vi.spyOn(api, 'listGenerations').mockRejectedValue(new ApiError(503, 'Busy'));
    await expect(readPlatformVideoStatus('v1')).rejects.toThrow('503 Busy');
  });
});
