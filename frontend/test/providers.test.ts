// @vitest-environment node
// The provider roads against the stand-in's providers over HTTP: what each family sends, where
// the key goes, how answers are read and checked, and the texts of failures.
import { afterEach, beforeAll, beforeEach, describe, expect, inject, test, vi } from 'vitest';
import { api } from '../src/api/client';
import { getToken, setToken } from '../src/api/session';
import { setBackendBase } from '../src/host/backend_base';
import { defaultConfig, type ApiFormat, type ModelRecord } from '../src/generation/model_config';
import {
  requestEdit,
  requestGeneration,
  requestImageQuestion,
  runVideoGeneration,
  storeAudioResult,
  storeVideoResult,
  synthesizeSpeech,
  type RequestConfig,
} from '../src/generation/providers';
import { VIDEO_POLLING } from '../src/generation/providers/video_tasks';
import { header, pngSize, requests, reset, script, stubMediaElements, TINY_PNG, type Logged } from './service_fixtures';

const { provider, files, loomhall, token } = inject('generation');
const KEY = 'sk-standin-provider';

const models: ModelRecord[] = [
  { name: 'gpt-image-2', capability: 'image' },
  { name: 'gpt-5.5', capability: 'text' },
  { name: 'sora-2', capability: 'video' },
  { name: 'gpt-4o-mini-tts', capability: 'audio' },
  { name: 'gemini-3-pro-image', capability: 'image' },
  { name: 'gemini-2.5-flash', capability: 'text' },
  { name: 'seedream-4', capability: 'image' },
  { name: 'seedance-2', capability: 'video' },
];

// One channel of `format` on the stand-in, with `model` chosen and `extra` settings.
function config(format: ApiFormat, model: string, extra: Record<string, unknown> = {}, key = KEY): RequestConfig {
  const baseUrl = format === 'ark' ? `${provider}/api/v3` : provider;
  return {
    ...defaultConfig(),
    channels: [{ id: 'c1', name: '测试渠道', baseUrl, apiKey: key, apiFormat: format, models }],
    models: models.map((m) => `c1::${m.name}`),
    model: `c1::${model}`,
    count: '1',
    size: 'auto',
    ...extra,
  };
}

const body = (r: Logged) => JSON.parse(r.body) as Record<string, unknown>;

function failure(p: Promise<unknown>): Promise<string> {
  return p.then(
    () => 'no error',
    (err: Error) => err.message,
  );
}

const saved = { ...VIDEO_POLLING };

beforeAll(async () => {
  setBackendBase(loomhall);
  setToken(token);
  VIDEO_POLLING.intervalMs = 20;
  VIDEO_POLLING.seedanceIntervalMs = 20;
});

beforeEach(() => reset(provider));

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  Object.assign(VIDEO_POLLING, saved);
  VIDEO_POLLING.intervalMs = 20;
  VIDEO_POLLING.seedanceIntervalMs = 20;
});

