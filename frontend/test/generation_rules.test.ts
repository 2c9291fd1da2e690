// The pure rules of the generation roads: sizes, prompts, error texts, stream splitting, video
// and audio option values.
import { describe, expect, test } from 'vitest';
import { ApiError } from '../src/api/client';
import {
  errorMessage,
  errorTextOf,
  HttpError,
  maskKey,
  streamFailureText,
  UserError,
  videoErrorMessage,
} from '../src/generation/providers/errors';
import {
  geminiAspectRatio,
  geminiImageSize,
  imageCount,
  imageSize,
  qualityWord,
  raiseToMinPixels,
  sentImageSize,
} from '../src/generation/providers/image_size';
import { parseImageAnswer, unwrapAnswer, answerVideoUrl } from '../src/generation/providers/image_answer';
import { isSafetyRefusal, sanitizePrompt } from '../src/generation/providers/sanitize';
import { EventSplitter, LineSplitter } from '../src/generation/providers/sse';
import { dataUrlHead, sniffImage, sniffVideo } from '../src/generation/providers/sniff';
import { paddedSize } from '../src/generation/providers/pad';
import {
  clampDuration,
  durationOptions,
  pixelSize,
  qualityEdge,
  resolutionLabel,
  resolutionName,
  resolutionOptions,
  secondsText,
  seedanceDuration,
  seedancePixelSize,
  seedanceRatio,
  seedanceResolution,
  validateSeedanceVideos,
} from '../src/generation/video_options';
import {
  audioMimeType,
  formatLabel,
  normalizeAudioFormat,
  normalizeSpeed,
  normalizeVoice,
  speedLabel,
  voiceLabel,
} from '../src/generation/audio_options';

function thrown(fn: () => unknown): string {
  try {
    fn();
  } catch (err) {
    return (err as Error).message;
  }
  return 'no error';
}

describe('image size', () => {
  test.each([
    ['', 'auto', undefined],
    ['auto', 'high', undefined],
    ['16:9', 'high', '3840x2160'],
    ['16:9', '4K', '3840x2160'],
    ['9:16', '', '1024x1824'],
    ['1:1', 'auto', '1024x1024'],
    ['3:1', 'low', '1760x592'],
    ['2:3', 'medium', '1664x2496'],
    [' 1024X1536 ', '', '1024x1536'],
    ['1536x1024', 'hd', '1536x1024'],
  ])('%s at %s gives %s', (size, quality, want) => {
    expect(imageSize(quality, size)).toBe(want);
  });

  test.each([
    ['4:1', '', '图像宽高比不能超过 3:1，请调整尺寸'],
    ['1000x1000', '', '图像尺寸的宽高必须是 16 的倍数，请调整尺寸'],
    ['1024.5x1024', '', '图像尺寸必须是正整数，例如 1024x1024'],
    ['0x1024', '', '图像尺寸必须是正整数，例如 1024x1024'],
    ['4096x2048', '', '图像尺寸最长边不能超过 3840px，请调整尺寸'],
    ['3072x960', '', '图像宽高比不能超过 3:1，请调整尺寸'],
    ['512x512', '', '图像总像素需在 655360 到 8294400 之间，请调整尺寸'],
    ['1:2:3', '', '图像尺寸格式不支持，请使用 auto、9:16 或 1024x1024'],
    ['-9:16', '', '图像比例必须是正数，例如 9:16'],
    ['wide', '', '图像尺寸格式不支持，请使用 auto、9:16 或 1024x1024'],
    ['1:3', 'high', '图像尺寸最长边不能超过 3840px，请调整尺寸'],
  ])('%s fails with %s', (size, quality, message) => {
    expect(thrown(() => imageSize(quality, size))).toBe(message);
  });

  test.each([
    ['1k', 'low'],
    ['2K', 'medium'],
    ['4k', 'high'],
    [' HD ', 'hd'],
    ['auto', undefined],
    ['ultra', undefined],
  ])('quality %s reads as %s', (q, want) => {
    expect(qualityWord(q)).toBe(want);
  });

  test.each([
    ['4', 4],
    [-3.7, 3],
    ['99', 15],
    ['0', 1],
    ['x', 1],
    [undefined, 1],
  ])('count %s is %s', (c, want) => {
    expect(imageCount(c)).toBe(want);
  });

  test.each([
    ['1024x1024', 3686400, '1920x1920'],
    [undefined, 3686400, '1920x1920'],
    ['2048x2048', 3686400, '2048x2048'],
    ['1024x576', 3686400, '2560x1440'],
    ['1024x1024', 0, '1024x1024'],
    ['1024x1024', undefined, '1024x1024'],
  ])('%s raised to %s pixels is %s', (size, minPx, want) => {
    expect(raiseToMinPixels(size, minPx)).toBe(want);
  });

  // what a run sends: the chosen size raised, none for "auto", a refused size thrown
  test.each([
    ['1:1', 'auto', 3686400, { asked: '1024x1024', sent: '1920x1920' }],
    ['1:1', 'auto', undefined, { asked: '1024x1024', sent: '1024x1024' }],
    ['auto', 'high', 3686400, { asked: undefined, sent: '1920x1920' }],
  ])('%s at %s for a model of %s pixels sends %j', (size, quality, minPx, want) => {
    expect(sentImageSize(quality, size, minPx)).toEqual(want);
  });

  test('a refused size is thrown, not sent', () => {
    expect(thrown(() => sentImageSize('', '4:1', 3686400))).toBe('图像宽高比不能超过 3:1，请调整尺寸');
  });

  test.each([
    ['1920x1080', '16:9'],
    ['1024x1024', '1:1'],
    ['9:16', '9:16'],
    ['1000x1250', '4:5'],
    ['auto', undefined],
  ])('Gemini ratio of %s is %s', (size, want) => {
    expect(geminiAspectRatio(size)).toBe(want);
  });

  test.each([
    ['gemini-3-pro-image', 'low', '', '1K'],
    ['gemini-3-pro-image', 'hd', '', '2K'],
    ['gemini-3.1-flash', '', '2048x2048', '2K'],
    ['gemini-3-pro', '', '640x640', '512'],
    ['gemini-3-pro', '', '9:16', undefined],
    ['gemini-2.5-flash-image', 'high', '', undefined],
  ])('Gemini size of %s at %s %s is %s', (model, quality, size, want) => {
    expect(geminiImageSize(model, quality, size)).toBe(want);
  });
});

