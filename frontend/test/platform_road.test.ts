// @vitest-environment node
// The platform road through a real loomhall and the stand-in's gateway: what reaches the
// gateway, what comes back, a stop while loomhall still works, the content-safety retry; and
// the platform video road's own rules on a fake clock.
import { afterEach, beforeAll, describe, expect, inject, test, vi } from 'vitest';
import { api } from '../src/api/client';
import { setToken } from '../src/api/session';
import { setBackendBase } from '../src/host/backend_base';
import { defaultConfig, platformChannel, type ModelRecord } from '../src/generation/model_config';
import { PLATFORM_IMAGE_WAIT, type Clock } from '../src/generation/platform_calls';
import {
  requestEdit,
  requestGeneration,
  requestImageQuestion,
  runVideoGeneration,
  storeVideoResult,
  submitVideo,
  synthesizeSpeech,
  type RequestConfig,
} from '../src/generation/providers';
import { cancelledError } from '../src/generation/providers/errors';
import { VIDEO_POLLING, videoClock } from '../src/generation/providers/video_tasks';
import { pngSize, requests, script, stubMediaElements, TINY_PNG } from './service_fixtures';

const { loomhall, home, files, token } = inject('generation');
const GATEWAY = '/api/v1/model-gateway/v1';

function platform(model: ModelRecord, extra: Record<string, unknown> = {}): RequestConfig {
  const ref = `quillfen-platform::${model.name}`;
  return {
    ...defaultConfig(),
    channels: [platformChannel([model])],
    models: [ref],
    model: ref,
    count: '1',
    ...extra,
  };
}

const image = (limits?: Record<string, unknown>): ModelRecord => ({
  name: 'seedream-4.0',
  label: 'Seedream 4.0',
  capability: 'image',
  limits,
});

let n = 0;
const unique = (s: string) => `${s} ${Date.now().toString(36)}-${++n}`;

// The gateway's image calls whose prompt is `prompt`.
async function gatewayImageCalls(prompt: string) {
  const all = await requests(home, `${GATEWAY}/images/generations`);
  return all.map((r) => JSON.parse(r.body) as Record<string, unknown>).filter((b) => b.prompt === prompt);
}

// Records the page's own requests to loomhall, passing them on.
function watchFetch() {
  const real = globalThis.fetch;
  const sent: { method: string; url: string; body: unknown }[] = [];
  vi.spyOn(globalThis, 'fetch').mockImplementation((input, init) => {
    const url = input instanceof Request ? input.url : String(input);
    sent.push({ method: init?.method ?? 'GET', url, body: init?.body });
    return real(input, init);
  });
  return sent;
}

const saved = { image: { ...PLATFORM_IMAGE_WAIT }, video: { ...VIDEO_POLLING } };

beforeAll(async () => {
  setBackendBase(loomhall);
  setToken(token);
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  Object.assign(PLATFORM_IMAGE_WAIT, saved.image);
  Object.assign(VIDEO_POLLING, saved.video);
  videoClock.current = realClockOf();
});

const realClockOf = (() => {
  const real = videoClock.current;
  return () => real;
})();