describe('OpenAI-compatible images', () => {
  test('a generation sends the sized, prefixed request with the key and gets PNGs of that size', async () => {
    const out = await requestGeneration(
      config('openai', 'gpt-image-2', { size: '16:9', count: '2', systemPrompt: ' 水彩风格 ' }),
      '一只猫',
    );
    expect(out.map((o) => pngSize(o.dataUrl))).toEqual([
      { width: 1824, height: 1024 },
      { width: 1824, height: 1024 },
    ]);
    expect(new Set(out.map((o) => o.id)).size).toBe(2);
    const [call] = await requests(provider, '/v1/images/generations');
    expect(header(call, 'authorization')).toBe(`Bearer ${KEY}`);
    expect(body(call)).toEqual({
      model: 'gpt-image-2',
      prompt: '水彩风格\n\n一只猫',
      n: 2,
      size: '1824x1024',
      response_format: 'b64_json',
      output_format: 'png',
    });
  });

  test('an image named by address is fetched from its host without the key', async () => {
    const name = `by-url-${Date.now()}.png`;
    await script(provider, {
      method: 'POST',
      path: '/v1/images/generations',
      body: JSON.stringify({ data: [{ url: `${files}/files/${name}?w=640&h=480` }] }),
    });
    const [image] = await requestGeneration(config('openai', 'gpt-image-2', { quality: 'hd', size: '1:1' }), '狗');
    expect(image.dataUrl.startsWith('data:image/png;base64,')).toBe(true);
    expect(pngSize(image.dataUrl)).toEqual({ width: 640, height: 480 });
    const fetched = await requests(files, `/files/${name}`);
    expect(fetched).toHaveLength(1);
    expect(header(fetched[0], 'authorization')).toBeUndefined();
    expect(JSON.stringify(fetched[0].headers)).not.toContain(KEY);
    expect(body((await requests(provider, '/v1/images/generations'))[0])).toMatchObject({
      quality: 'hd',
      size: '2048x2048',
    });
  });

  test('a 401 that echoes the key shows "***" in its place', async () => {
    const wrong = 'sk-typed-wrong-0042';
    const message = await failure(requestGeneration(config('openai', 'gpt-image-2', {}, wrong), '猫'));
    expect(message).toBe('Incorrect API key provided: ***.');
  });

  test('a content-safety refusal is retried once with the sanitised prompt', async () => {
    await script(provider, {
      method: 'POST',
      path: '/v1/images/generations',
      status: 400,
      body: JSON.stringify({ error: { message: '内容安全审核未通过' } }),
    });
    const out = await requestGeneration(config('openai', 'gpt-image-2'), '生成文字「开业大吉」的海报');
    expect(out).toHaveLength(1);
    const prompts = (await requests(provider, '/v1/images/generations')).map((r) => body(r).prompt);
    expect(prompts).toEqual(['生成文字「开业大吉」的海报', '生成相关文字的海报']);
  });

  test.each([
    ['the retry refused too', 2, '生成文字「开业大吉」的海报', '内容安全审核未通过'],
    ['a prompt that sanitising leaves alone', 1, '一只猫', '内容安全审核未通过'],
  ])('%s keeps the refusal', async (_name, calls, prompt, message) => {
    await script(provider, {
      method: 'POST',
      path: '/v1/images/generations',
      status: 400,
      body: JSON.stringify({ error: { message: '内容安全审核未通过' } }),
      times: 2,
    });
    expect(await failure(requestGeneration(config('openai', 'gpt-image-2'), prompt))).toBe(message);
    expect(await requests(provider, '/v1/images/generations')).toHaveLength(calls);
  });

  test('an HTML error page becomes the HTML message, as text', async () => {
    const page = '<html><body><h1>502 Bad Gateway</h1><script>alert(1)</script></body></html>';
    await script(provider, {
      method: 'POST',
      path: '/v1/images/generations',
      status: 401,
      body: page,
      content_type: 'text/html',
    });
    expect(await failure(requestGeneration(config('openai', 'gpt-image-2'), '猫'))).toBe(
      `服务返回了 HTML 错误页面（${page.slice(0, 80)}...）`,
    );
  });

  test.each([
    ['bytes that are not an image', { data: [{ b64_json: btoa('<svg onload=alert(1)>') }] }],
    ['an address that is not http, data or blob', { data: [{ url: 'javascript:alert(1)' }] }],
    ['a data URL that is not an image', { data: [{ url: 'data:text/html,<b>x</b>' }] }],
  ])('%s fails with the no-image text', async (_name, answer) => {
    await script(provider, { method: 'POST', path: '/v1/images/generations', body: JSON.stringify(answer) });
    expect(await failure(requestGeneration(config('openai', 'gpt-image-2'), '猫'))).toBe(
      '接口没有返回图片，请检查提示词是否触发安全审核或模型是否支持该操作',
    );
  });

  test('an answer naming one of loomhall’s files is fetched without the session bearer', async () => {
    const png = Uint8Array.from(atob(TINY_PNG.split(',')[1]), (c) => c.charCodeAt(0));
    const { id } = await api.uploadFile(new File([png], 'tiny.png', { type: 'image/png' }));
    const raw = `${loomhall}/api/files/${id}/raw`;
    await script(provider, {
      method: 'POST',
      path: '/v1/images/generations',
      body: JSON.stringify({ data: [{ url: raw }] }),
    });
    const real = globalThis.fetch;
    const sent: { url: string; init?: RequestInit }[] = [];
    vi.spyOn(globalThis, 'fetch').mockImplementation((input, init) => {
      sent.push({ url: input instanceof Request ? input.url : String(input), init });
      return real(input, init);
    });
    const [image] = await requestGeneration(config('openai', 'gpt-image-2'), '猫');
    expect(image.dataUrl).toBe(TINY_PNG);
    const download = sent.find((s) => s.url === raw);
    expect(download?.init?.credentials).toBe('omit');
    expect(Object.keys(download?.init?.headers ?? {})).toEqual([]);
  });

  test('an edit posts a form with numbered references and the mask', async () => {
    const refs = [{ dataUrl: TINY_PNG, name: 'a.png' }, { dataUrl: TINY_PNG }];
    const out = await requestEdit(
      config('openai', 'gpt-image-2', { size: '1024x1536', background: ' Transparent ' }),
      ' 换成蓝色 ',
      refs,
      { dataUrl: TINY_PNG },
    );
    expect(pngSize(out[0].dataUrl)).toEqual({ width: 1024, height: 1536 });
    const [call] = await requests(provider, '/v1/images/edits');
    expect(header(call, 'authorization')).toBe(`Bearer ${KEY}`);
    expect(call.form).toEqual({
      model: 'gpt-image-2',
      // forms send their line breaks as CRLF
      prompt: '参考图片编号：图片1、图片2。请按这些编号理解提示词中的图片引用。\r\n\r\n换成蓝色',
      n: '1',
      response_format: 'b64_json',
      output_format: 'png',
      size: '1024x1536',
      background: 'transparent',
      image: ['file:a.png', 'file:reference.png'],
      mask: 'file:mask.png',
    });
  });

  test('size errors fail before any request', async () => {
    expect(await failure(requestGeneration(config('openai', 'gpt-image-2', { size: '4:1' }), '猫'))).toBe(
      '图像宽高比不能超过 3:1，请调整尺寸',
    );
    expect(await requests(provider)).toEqual([]);
  });
});