describe('content-safety retry', () => {
  test.each([
    ['生成文字「开业大吉」的海报', '生成相关文字的海报'],
    ['按 "Ctrl+Shift+S" 保存', '按 快捷键 保存'],
    ["按下'cmd + k'", '按下快捷键'],
    ['拨打13912345678咨询', '拨打手机号示例咨询'],
    ['证件 110101199003071234 和 139123456789', '证件 证件号示例 和 139123456789'],
    ['编号 1391234567890123', '编号 证件号示例'],
    ['标语「买一送一」', '标语"买一送一"'],
    ['价格 "99元"', '价格 示例内容'],
    ["邮箱 'a@b'", '邮箱 示例内容'],
    ['一只猫', '一只猫'],
  ])('%s becomes %s', (prompt, want) => {
    expect(sanitizePrompt(prompt)).toBe(want);
  });

  test.each([
    ['内容安全审核未通过', true],
    ['Your request was blocked', true],
    ['content_safety check', true],
    ['Content-safe filter', true],
    ['触发敏感词', true],
    ['moderation failed', true],
    ['鉴权失败', false],
  ])('%s is a refusal: %s', (message, want) => {
    expect(isSafetyRefusal(message)).toBe(want);
  });
});

describe('error texts', () => {
  const html = '<html><body><h1>502 Bad Gateway</h1></body></html>';
  test.each([
    ['401 with an HTML body', new HttpError(401, html), `服务返回了 HTML 错误页面（${html}...）`],
    ['401 without body', new HttpError(401, null), '鉴权失败，请检查 API Key、套餐权限或模型权限'],
    ['403 with an empty object', new HttpError(403, {}), '鉴权失败，请检查 API Key、套餐权限或模型权限'],
    ['429', new HttpError(429, ''), '请求被限流或额度不足，请稍后重试'],
    ['404', new HttpError(404, null), '接口地址不存在（404），请检查 Base URL 和模型选择'],
    ['502', new HttpError(502, null), '网关错误（502），接口服务暂时不可用，请稍后重试'],
    ['503', new HttpError(503, null), '服务繁忙（503），请稍后重试'],
    ['418', new HttpError(418, null), '请求失败（HTTP 418），请检查 Base URL 和 API Key 是否正确'],
    ['error.message', new HttpError(400, { error: { message: '模型不存在' } }), '模型不存在'],
    ['msg before message', new HttpError(400, { msg: '余额不足', message: 'x' }), '余额不足'],
    ['error text', new HttpError(400, { error: '参数错误' }), '参数错误'],
    ['detail list', new HttpError(422, { detail: [{ msg: 'field required' }] }), 'field required'],
    ['JSON text body', new HttpError(400, '{"error":{"message":"坏请求"}}'), '坏请求'],
    ['loomhall refusal', new ApiError(400, '缺少 model', undefined, undefined, { error: '缺少 model' }), '缺少 model'],
    ['abort', Object.assign(new Error('The operation was aborted'), { name: 'AbortError' }), '请求已取消'],
    ['plain error with JSON', new Error('{"message":"超时"}'), '超时'],
    ['plain error', new Error('Failed to fetch'), 'Failed to fetch'],
    ['final message', new UserError('图像宽高比不能超过 3:1，请调整尺寸'), '图像宽高比不能超过 3:1，请调整尺寸'],
  ])('%s', (_name, err, want) => {
    expect(errorMessage(err)).toBe(want);
  });

  test('an HTML page is cut to its first 80 characters', () => {
    const page = `<!doctype html><title>x</title>${'长'.repeat(100)}`;
    expect(errorTextOf(page)).toBe(`服务返回了 HTML 错误页面（${Array.from(page).slice(0, 80).join('')}...）`);
  });

  test.each([
    [new HttpError(401, null), '视频任务创建失败', '鉴权失败，请检查 API Key、套餐权限或模型权限'],
    [new HttpError(500, null), '视频任务创建失败', '视频任务创建失败（500）'],
    [new HttpError(500, { error: { message: '模型繁忙' } }), 'x', '模型繁忙'],
    [new Error('socket hang up'), '视频任务查询失败', 'socket hang up'],
  ])('video error %#', (err, fallback, want) => {
    expect(videoErrorMessage(err, fallback)).toBe(want);
  });

  test.each([
    [401, '', '鉴权失败，请检查 API Key、套餐权限或模型权限'],
    [400, '{"response":{"error":{"message":"模型拒绝"}}}', '模型拒绝'],
    [400, '{"foo":1}', '请求失败（HTTP 400），请检查 Base URL 和 API Key 是否正确'],
    [500, 'x'.repeat(400), 'x'.repeat(300)],
  ])('a streamed %s with %s', (status, body, want) => {
    expect(streamFailureText(status, body)).toBe(want);
  });

  test('keys never show in messages', () => {
    expect(maskKey('Incorrect API key provided: sk-abc123. key sk-abc123', 'sk-abc123')).toBe(
      'Incorrect API key provided: ***. key ***',
    );
    expect(maskKey('a b c', 'a')).toBe('a b c');
  });
});