describe('platform images through loomhall', () => {
  test('a min_px model gets its size raised; the answer is a library file of that size', async () => {
    PLATFORM_IMAGE_WAIT.intervalMs = 100;
    const prompt = unique('一只猫');
    const sent = watchFetch();
    const out = await requestGeneration(platform(image({ min_px: 3686400 }), { size: '1:1' }), prompt);
    expect(out).toHaveLength(1);
    expect(out[0].dataUrl).toMatch(new RegExp(`^${loomhall}/api/files/[^/]+/raw$`));
    const [call] = await gatewayImageCalls(prompt);
    expect(call).toMatchObject({ model: 'seedream-4.0', size: '1920x1920', n: 1 });
    const bytes = new Uint8Array(await (await fetch(out[0].dataUrl)).arrayBuffer());
    expect(pngSize(bytes)).toEqual({ width: 1920, height: 1920 });
    const created = sent.find((s) => s.method === 'POST' && s.url.endsWith('/api/generations'));
    expect(JSON.parse(created!.body as string)).toEqual({
      type: 'image',
      model: 'seedream-4.0',
      prompt,
      params: { n: 1, size: '1920x1920' },
      project_id: '',
    });
  });

  test('an edit sends library references as their file reference and uploads the others', async () => {
    PLATFORM_IMAGE_WAIT.intervalMs = 100;
    const png = Uint8Array.from(atob(TINY_PNG.split(',')[1]), (c) => c.charCodeAt(0));
    const { id } = await api.uploadFile(new File([png], 'ref.png', { type: 'image/png' }));
    const sent = watchFetch();
    const prompt = unique('把图片1变亮');
    const out = await requestEdit(
      platform(image({ no_seed: true }), { seedLocked: true, seed: 7, negativePrompt: ' 模糊 ', systemPrompt: '高清' }),
      prompt,
      [{ storageKey: `file:${id}`, dataUrl: 'blob:ignored' }, { dataUrl: TINY_PNG }],
      null,
    );
    expect(out).toHaveLength(1);
    const uploads = sent.filter((s) => s.method === 'POST' && s.url.endsWith('/api/files'));
    expect(uploads).toHaveLength(1);
    const created = sent.find((s) => s.method === 'POST' && s.url.endsWith('/api/generations'));
    const params = JSON.parse(created!.body as string) as { prompt: string; params: Record<string, unknown> };
    expect(params.prompt).toBe(`高清\n\n${prompt}`);
    expect(params.params).toMatchObject({ negative_prompt: '模糊' });
    expect(params.params.seed).toBeUndefined();
    const refs = params.params.images as string[];
    expect(refs[0]).toBe(`file:${id}`);
    expect(refs[1]).toMatch(/^file:/);
  });

  test('an edit for a project puts its uploaded reference and its generation in that project', async () => {
    PLATFORM_IMAGE_WAIT.intervalMs = 100;
    const project = (await api.createProject({ type: 'single', title: unique('项目') })) as { id: string };
    const sent = watchFetch();
    const prompt = unique('换个背景');
    await requestEdit(platform(image()), prompt, [{ dataUrl: TINY_PNG }], null, { projectId: project.id });
    const upload = sent.find((s) => s.method === 'POST' && s.url.endsWith('/api/files'));
    expect((upload!.body as FormData).get('project_id')).toBe(project.id);
    const created = sent.find((s) => s.method === 'POST' && s.url.endsWith('/api/generations'));
    const body = JSON.parse(created!.body as string) as { project_id: string; params: { images: string[] } };
    expect(body.project_id).toBe(project.id);
    const listed = (await api.listFiles(project.id)) as { id: string }[];
    expect(listed.map((f) => `file:${f.id}`)).toContain(body.params.images[0]);
  });

  test('a stop ends the call while loomhall still waits for the gateway', async () => {
    PLATFORM_IMAGE_WAIT.intervalMs = 50;
    const prompt = unique('慢慢画');
    await script(home, { method: 'POST', path: `${GATEWAY}/images/generations`, delay_ms: 4000 });
    const stop = new AbortController();
    const run = requestGeneration(platform(image()), prompt, { signal: stop.signal });
    while (!(await gatewayImageCalls(prompt)).length) await new Promise((r) => setTimeout(r, 20));
    stop.abort();
    await expect(run).rejects.toMatchObject({ name: 'AbortError', message: '请求已取消' });
    const listed = (await api.listGenerations('image')) as { prompt?: string; status?: string }[];
    expect(listed.find((g) => g.prompt === prompt)?.status, 'the result would only come later').toBe('pending');
  });

  test('a content-safety refusal is retried once with the sanitised prompt', async () => {
    PLATFORM_IMAGE_WAIT.intervalMs = 50;
    const tag = Date.now().toString(36);
    const prompt = `生成文字「开业大吉」的海报 ${tag}`;
    await script(home, {
      method: 'POST',
      path: `${GATEWAY}/images/generations`,
      status: 400,
      body: JSON.stringify({ error: { message: '内容安全审核未通过' } }),
    });
    const out = await requestGeneration(platform(image()), prompt);
    expect(out).toHaveLength(1);
    expect(await gatewayImageCalls(prompt)).toHaveLength(1);
    expect(await gatewayImageCalls(`生成相关文字的海报 ${tag}`)).toHaveLength(1);
  });
});