describe('Ark images', () => {
  test('an edit sends its references as data URLs in `image`; a mask fails before any request', async () => {
    await requestEdit(config('ark', 'seedream-4'), '合成', [{ dataUrl: TINY_PNG }, { dataUrl: TINY_PNG }], null);
    const [call] = await requests(provider, '/api/v3/images/generations');
    expect(header(call, 'authorization')).toBe(`Bearer ${KEY}`);
    expect(body(call)).toMatchObject({ model: 'seedream-4', image: [TINY_PNG, TINY_PNG], n: 1 });
    expect(
      await failure(requestEdit(config('ark', 'seedream-4'), '合成', [{ dataUrl: TINY_PNG }], { dataUrl: TINY_PNG })),
    ).toBe('蒙版编辑暂不支持该模型，请使用其他渠道');
    expect(await requests(provider)).toHaveLength(1);
  });
});

describe('Gemini', () => {
  test('images: one request per image, key as x-goog-api-key, ratio and size words', async () => {
    const out = await requestGeneration(
      config('gemini', 'gemini-3-pro-image', { size: '16:9', quality: 'high', count: '2', systemPrompt: '写实' }),
      '山',
    );
    expect(out.map((o) => pngSize(o.dataUrl))).toEqual([
      { width: 2048, height: 1152 },
      { width: 2048, height: 1152 },
    ]);
    const calls = await requests(provider, '/v1beta/models/gemini-3-pro-image:generateContent');
    expect(calls).toHaveLength(2);
    expect(header(calls[0], 'x-goog-api-key')).toBe(KEY);
    expect(header(calls[0], 'authorization')).toBeUndefined();
    expect(body(calls[0])).toEqual({
      contents: [{ role: 'user', parts: [{ text: '山' }] }],
      systemInstruction: { parts: [{ text: '写实' }] },
      generationConfig: {
        responseModalities: ['TEXT', 'IMAGE'],
        responseFormat: { image: { aspectRatio: '16:9', imageSize: '4K' } },
      },
    });
  });

  test('a mask fails before any request; a wrong key is masked', async () => {
    const cfg = config('gemini', 'gemini-3-pro-image');
    expect(await failure(requestEdit(cfg, '改', [{ dataUrl: TINY_PNG }], { dataUrl: TINY_PNG }))).toBe(
      'Gemini 调用格式暂不支持蒙版编辑',
    );
    expect(await requests(provider)).toEqual([]);
    const wrong = 'AIza-wrong-key-7';
    expect(await failure(requestGeneration(config('gemini', 'gemini-3-pro-image', {}, wrong), '山'))).toBe(
      'API key not valid: ***',
    );
  });

  test('text streams; local images go inline, public ones by address; system messages join', async () => {
    const texts: string[] = [];
    const local = `${files}/files/look-${Date.now()}.png?w=32&h=16`;
    const answer = await requestImageQuestion(
      config('gemini', 'gemini-2.5-flash', { systemPrompt: '简短回答' }),
      [
        { role: 'system', content: '用中文' },
        {
          role: 'user',
          content: [
            { type: 'text', text: '描述' },
            { type: 'image_url', image_url: { url: local } },
            { type: 'image_url', image_url: { url: 'https://images.example/cat.png' } },
          ],
        },
      ],
      (t) => texts.push(t),
    );
    expect(answer).toBe('已收到：描述');
    expect(texts.at(-1)).toBe('已收到：描述');
    expect(texts.length).toBeGreaterThan(1);
    const [call] = await requests(provider, '/v1beta/models/gemini-2.5-flash:streamGenerateContent');
    expect(call.query).toBe('alt=sse');
    const sent = body(call) as { contents: { parts: Record<string, { mimeType: string; data?: string }>[] }[] };
    expect(body(call).systemInstruction).toEqual({ parts: [{ text: '简短回答\n\n用中文' }] });
    const parts = sent.contents[0].parts;
    expect(parts[1].inlineData.mimeType).toBe('image/png');
    expect(pngSize(`x,${parts[1].inlineData.data}`)).toEqual({ width: 32, height: 16 });
    expect(parts[2]).toEqual({ fileData: { fileUri: 'https://images.example/cat.png', mimeType: 'image/png' } });
  });
});