describe('image answers', () => {
  test.each([
    [
      { data: [{ b64_json: 'AAAA' }, { url: 'https://x/y.png' }, {}] },
      ['data:image/png;base64,AAAA', 'https://x/y.png'],
    ],
    [{ images: ['https://x/a.png'] }, ['https://x/a.png']],
    [{ results: [{ url: 'https://x/r.png' }] }, ['https://x/r.png']],
  ])('%j', (body, want) => {
    expect(parseImageAnswer(body)).toEqual(want);
  });

  test.each([
    [{ code: 1001, msg: '余额不足' }, '余额不足'],
    [{ code: 7 }, '请求失败'],
    [{ created: 1, data: [] }, '接口返回了未知格式的数据（字段：created、data），请检查模型或接口兼容性'],
    [{ code: 0, msg: 'ok' }, '接口没有返回图片，请检查提示词是否触发安全审核或模型是否支持该操作'],
    ['', '接口没有返回图片，请检查提示词是否触发安全审核或模型是否支持该操作'],
  ])('%j fails with %s', (body, message) => {
    expect(thrown(() => parseImageAnswer(body))).toBe(message);
  });

  test.each([
    [{ video_url: 'ftp://x', url: 'https://v/a.mp4' }, 'https://v/a.mp4'],
    [{ content: { video_url: 'https://v/b' } }, 'https://v/b'],
    [{ result_url: '/local/c.mp4?x=1' }, '/local/c.mp4?x=1'],
    [{ url: 'file.mp4.txt' }, undefined],
  ])('video address of %j', (body, want) => {
    expect(answerVideoUrl(body)).toBe(want);
  });

  test.each([
    [{ code: 0, data: { id: 't1' } }, { id: 't1' }],
    [{ id: 't2' }, { id: 't2' }],
  ])('unwraps %j', (body, want) => {
    expect(unwrapAnswer(body, '没有任务')).toEqual(want);
  });

  test.each([
    [null, '没有任务'],
    [{ code: '0' }, '没有任务'],
    [{ code: 'E1', msg: '排队已满' }, '排队已满'],
  ])('unwrap of %j fails with %s', (body, message) => {
    expect(thrown(() => unwrapAnswer(body, '没有任务'))).toBe(message);
  });
});