describe('platform text and speech', () => {
  test('chat streams through loomhall with the system prompt first and local images inline', async () => {
    const texts: string[] = [];
    const model: ModelRecord = { name: 'qwen3.7-plus', capability: 'text' };
    const said = unique('你好');
    const answer = await requestImageQuestion(
      platform(model, { systemPrompt: '简短' }),
      [
        {
          role: 'user',
          content: [
            { type: 'text', text: said },
            { type: 'image_url', image_url: { url: `${files}/files/chat-${said.length}.png?w=4&h=4` } },
          ],
        },
      ],
      (t) => texts.push(t),
    );
    expect(answer).toBe('你好，我是助手。');
    expect(texts).toEqual(['你好', '你好，我是', '你好，我是助手。']);
    const calls = await requests(home, `${GATEWAY}/chat/completions`);
    const mine = calls
      .map((r) => JSON.parse(r.body) as { messages: { role: string; content: unknown }[] })
      .find((b) => JSON.stringify(b).includes(said));
    expect(mine?.messages[0]).toEqual({ role: 'system', content: '简短' });
    const parts = mine?.messages[1].content as { image_url?: { url: string } }[];
    expect(parts[1].image_url?.url).toMatch(/^data:image\/png;base64,/);
  });

  test('speech goes through loomhall with the normalised body', async () => {
    const model: ModelRecord = { name: 'qwen3-tts-flash', capability: 'audio' };
    const text = unique('早上好');
    const audio = await synthesizeSpeech(
      platform(model, { audioVoice: 'nova', audioFormat: 'ogg', audioSpeed: '0.1', audioInstructions: ' 温柔 ' }),
      text,
    );
    expect(audio.type).toBe('audio/mpeg');
    const calls = await requests(home, `${GATEWAY}/audio/speech`);
    const mine = calls.map((r) => JSON.parse(r.body) as Record<string, unknown>).find((b) => b.input === text);
    expect(mine).toMatchObject({ model: 'qwen3-tts-flash', response_format: 'mp3', speed: 0.25, instructions: '温柔' });
  });
});

describe('platform video through loomhall', () => {
  test('a 9:16 video lands as the library file loomhall made, with no second upload', async () => {
    VIDEO_POLLING.platformIntervalMs = 200;
    const task = `vt-road-${Date.now().toString(36)}`;
    await script(home, { method: 'POST', path: `${GATEWAY}/videos`, body: JSON.stringify({ task_id: task }) });
    await script(home, {
      method: 'GET',
      path: `${GATEWAY}/videos/${task}`,
      body: JSON.stringify({
        status: 'success',
        metadata: { url: `${files}/files/${task}.mp4?size=2048&type=video/mp4` },
      }),
    });
    const sent = watchFetch();
    const model: ModelRecord = { name: 'wan2.6-t2v', label: '万相 2.6', capability: 'video' };
    const result = await runVideoGeneration(platform(model, { size: '9:16', vquality: '720' }), unique('海边'));
    const created = sent.find((s) => s.method === 'POST' && s.url.endsWith('/api/generations'));
    expect((JSON.parse(created!.body as string) as { params: unknown }).params).toEqual({
      seconds: '6',
      resolution: '720p',
      aspect_ratio: '9:16',
      size: '720x1280',
    });
    expect('url' in result && result.url).toMatch(new RegExp(`^${loomhall}/api/files/[^/]+/raw$`));
    stubMediaElements();
    const stored = await storeVideoResult(result, { projectId: null });
    expect(stored.storageKey).toBe(`file:${(result as { url: string }).url.split('/').at(-2)}`);
    expect(sent.filter((s) => s.method === 'POST' && s.url.endsWith('/api/files'))).toEqual([]);
  }, 30_000);
});