describe('Responses', () => {
  test('text streams into onText; the system prompt leads; effort is sent unless auto', async () => {
    const texts: string[] = [];
    const said = '<img src=x onerror=alert(1)>你好';
    const answer = await requestImageQuestion(
      config('openai', 'gpt-5.5', { systemPrompt: '你是助手', reasoningEffort: 'high' }),
      [{ role: 'user', content: said }],
      (t) => texts.push(t),
    );
    expect(answer).toBe(`已收到：${said}`);
    expect(texts).toHaveLength(3);
    expect(texts.at(-1)).toBe(answer);
    const [call] = await requests(provider, '/v1/responses');
    expect(header(call, 'accept')).toBe('text/event-stream');
    expect(header(call, 'authorization')).toBe(`Bearer ${KEY}`);
    expect(body(call)).toEqual({
      model: 'gpt-5.5',
      input: [
        { role: 'system', content: '你是助手' },
        { role: 'user', content: said },
      ],
      reasoning: { effort: 'high' },
      stream: true,
    });
  });

  test.each([
    [
      'an empty answer gives the no-content text, once',
      'data: {"type":"response.completed","response":{"output":[]}}\n\n',
      '没有返回内容',
      ['没有返回内容'],
    ],
    [
      'the text of a final payload without deltas',
      'data: {"type":"response.completed","response":{"output":[{"type":"message","content":[{"text":"甲"},{"text":"乙"}]}]}}\n\n',
      '甲乙',
      [],
    ],
    [
      'a last event without a blank line after it',
      'data: {"type":"response.output_text.delta","delta":"尾"}',
      '尾',
      ['尾'],
    ],
  ])('%s', async (_name, stream, want, texts) => {
    await script(provider, {
      method: 'POST',
      path: '/v1/responses',
      body: stream,
      content_type: 'application/octet-stream',
    });
    const seen: string[] = [];
    expect(
      await requestImageQuestion(config('openai', 'gpt-5.5'), [{ role: 'user', content: 'x' }], (t) => seen.push(t)),
    ).toBe(want);
    expect(seen).toEqual(texts);
  });

  test.each([
    [
      'a failed response',
      200,
      'data: {"type":"response.failed","response":{"error":{"message":"内容违规"}}}\n\n',
      '内容违规',
    ],
    ['an error event', 200, 'data: {"type":"error","message":"rate limited"}\n\n', 'rate limited'],
    [
      'a 401 echoing the key',
      401,
      '{"error":{"message":"Incorrect API key provided: sk-standin-provider."}}',
      'Incorrect API key provided: ***.',
    ],
    ['a plain-text 500', 500, 'upstream exploded', 'upstream exploded'],
  ])('%s fails with its text', async (_name, status, text, message) => {
    await script(provider, { method: 'POST', path: '/v1/responses', status, body: text, content_type: 'text/plain' });
    expect(
      await failure(
        requestImageQuestion(config('openai', 'gpt-5.5'), [{ role: 'user', content: 'x' }], () => undefined),
      ),
    ).toBe(message);
  });

  test('image parts on loopback hosts travel as data', async () => {
    const local = `${files}/files/resp-${Date.now()}.png?w=8&h=8`;
    await requestImageQuestion(
      config('openai', 'gpt-5.5'),
      [{ role: 'user', content: [{ type: 'image_url', image_url: { url: local } }] }],
      () => undefined,
    );
    const input = body((await requests(provider, '/v1/responses'))[0]).input as { content: { image_url: string }[] }[];
    expect(input[0].content[0].image_url.startsWith('data:image/png;base64,')).toBe(true);
  });
});