describe('stream splitting', () => {
  test('lines split across chunks keep their partial tail', () => {
    const s = new LineSplitter();
    expect(s.push('data: {"a"')).toEqual([]);
    expect(s.push(':1}\ndata: [DO')).toEqual(['data: {"a":1}']);
    expect(s.push('NE]\n\ndata: x')).toEqual(['data: [DONE]', '']);
    expect(s.flush()).toEqual(['data: x']);
  });

  test('events are cut at blank lines, with CRLF, several data lines and a last partial event', () => {
    const stream = 'event: a\r\ndata: {"x":\r\ndata:1}\r\n\r\n: ping\n\ndata: 二\n\ndata: [DONE]\n\ndata: tail';
    for (const size of [1, 2, 3, 7, stream.length]) {
      const s = new EventSplitter();
      const out: string[] = [];
      for (let i = 0; i < stream.length; i += size) out.push(...s.push(stream.slice(i, i + size)));
      out.push(...s.flush());
      expect(out, `chunks of ${size}`).toEqual(['{"x":\n1}', '', '二', '[DONE]', 'tail']);
    }
  });
});

describe('sniffing', () => {
  const bytes = (...v: (number | string)[]) =>
    Uint8Array.from(v.flatMap((x) => (typeof x === 'string' ? [...x].map((c) => c.charCodeAt(0)) : [x])));
  test.each([
    [bytes(0x89, 'PNG\r\n', 0x1a, '\n'), 'image/png', null],
    [bytes(0xff, 0xd8, 0xff, 0xe0), 'image/jpeg', null],
    [bytes('RIFF', 0, 0, 0, 0, 'WEBP'), 'image/webp', null],
    [bytes(0, 0, 0, 24, 'ftypisom'), null, 'video/mp4'],
    [bytes(0, 0, 0, 24, 'ftypqt  '), null, 'video/quicktime'],
    [bytes(0, 0, 0, 24, 'ftypavif'), 'image/avif', null],
    [bytes(0x1a, 0x45, 0xdf, 0xa3), null, 'video/webm'],
    [bytes('<svg xmlns='), null, null],
    [bytes('<html>'), null, null],
  ])('%#', (b, image, video) => {
    expect(sniffImage(b)).toBe(image);
    expect(sniffVideo(b)).toBe(video);
  });

  test('the head of a base64 data URL', () => {
    expect(sniffImage(dataUrlHead('data:image/png;base64,iVBORw0KGgoAAAANSUhEUg==')!)).toBe('image/png');
    expect(dataUrlHead('data:image/svg+xml,<svg/>')).toBeNull();
  });
});