describe('platform video rules', () => {
  type Listing = unknown[] | Error;

  // loomhall's answers by spies; time by a clock that only moves when the road sleeps.
  function platformVideo(listings: Listing[]) {
    const created: Record<string, unknown>[] = [];
    vi.spyOn(api, 'createGeneration').mockImplementation((body) => {
      created.push(body);
      return Promise.resolve({ id: 'v1' });
    });
    let polls = 0;
    vi.spyOn(api, 'listGenerations').mockImplementation(() => {
      const l = listings[Math.min(polls++, listings.length - 1)];
      return l instanceof Error ? Promise.reject(l) : Promise.resolve(l);
    });
    const clock: Clock = {
      now: () => 0,
      sleep: (_ms, signal) => (signal?.aborted ? Promise.reject(cancelledError()) : Promise.resolve()),
    };
    videoClock.current = clock;
    return { created, polls: () => polls };
  }

  const done = [{ id: 'v1', status: 'success', result: { video_url: 'file:f1' } }];
  const running = [{ id: 'v1', status: 'pending' }];
  const model = (limits: Record<string, unknown>): ModelRecord => ({
    name: 'vid',
    label: '视频模型',
    capability: 'video',
    limits,
  });

  test.each([
    [
      'the nearer listed resolution, with a notice',
      { resolutions: ['480p', '1080p'] },
      { vquality: '720', size: '16:9' },
      { resolution: '480p', aspect_ratio: '16:9', size: '854x480' },
      ['视频模型 不支持 720p 清晰度，已改用 480p'],
    ],
    [
      'a tie goes to the larger edge',
      { resolutions: ['600p', '840p'] },
      { vquality: '720p', size: '1:1' },
      { resolution: '840p', aspect_ratio: '1:1', size: '840x840' },
      ['视频模型 不支持 720p 清晰度，已改用 840p'],
    ],
    [
      'no ratio of the same orientation: the nearest of all',
      { aspect_ratios: ['9:16', '3:4'] },
      { size: '16:9' },
      { resolution: '720p', aspect_ratio: '3:4', size: '720x960' },
      ['视频模型 不支持 16:9 比例，已改用 3:4'],
    ],
    [
      'token resolutions and no sizing',
      { resolution_token: true, sizing: 'none', audio: true, durations: [5, 10] },
      { vquality: '1080', videoSeconds: '7', videoGenerateAudio: 'false' },
      { resolution: '1080P', seconds: '5', audio: false },
      [],
    ],
    [
      'adaptive when the model lists it',
      { aspect_ratios: ['adaptive', '16:9'] },
      { size: 'adaptive' },
      { aspect_ratio: 'adaptive' },
      [],
    ],
    [
      'a pixel size reads as its nearest ratio',
      {},
      { size: '1080x1920', vquality: 'low' },
      { resolution: '480p', size: '480x854', aspect_ratio: '9:16' },
      [],
    ],
    [
      'seed and negative prompt unless refused',
      { no_negative_prompt: true },
      { seedLocked: true, seed: 42, negativePrompt: '噪点', videoScene: 'i2v' },
      { seed: 42, mode: 'i2v' },
      [],
    ],
  ])('%s', async (_name, limits, settings, params, notices) => {
    const seen = platformVideo([running, done]);
    const noticed: string[] = [];
    const result = await runVideoGeneration(platform(model(limits), settings), '走', [], [], [], {
      onNotice: (t) => noticed.push(t),
    });
    expect(seen.created[0].params).toMatchObject(params);
    expect(seen.created[0].params).not.toHaveProperty('negative_prompt');
    expect(noticed).toEqual(notices);
    expect(result.notices ?? []).toEqual(notices);
  });

  test.each<[string, Listing[], number, string]>([
    [
      'completed without an address fails at once',
      [running, [{ id: 'v1', status: 'success', result: {} }]],
      2,
      '视频接口没有返回可播放的视频',
    ],
    ['8 polls without the task', [[]], 8, '找不到这个视频任务(可能已被删除或不属于当前账号)，请重新生成'],
    ['a failed generation', [running, [{ id: 'v1', status: 'failed', error_msg: '算力不足' }]], 2, '算力不足'],
    ['the 49th failed poll in a row', [new TypeError('Failed to fetch')], 49, 'Failed to fetch'],
  ])('%s', async (_name, listings, polls, message) => {
    const seen = platformVideo(listings);
    await expect(runVideoGeneration(platform(model({})), '走')).rejects.toThrow(message);
    expect(seen.polls()).toBe(polls);
  });

  test('48 failed polls are tolerated; misses reset once the task is found', async () => {
    const seen = platformVideo([...Array<Error>(48).fill(new TypeError('offline')), [], [], running, [], [], done]);
    const result = await runVideoGeneration(platform(model({})), '走');
    expect('url' in result && result.url).toBe(`${loomhall}/api/files/f1/raw`);
    expect(seen.polls()).toBe(54);
  });

  test('the poll limit ends the wait', async () => {
    VIDEO_POLLING.platformMaxPolls = 5;
    const seen = platformVideo([running]);
    await expect(submitVideo(platform(model({})), '走')).rejects.toThrow('平台视频生成超时，请稍后重试');
    expect(seen.polls()).toBe(5);
  });

  test('references: video and audio refused before any request; images capped with a notice', async () => {
    const seen = platformVideo([done]);
    await expect(
      submitVideo(platform(model({})), '走', [], [{ url: 'https://v/a.mp4' }], [{ url: 'https://a/b.mp3' }]),
    ).rejects.toThrow('视频模型 不支持参考视频(1 个)和参考音频(1 个)，请断开连接的视频和音频节点后再生成');
    await expect(submitVideo(platform(model({})), '走', [], [], [{ url: 'x' }, { url: 'y' }])).rejects.toThrow(
      '视频模型 不支持参考音频(2 个)，请断开连接的音频节点后再生成',
    );
    expect(seen.created).toEqual([]);
    const uploads = vi.spyOn(api, 'uploadFile').mockResolvedValue({ id: 'up1' });
    const noticed: string[] = [];
    await submitVideo(platform(model({ max_ref: 1 })), '走', [{ dataUrl: TINY_PNG }, { dataUrl: TINY_PNG }], [], [], {
      onNotice: (t) => noticed.push(t),
    });
    expect(noticed).toEqual(['视频模型 最多支持 1 张参考图，已连接 2 张，只使用前 1 张']);
    expect(uploads).toHaveBeenCalledTimes(1);
    expect(seen.created[0].params).toMatchObject({ input_reference: 'file:up1' });
  });
});