describe('video', () => {
  test('OpenAI: a form task, polled until completed, then its content; stored in the library', async () => {
    const result = await runVideoGeneration(
      config('openai', 'sora-2', { size: '9:16', vquality: '720', videoSeconds: '8', videoScene: 'auto' }),
      '海浪',
      [{ dataUrl: TINY_PNG, name: 'first.png' }],
    );
    expect('blob' in result && result.blob.type).toBe('video/mp4');
    const [submitted] = await requests(provider, '/v1/videos');
    expect(header(submitted, 'authorization')).toBe(`Bearer ${KEY}`);
    expect(submitted.form).toEqual({
      model: 'sora-2',
      prompt: '海浪',
      seconds: '8',
      size: '720x1280',
      resolution_name: '720p',
      preset: 'normal',
      'input_reference[]': 'file:first.png',
    });
    const polls = (await requests(provider)).filter((r) => r.method === 'GET');
    const task = `/v1/videos/${polls[0].path.split('/')[3]}`;
    expect(polls.map((r) => r.path)).toEqual([task, task, task, `${task}/content`]);
    expect(polls.every((r) => header(r, 'authorization') === `Bearer ${KEY}`)).toBe(true);
    stubMediaElements();
    const stored = await storeVideoResult(result, { projectId: null });
    expect(stored.storageKey).toMatch(/^file:/);
    expect(stored.mimeType).toBe('video/mp4');
  });

  test('OpenAI: at most 7 references, with a notice; media references fail before any request', async () => {
    const eight = Array.from({ length: 8 }, (_, i) => ({ dataUrl: TINY_PNG, name: `r${i}.png` }));
    const result = await runVideoGeneration(config('openai', 'sora-2'), '雨', eight);
    expect(result.notices).toEqual(['sora-2 最多支持 7 张参考图，已连接 8 张，只使用前 7 张']);
    const [submitted] = await requests(provider, '/v1/videos');
    expect(submitted.form?.['input_reference[]']).toHaveLength(7);
    await reset(provider);
    expect(await failure(runVideoGeneration(config('openai', 'sora-2'), '雨', [], [{ url: 'https://v/a.mp4' }]))).toBe(
      '当前视频接口不支持参考视频或参考音频，请切换到 Seedance 2.0 / 火山 Agent Plan 模型，或移除参考资产',
    );
    expect(await failure(runVideoGeneration(config('gemini', 'sora-2'), '雨'))).toBe(
      'Gemini 调用格式暂不支持视频生成，请使用 OpenAI 格式渠道',
    );
    expect(await requests(provider)).toEqual([]);
  });

  test('Seedance: content with the legend, local images inline, the result fetched without the key', async () => {
    const local = `${files}/files/sd-${Date.now()}.png?w=16&h=16`;
    const result = await runVideoGeneration(
      config('ark', 'seedance-2', { size: '9:16', vquality: '1080', videoSeconds: '20', videoGenerateAudio: 'false' }),
      ' 城市夜景 ',
      [{ url: local }, { dataUrl: TINY_PNG }, { url: 'https://cdn.example/p.png' }],
    );
    expect('blob' in result && result.blob.type).toBe('video/mp4');
    const [submitted] = await requests(provider, '/api/v3/contents/generations/tasks');
    const sent = body(submitted) as { content: { type: string; text?: string; image_url?: { url: string } }[] };
    expect(sent).toMatchObject({
      model: 'seedance-2',
      ratio: '9:16',
      resolution: '1080p',
      duration: 15,
      generate_audio: false,
      watermark: false,
    });
    expect(sent.content[0]).toEqual({
      type: 'text',
      text: '参考资产编号：图片1、图片2、图片3。请按这些编号理解提示词中的图片、视频和音频引用。\n\n城市夜景',
    });
    expect(sent.content.slice(1).map((c) => c.image_url?.url.slice(0, 22))).toEqual([
      'data:image/png;base64,',
      'data:image/png;base64,',
      'https://cdn.example/p.',
    ]);
    const downloads = (await requests(files)).filter((r) => r.path.startsWith('/files/cgt-'));
    expect(downloads.length).toBeGreaterThan(0);
    expect(downloads.every((r) => header(r, 'authorization') === undefined)).toBe(true);
  });

  test.each([
    [
      'reference videos too long together',
      [
        { type: 'video/mp4', durationMs: 6000 },
        { type: 'video/mp4', durationMs: 6000 },
        { type: 'video/mp4', durationMs: 6000 },
      ],
      [],
      [{ dataUrl: TINY_PNG }],
      'Seedance 参考视频总时长不能超过 15 秒',
    ],
    [
      'audio alone',
      [],
      [{ url: 'https://a/b.mp3', durationMs: 3000 }],
      [],
      'Seedance 参考音频不能单独使用，请同时添加参考图或参考视频',
    ],
    [
      'a local video without stored bytes',
      [{ type: 'video/mp4', url: 'blob:gone' }],
      [],
      [],
      '参考视频必须是公网 URL、资产 ID，或本地已保存的视频',
    ],
  ])('Seedance: %s fails before any request', async (_name, videos, audios, images, message) => {
    expect(await failure(runVideoGeneration(config('ark', 'seedance-2'), '走', images, videos, audios))).toBe(message);
    expect(await requests(provider)).toEqual([]);
  });

  test('Seedance: bytes that are not a video fail with the no-video text', async () => {
    await script(provider, { method: 'POST', path: '/api/v3/contents/generations/tasks', body: '{"id":"cgt-fake"}' });
    await script(provider, {
      method: 'GET',
      path: '/api/v3/contents/generations/tasks/cgt-fake',
      body: JSON.stringify({ status: 'succeeded', content: { video_url: `${files}/files/not-video.png?size=64` } }),
    });
    expect(await failure(runVideoGeneration(config('ark', 'seedance-2'), '走'))).toBe('视频接口没有返回可播放的视频');
  });

  test.each([
    ['a failed task', { status: 'failed', error: { message: '视频审核未通过' } }, '视频审核未通过'],
    ['an expired task', { status: 'expired' }, 'Seedance 视频生成超时'],
    ['a success without an address', { status: 'succeeded' }, 'Seedance 任务成功但没有返回视频 URL'],
  ])('Seedance: %s', async (_name, state, message) => {
    await script(provider, { method: 'POST', path: '/api/v3/contents/generations/tasks', body: '{"id":"cgt-s"}' });
    await script(provider, {
      method: 'GET',
      path: '/api/v3/contents/generations/tasks/cgt-s',
      body: JSON.stringify(state),
    });
    expect(await failure(runVideoGeneration(config('ark', 'seedance-2'), '走'))).toBe(message);
  });

  test('polling gives up after its limit', async () => {
    VIDEO_POLLING.runMaxPolls = 3;
    await script(provider, { method: 'POST', path: '/api/v3/contents/generations/tasks', body: '{"id":"cgt-slow"}' });
    await script(provider, {
      method: 'GET',
      path: '/api/v3/contents/generations/tasks/cgt-slow',
      body: '{"status":"running"}',
      times: 5,
    });
    expect(await failure(runVideoGeneration(config('ark', 'seedance-2'), '走'))).toBe(
      'Seedance 视频生成超时，请稍后重试',
    );
    expect(await requests(provider, '/api/v3/contents/generations/tasks/cgt-slow')).toHaveLength(3);
  });

  test('a stop during the wait ends the run with the cancellation', async () => {
    VIDEO_POLLING.seedanceIntervalMs = 60_000;
    const stop = new AbortController();
    const run = runVideoGeneration(config('ark', 'seedance-2'), '走', [], [], [], { signal: stop.signal });
    while (!(await requests(provider)).some((r) => r.method === 'GET')) await new Promise((r) => setTimeout(r, 10));
    stop.abort();
    await expect(run).rejects.toMatchObject({ name: 'AbortError', message: '请求已取消' });
  });
});