describe('video values', () => {
  test.each([
    ['8', '8'],
    ['0', '6'],
    ['x', '6'],
    ['25', '20'],
    ['-3', '1'],
    ['7.9', '7'],
  ])('seconds %s are %s', (v, want) => {
    expect(secondsText(v)).toBe(want);
  });

  test.each([
    ['6', { durations: [5, 10] }, 5],
    ['10', { durations: [5, 10] }, 10],
    ['30', { min_seconds: 2, max_seconds: 12 }, 12],
    ['x', { min_seconds: 3 }, 3],
    ['6', undefined, 6],
  ])('%s against %j is %s', (v, limits, want) => {
    expect(clampDuration(v, limits)).toBe(want);
  });

  test.each([
    [{ durations: [10, 5, 5] }, '', [5, 10]],
    [{ min_seconds: 3, max_seconds: 11 }, '', [3, 4, 5, 6, 7, 8, 9, 10, 11]],
    [undefined, 'ComfyH3-video', [1, 2, 3, 4, 5, 8, 10, 12, 15, 20]],
  ])('duration options of %j', (limits, model, want) => {
    expect(durationOptions(limits, model)).toEqual(want);
  });

  test.each([
    ['', undefined],
    ['low', 480],
    ['high', 720],
    ['2k', 1440],
    ['4K', 2160],
    ['1080p', 1080],
    ['540', 540],
    ['hd', undefined],
  ])('edge of %s is %s', (q, want) => {
    expect(qualityEdge(q)).toBe(want);
  });

  test.each([
    ['low', '480p'],
    ['medium', '720p'],
    ['1080P', '1080p'],
    ['', '720p'],
    ['2K', '2k'],
  ])('resolution name of %s is %s', (q, want) => {
    expect(resolutionName(q)).toBe(want);
  });

  test.each([
    ['720', '720p'],
    ['1080P', '1080P'],
    ['2k', '2K'],
  ])('resolution label of %s is %s', (q, want) => {
    expect(resolutionLabel(q)).toBe(want);
  });

  test('resolution options', () => {
    expect(resolutionOptions({ resolutions: ['480p', '1080P'] })).toEqual([
      { value: '480', label: '480p' },
      { value: '1080', label: '1080P' },
    ]);
    expect(resolutionOptions(undefined).map((o) => o.value)).toEqual(['720', '480']);
  });

  test.each([
    ['16:9', '1080', '1920x1080'],
    ['16:9', '720', '1280x720'],
    ['9:16', '480', '480x854'],
    ['', 'x', '1280x720'],
    ['1000x1000', '720', '1000x1000'],
    ['adaptive', '720', undefined],
  ])('pixel size of %s at %s is %s', (size, q, want) => {
    expect(pixelSize(size, q)).toBe(want);
  });

  test.each([
    ['', 'adaptive'],
    ['21:9', '21:9'],
    ['1920x1080', '16:9'],
    ['1000x1000', '1:1'],
    ['2:3', 'adaptive'],
  ])('Seedance ratio of %s is %s', (size, want) => {
    expect(seedanceRatio(size)).toBe(want);
  });

  test.each([
    ['low', '480p'],
    ['1080', '1080p'],
    ['2k', '720p'],
    ['', '720p'],
  ])('Seedance resolution of %s is %s', (q, want) => {
    expect(seedanceResolution(q)).toBe(want);
  });

  test.each([
    ['-1', -1],
    ['0', 5],
    ['2', 4],
    ['20', 15],
    ['8', 8],
  ])('Seedance duration of %s is %s', (v, want) => {
    expect(seedanceDuration(v)).toBe(want);
  });

  test('Seedance pixel sizes', () => {
    expect(seedancePixelSize('1080', '9:16')).toBe('1080x1920');
    expect(seedancePixelSize('low', '21:9')).toBe('992x432');
    expect(seedancePixelSize('720', 'auto')).toBe('自动匹配');
  });

  const clip = { type: 'video/mp4', bytes: 1000, durationMs: 5000, width: 1280, height: 720 };
  test.each([
    [[clip], ''],
    [[{ ...clip, type: 'video/webm' }], '视频1 仅支持 mp4/mov 格式'],
    [[clip, { ...clip, bytes: 201 * 1024 * 1024 }], '视频2 超过 200MB，请压缩后再上传'],
    [[{ ...clip, durationMs: 1500 }], '视频1 时长需要在 2-15 秒之间'],
    [[{ ...clip, width: 200 }], '视频1 宽高需要在 300-6000px 之间'],
    [[{ ...clip, width: 2000, height: 700 }], '视频1 宽高比需要在 0.4-2.5 之间'],
    [[{ ...clip, width: 600, height: 600 }], '视频1 总像素需要在 409600-8295044 之间'],
    [
      [
        { ...clip, durationMs: 6000 },
        { ...clip, durationMs: 6000 },
        { ...clip, durationMs: 6000 },
      ],
      'Seedance 参考视频总时长不能超过 15 秒',
    ],
    [[{ type: 'video/quicktime' }], ''],
  ])('Seedance videos %#', (videos, want) => {
    expect(validateSeedanceVideos(videos)).toBe(want);
  });

  test.each([
    [100, 400, { width: 168, height: 400, x: 34, y: 0 }],
    [1000, 100, { width: 1000, height: 409, x: 0, y: 154 }],
    [1000, 400, { width: 1000, height: 409, x: 0, y: 4 }],
    [420, 1000, null],
    [245, 100, null],
  ])('a %sx%s reference is padded to %j', (w, h, want) => {
    expect(paddedSize(w, h)).toEqual(want);
  });
});

describe('audio options', () => {
  test.each([
    ['5', '4'],
    ['0.1234', '0.25'],
    ['1.256', '1.26'],
    ['fast', '1'],
    ['', '1'],
  ])('speed %s is %s', (v, want) => {
    expect(normalizeSpeed(v)).toBe(want);
  });

  test.each([
    ['nova', 'nova'],
    ['zh-CN.Yunxi:v2', 'zh-CN.Yunxi:v2'],
    ['', 'alloy'],
    ['two words', 'alloy'],
  ])('voice %s is %s', (v, want) => {
    expect(normalizeVoice(v)).toBe(want);
  });

  test('formats and labels', () => {
    expect(normalizeAudioFormat('ogg')).toBe('mp3');
    expect(audioMimeType('ogg')).toBe('audio/mpeg');
    expect(audioMimeType('wav')).toBe('audio/wav');
    expect(formatLabel('flac')).toBe('FLAC');
    expect(voiceLabel('coral')).toBe('Coral');
    expect(voiceLabel('custom-1')).toBe('custom-1');
    expect(speedLabel('9')).toBe('4x');
  });
});