describe('speech', () => {
  test('the body follows the normalised settings; the answer is typed by the format', async () => {
    const audio = await synthesizeSpeech(
      config('openai', 'gpt-4o-mini-tts', {
        audioFormat: 'wav',
        audioSpeed: '5',
        audioVoice: 'two words',
        audioInstructions: '  ',
      }),
      '你好',
    );
    expect(audio.type).toBe('audio/wav');
    const [call] = await requests(provider, '/v1/audio/speech');
    expect(header(call, 'authorization')).toBe(`Bearer ${KEY}`);
    expect(body(call)).toEqual({
      model: 'gpt-4o-mini-tts',
      input: '你好',
      voice: 'alloy',
      response_format: 'wav',
      speed: 4,
    });
    stubMediaElements();
    const stored = await storeAudioResult(audio, { projectId: null }, 'wav', '你好,欢迎光临本店');
    expect([stored.storageKey.startsWith('file:'), stored.mimeType]).toEqual([true, 'audio/wav']);
    // named from the spoken text, as generated pictures and videos are
    const files = (await api.listFiles()) as { id: string; name: string }[];
    expect(files.find((f) => `file:${f.id}` === stored.storageKey)?.name).toBe('你好,欢迎光临本店.wav');
    const plain = await storeAudioResult(
      new Blob(['RIFF2'], { type: 'audio/wav' }),
      { projectId: null },
      'wav',
      'hello',
    );
    const again = (await api.listFiles()) as { id: string; name: string }[];
    expect(again.find((f) => `file:${f.id}` === plain.storageKey)?.name).toBe('生成音频.wav');
  });

  test('a model with voices of its own gets one of them for a standard voice', async () => {
    const cosy: ModelRecord = {
      name: 'cosyvoice-v3.5-plus',
      capability: 'audio',
      limits: { voices: [{ id: 'longanyang', label: '龙安洋' }] },
    };
    const cfg = config('openai', 'cosyvoice-v3.5-plus', { audioVoice: 'alloy' });
    cfg.channels = cfg.channels!.map((c) => ({ ...c, models: [...c.models, cosy] }));
    await synthesizeSpeech(cfg, '你好');
    const [call] = await requests(provider, '/v1/audio/speech');
    expect(body(call).voice).toBe('longanyang');
  });

  test.each([
    ['a JSON refusal', config('openai', 'gpt-4o-mini-tts'), '{"code":1002,"msg":"音色不可用"}', '音色不可用'],
    [
      'a Gemini channel',
      config('gemini', 'gpt-4o-mini-tts'),
      '',
      'Gemini 调用格式暂不支持音频生成，请使用 OpenAI 格式渠道',
    ],
    ['no key', config('openai', 'gpt-4o-mini-tts', {}, ''), '', '请先配置 API Key'],
  ])('%s', async (_name, cfg, answer, message) => {
    if (answer) await script(provider, { method: 'POST', path: '/v1/audio/speech', body: answer });
    expect(await failure(synthesizeSpeech(cfg, '你好'))).toBe(message);
  });
});

describe('browser access', () => {
  test.each([
    ['http://127.0.0.1:5173', true],
    ['app://localhost', true],
    ['http://127.0.0.1', false],
    ['https://evil.example', false],
    ['http://localhost.evil.example:80', false],
  ])('a preflight from %s is allowed: %s', async (origin, allowed) => {
    for (const [base, path] of [
      [provider, '/v1/responses'],
      [files, '/files/x.png'],
    ]) {
      const res = await fetch(base + path, {
        method: 'OPTIONS',
        headers: {
          Origin: origin,
          'Access-Control-Request-Method': 'POST',
          'Access-Control-Request-Headers': 'authorization,content-type,x-goog-api-key',
        },
      });
      expect(res.status).toBe(204);
      expect(res.headers.get('access-control-allow-origin')).toBe(allowed ? origin : null);
      expect(res.headers.get('access-control-allow-headers')).toBe(
        allowed ? 'authorization,content-type,x-goog-api-key' : null,
      );
    }
  });
});

describe('where the key goes', () => {
  test('only to the channel’s own origin, never to the file host', async () => {
    await requestGeneration(config('openai', 'gpt-image-2'), '猫');
    await requestGeneration(config('gemini', 'gemini-3-pro-image'), '猫');
    const seen = await requests(provider);
    expect(seen.length).toBe(2);
    expect(
      seen.every((r) => header(r, 'authorization') === `Bearer ${KEY}` || header(r, 'x-goog-api-key') === KEY),
    ).toBe(true);
    const fileHost = await requests(files);
    expect(fileHost.filter((r) => JSON.stringify(r.headers).includes(KEY))).toEqual([]);
    expect(seen.every((r) => !JSON.stringify(r.headers).includes(String(getToken())))).toBe(true);
  });
});
