// Generation parameters: the per-node patch and configuration view, the options a model's
// limits allow, the corrections that keep stored settings allowed, and the summaries.
import { describe, expect, test } from 'vitest';
import {
  audioMimeType,
  normalizeAudioFormat,
  normalizeSpeed,
  normalizeVoice,
  voiceSent,
} from '../src/generation/audio_options';
import {
  customSize,
  fitToRange,
  imageCorrections,
  imageSummary,
  raisedImageSize,
  mostImages,
  pixelRange,
  pixelRangeNote,
  qualityOptions,
  sizePresets,
} from '../src/generation/settings/image_rules';
import {
  arkDurations,
  arkRatios,
  arkResolutions,
  ratioOptions,
  readResolution,
  shownRatio,
  sizeForRatio,
  videoCorrections,
  videoSummary,
} from '../src/generation/settings/video_rules';
import { audioSummary, textSummary, voiceOptions } from '../src/generation/settings/audio_text_rules';
import { toConfigView, toParamPatch } from '../src/generation/settings/param_rules';
import { popoverBox } from '../src/generation/settings/popover_box';
import {
  durationOptions,
  seedanceDuration,
  seedancePixelSize,
  seedanceRatio,
  seedanceResolution,
} from '../src/generation/video_options';
import type { SettingsConfig } from '../src/generation/settings/settings_types';
import { configWith } from './settings_fixture';

describe('per-node parameters', () => {
  test.each([
    ['image', 'seed', '', { seed: undefined }],
    ['image', 'seed', '3000000000', { seed: 2147483647 }],
    ['image', 'seed', '12.7', { seed: 12 }],
    ['image', 'seed', '-5', { seed: 0 }],
    ['video', 'seed', 'abc', { seed: 0 }],
    ['image', 'seedLocked', 'true', { seedLocked: true }],
    ['audio', 'seedLocked', 'yes', { seedLocked: false }],
    ['video', 'negativePrompt', '水印', { negativePrompt: '水印' }],
    ['video', 'videoSeconds', '8', { seconds: '8' }],
    ['video', 'videoScene', 'i2v', { vscene: 'i2v' }],
    ['video', 'vquality', '480', { vquality: '480' }],
    ['video', 'videoGenerateAudio', 'false', { generateAudio: 'false' }],
    ['video', 'videoWatermark', 'true', { watermark: 'true' }],
    ['video', 'size', '720x1280', { size: '720x1280' }],
    ['audio', 'audioVoice', 'nova', { audioVoice: 'nova' }],
    ['audio', 'audioSpeed', '1.5', { audioSpeed: '1.5' }],
    ['audio', 'somethingElse', '温柔', { audioInstructions: '温柔' }],
    ['text', 'anything', 'high', { reasoningEffort: 'high' }],
    ['image', 'count', '3', { count: 3 }],
    ['image', 'count', 'x', { count: 1 }],
    ['image', 'count', '', { count: 1 }],
    ['image', 'quality', 'high', { quality: 'high' }],
    ['image', 'background', '', { background: '' }],
    ['image', 'model', 'c::m', { model: 'c::m' }],
    ['image', 'other', 'v', { other: 'v' }],
  ] as const)('%s %s %j', (mode, field, value, want) => {
    expect(toParamPatch(mode, field, value)).toStrictEqual(want);
  });

  test('the configuration view lays the defined parameters over the configuration', () => {
    const base = configWith('video', undefined, {
      videoSeconds: '6',
      count: '1',
      model: 'c::m',
      background: 'transparent',
    });
    const view = toConfigView(base, {
      model: '',
      seconds: '8',
      vscene: 'i2v',
      generateAudio: 'false',
      watermark: 'true',
      count: 4,
      seed: 0,
      seedLocked: false,
      negativePrompt: '',
      background: '',
      quality: undefined,
    });
    expect(view).toMatchObject({
      model: 'c::m',
      videoSeconds: '8',
      videoScene: 'i2v',
      videoGenerateAudio: 'false',
      videoWatermark: 'true',
      count: '4',
      canvasImageCountV2: '4',
      seed: 0,
      seedLocked: false,
      negativePrompt: '',
      background: '',
      quality: 'auto',
    });
    expect(toConfigView(base, { model: 'c::other' }).model).toBe('c::other');
    expect(base.videoSeconds).toBe('6');
  });
});

describe('image options', () => {
  const values = (list: { value: string }[]) => list.map((o) => o.value);
  test.each([
    ['no limits', undefined, 13, ['auto', 'high', 'medium', 'low']],
    ['1k', { max_res: '1k' }, 8, ['auto', 'low']],
    ['2k', { max_res: '2k' }, 11, ['auto', 'medium', 'low']],
    ['unknown tier', { max_res: '8k' }, 13, ['auto', 'high', 'medium', 'low']],
  ])('%s', (_n, limits, presets, qualities) => {
    expect(sizePresets(limits)).toHaveLength(presets);
    expect(values(qualityOptions(limits))).toEqual(qualities);
  });

  test('a 1k model offers the seven ratios and auto', () => {
    expect(values(sizePresets({ max_res: '1k' }))).toEqual(['1:1', '3:2', '2:3', '4:3', '3:4', '16:9', '9:16', 'auto']);
  });

  test('listed ratios limit the presets of every tier; auto entries are ignored', () => {
    expect(values(sizePresets({ aspect_ratios: ['1:1', '16:9', 'auto'] }))).toEqual([
      '1:1',
      '16:9',
      '1:1-2k',
      '16:9-2k',
      '16:9-4k',
      'auto',
    ]);
  });

  test('the pixel range is kept within the general limits, and named', () => {
    expect(pixelRange({ px_range: [100, 1e10] })).toEqual([655360, 8294400]);
    expect(pixelRange({ px_range: [1] })).toBeUndefined();
    expect(pixelRangeNote([1000000, 2000000])).toBe('该模型的总像素范围约为 1000×1000 到 1414×1414,超出会自动调整');
  });

  test.each([
    ['above: scaled down to multiples of 16', [4000, 4000], [1000000, 2000000], [1408, 1408]],
    ['below: scaled up to multiples of 16', [512, 512], [655360, 8294400], [816, 816]],
    ['inside: kept', [1000, 1000], [655360, 8294400], [1000, 1000]],
    ['never under 16', [8000, 2], [1000, 2000], [2816, 16]],
  ])('fitting %s', (_n, [w, h], range, want) => {
    expect(fitToRange(w, h, range as [number, number])).toEqual(want);
  });

  test.each([
    ['a typed width, fitted into the range', '1024x4000', 'width', '4000', true, [1000000, 2000000], '1408x1408'],
    ['aligned up to 16', '1024x1024', 'width', '1000', true, undefined, '1008x1024'],
    ['kept without alignment', '1024x1024', 'height', '1000', false, undefined, '1024x1000'],
    ['not a whole number keeps the current side', '1280x720', 'width', '12.5', true, undefined, '1280x720'],
    ['a preset starts from its pixels', '16:9', 'height', '', true, undefined, '1824x1024'],
    ['nothing known starts from 1024', 'auto', 'width', '0', true, undefined, '1024x1024'],
  ] as const)('custom size: %s', (_n, size, side, typed, align, range, want) => {
    expect(customSize(size, side, typed, align, range as [number, number] | undefined)).toBe(want);
  });

  test('most images: the model cap within the panel maximum', () => {
    expect([mostImages({ max_n: 4 }), mostImages({ max_n: 40 }), mostImages(undefined, 8)]).toEqual([4, 15, 8]);
  });
});

describe('image corrections', () => {
  test.each([
    ['a model without transparency clears it', {}, { background: 'transparent' }, [['background', '']]],
    ['a count above the most is lowered', { max_n: 4, transparent: true }, { count: '8' }, [['count', '4']]],
    ['a count within stays', { max_n: 4, transparent: true }, { count: '3' }, []],
    ['a preset of a higher tier becomes auto', { max_res: '2k' }, { size: '3840x2160' }, [['size', 'auto']]],
    ['an unlisted ratio becomes auto', { aspect_ratios: ['1:1'] }, { size: '16:9' }, [['size', 'auto']]],
    ['a quality not offered becomes auto', { max_res: '1k' }, { quality: 'high' }, [['quality', 'auto']]],
    [
      'a custom size outside the range is fitted',
      { px_range: [1000000, 2000000] },
      { size: '4000x4000' },
      [['size', '1408x1408']],
    ],
    ['allowed settings stay', { transparent: true }, { background: 'transparent', size: '16:9', quality: 'high' }, []],
    ['no limits, no corrections', undefined, { background: 'transparent', count: '99', quality: 'weird' }, []],
  ])('%s', (_n, limits, over, want) => {
    const cfg = configWith('image', limits, over);
    expect(imageCorrections(cfg, limits)).toEqual(want);
    // corrected settings need nothing more
    const fixed = { ...cfg, ...Object.fromEntries(want) } as SettingsConfig;
    expect(imageCorrections(fixed, limits)).toEqual([]);
  });

  test.each([
    [{}, '自动 · 1:1 · 1 张'],
    [{ quality: 'high', size: '2048x2048', count: '4' }, '高 · 1:1(2k) · 4 张'],
    [{ size: '1280x720', count: '40' }, '自动 · 1280x720 · 15 张'],
    [{ quality: 'hd', size: 'auto', count: '-2.6' }, 'hd · 自动 · 2 张'],
  ])('summary of %j', (over, want) => {
    expect(imageSummary(configWith('image', undefined, over))).toBe(want);
  });

  // a model that needs at least 1920 × 1920 pixels: the size shown is the size sent
  test.each([
    ['1024x1024 is raised', { size: '1024x1024' }, '1920x1920', '自动 · 1920x1920 · 1 张'],
    ['auto asks for the least square', { size: 'auto' }, '1920x1920', '自动 · 1920x1920 · 1 张'],
    ['a size large enough goes as chosen', { size: '2048x2048' }, undefined, '自动 · 1:1(2k) · 1 张'],
    ['an unreadable size is left to the run', { size: '12x' }, undefined, '自动 · 12x · 1 张'],
  ])('least pixels: %s', (_name, over, raised, summary) => {
    const cfg = configWith('image', { min_px: 3686400 }, over);
    expect(raisedImageSize(cfg, { min_px: 3686400 })).toBe(raised);
    expect(imageSummary(cfg)).toBe(summary);
  });
});

describe('video options', () => {
  test.each([
    ['9:16', '720', '720x1280'],
    ['9:16', '480', '480x854'],
    ['16:9', '1080', '1920x1080'],
    ['1:1', '2k', '1440x1440'],
    ['21:9', '4k', '5040x2160'],
    ['16:9', 'x', '1280x720'],
    ['odd', '720', '720x720'],
    ['auto', '720', 'auto'],
    ['adaptive', '480', 'adaptive'],
  ])('ratio %s at %s is stored as %s', (ratio, resolution, want) => {
    expect(sizeForRatio(ratio, resolution)).toBe(want);
  });

  test.each([
    ['480p', '480'],
    ['low', '480'],
    ['720p', '720'],
    ['auto', '720'],
    ['high', '720'],
    ['medium', '720'],
    ['1080p', '1080'],
    ['2k', '2k'],
    ['', '720'],
  ])('stored resolution %j reads as %s', (stored, want) => {
    expect(readResolution(stored)).toBe(want);
  });

  test.each([
    ['720x1280', '9:16'],
    ['1470x630', '21:9'],
    ['1536x1024', '3:2'],
    ['1000x300', '1000x300'],
    ['16:9', '16:9'],
  ])('stored size %s shows as %s', (size, want) => {
    expect(shownRatio(size)).toBe(want);
  });

  test('ratios: the defaults, or the listed ones with adaptive, auto always last', () => {
    expect(ratioOptions(undefined).map((o) => o.label)).toEqual([
      '16:9 横屏',
      '9:16 竖屏',
      '1:1 方形',
      '横屏 4:3',
      '竖屏 3:4',
      '自动',
    ]);
    expect(ratioOptions({ aspect_ratios: ['21:9', 'adaptive', 'auto', '5:4'] })).toEqual([
      { value: '21:9', label: '宽银幕 21:9' },
      { value: '5:4', label: '5:4' },
      { value: 'adaptive', label: '自适应', hint: '跟随参考图' },
      { value: 'auto', label: '自动', hint: '不指定' },
    ]);
  });

  test.each([
    ['standard', undefined, 'veo-3', [1, 4, 5, 6, 7, 8, 9, 10, 12, 16, 20]],
    ['comfyh3', undefined, 'my-ComfyH3', [1, 2, 3, 4, 5, 8, 10, 12, 15, 20]],
    ['within a range', { min_seconds: 5, max_seconds: 11 }, 'veo', [5, 6, 7, 8, 9, 10, 11]],
    ['a list, sorted and distinct', { durations: [10, 5, 5, 0] }, 'veo', [5, 10]],
  ])('seconds: %s', (_n, limits, model, want) => {
    expect(durationOptions(limits, model)).toEqual(want);
  });
});

describe('video corrections', () => {
  test.each([
    [
      'a resolution not offered becomes the first offered, and the ratio follows it',
      { resolutions: ['480p', '1080p'] },
      { vquality: '720', size: '720x1280' },
      [
        ['vquality', '480'],
        ['size', '480x854'],
      ],
    ],
    ['listed seconds: the first entry', { durations: [5, 10] }, { videoSeconds: '6' }, [['videoSeconds', '5']]],
    ['seconds above the range', { min_seconds: 2, max_seconds: 8 }, { videoSeconds: '12' }, [['videoSeconds', '8']]],
    ['seconds that are no number', { min_seconds: 2 }, { videoSeconds: 'x' }, [['videoSeconds', '2']]],
    ['an unlisted ratio becomes auto', { aspect_ratios: ['16:9'] }, { size: '9:16' }, [['size', 'auto']]],
    ['a listed ratio as pixels stays', { aspect_ratios: ['16:9'] }, { size: '1280x720' }, []],
    ['a use not offered becomes auto', { scenes: ['i2v'] }, { videoScene: 'flf2v' }, [['videoScene', 'auto']]],
    ['an offered use stays', { scenes: ['i2v'] }, { videoScene: 'i2v' }, []],
    ['no limits, no corrections', undefined, { videoScene: 'flf2v', videoSeconds: '99' }, []],
  ])('%s', (_n, limits, over, want) => {
    const cfg = configWith('video', limits, { videoScene: 'auto', size: '16:9', ...over });
    expect(videoCorrections(cfg, limits)).toEqual(want);
    const fixed = { ...cfg, ...Object.fromEntries(want) } as SettingsConfig;
    expect(videoCorrections(fixed, limits)).toEqual([]);
  });

  test.each([
    [{}, '720p · 方形 · 6s'],
    [{ vquality: 'low', size: 'auto', videoSeconds: '-1' }, '480p · 自适应 · 智能'],
    [{ vquality: '1080', size: '1280x720', videoSeconds: '' }, '1080p · 横屏 · 6s'],
    [{ vquality: '2k', size: '2:3', videoSeconds: '8' }, '2K · 竖屏 · 8s'],
    [{ size: '5:4' }, '720p · 横屏 · 6s'],
    [{ size: '1024x1792' }, '720p · 长图 · 6s'],
    [{ size: '1000x300' }, '720p · 1000x300 · 6s'],
    [{ size: '4:3' }, '720p · 标准横屏 · 6s'],
  ])('summary of %j', (over, want) => {
    expect(videoSummary(configWith('video', undefined, { size: '1:1', ...over }))).toBe(want);
  });
});

describe('ark video', () => {
  test.each([
    ['3', 4],
    ['-1', -1],
    ['x', 5],
    ['0', 5],
    ['20', 15],
    ['8.9', 8],
  ])('duration %j reads as %d', (stored, want) => {
    expect(seedanceDuration(stored)).toBe(want);
  });

  test.each([
    ['low', '480p'],
    ['high', '720p'],
    ['1080', '1080p'],
    ['1080p', '1080p'],
    ['2k', '720p'],
    ['', '720p'],
  ])('resolution %j reads as %s', (stored, want) => {
    expect(seedanceResolution(stored)).toBe(want);
  });

  test('ratios and their pixel sizes', () => {
    expect([seedanceRatio(''), seedanceRatio('auto'), seedanceRatio('1920x1080'), seedanceRatio('21:9')]).toEqual([
      'adaptive',
      'adaptive',
      '16:9',
      '21:9',
    ]);
    expect([seedancePixelSize('480', '9:16'), seedancePixelSize('720', 'adaptive')]).toEqual(['496x864', '自动匹配']);
  });

  test('options within the model limits', () => {
    expect(arkDurations({ min_seconds: 5, max_seconds: 10 }).map((d) => d.value)).toEqual([5, 6, 8, 10]);
    expect(arkDurations(undefined)[0]).toEqual({ value: -1, label: '智能' });
    expect(arkResolutions({ resolutions: ['720p', '4k'] })).toEqual(['720p']);
    expect(arkResolutions(undefined)).toEqual(['480p', '720p', '1080p']);
    expect(arkRatios({ aspect_ratios: ['16:9'] }).map((r) => r.value)).toEqual(['16:9', 'adaptive']);
  });
});

describe('audio and text', () => {
  test.each([
    ['a b', 'alloy'],
    ['', 'alloy'],
    ['cosy.v-1:x_2', 'cosy.v-1:x_2'],
    [' nova ', 'nova'],
    ['x'.repeat(129), 'alloy'],
  ])('voice %j reads as %s', (v, want) => {
    expect(normalizeVoice(v)).toBe(want);
  });

  test.each([
    ['9', '4'],
    ['5', '4'],
    ['0.1234', '0.25'],
    ['1.236', '1.24'],
    ['x', '1'],
    ['', '1'],
  ])('speed %j reads as %s', (v, want) => {
    expect(normalizeSpeed(v)).toBe(want);
  });

  test('formats', () => {
    expect([
      normalizeAudioFormat('ogg'),
      normalizeAudioFormat('wav'),
      audioMimeType('ogg'),
      audioMimeType('opus'),
    ]).toEqual(['mp3', 'wav', 'audio/mpeg', 'audio/opus']);
  });

  test("an audio model's own voices replace the standard ones", () => {
    const own = configWith('audio', { voices: [{ id: 'v1', label: '晓晓' }, { id: 'v2' }, { label: 'no id' }] });
    expect(voiceOptions(own)).toEqual([
      { value: 'v1', label: '晓晓' },
      { value: 'v2', label: 'v2' },
    ]);
    expect(voiceOptions(configWith('audio', {}))).toHaveLength(13);
    expect(audioSummary({ ...own, audioVoice: 'v1', audioFormat: 'wav', audioSpeed: '1.5' })).toBe('晓晓 · WAV · 1.5x');
    expect(audioSummary(configWith('audio', undefined))).toBe('Alloy · MP3 · 1x');
  });

  const LISTED = [
    { value: 'longanyang', label: '龙安洋' },
    { value: 'longxiaochun', label: '龙小淳' },
  ];
  test.each([
    ['unset', undefined, LISTED, 'longanyang'],
    ['a standard voice of the first group', ' Alloy ', LISTED, 'longanyang'],
    ['a standard voice of the second group', 'onyx', LISTED, 'longxiaochun'],
    ['one of the model', 'longxiaochun', LISTED, 'longxiaochun'],
    ['a cloned voice id', 'cosyvoice-clone-01', LISTED, 'cosyvoice-clone-01'],
    ['an unreadable voice', 'two words', LISTED, 'longanyang'],
    ['a model without voices', 'onyx', [], 'onyx'],
    ['a model without voices, unset', '', [], 'alloy'],
  ])('the voice sent: %s', (_name, stored, listed, want) => {
    expect(voiceSent(stored, listed)).toBe(want);
  });

  test('the summary and the panel show the voice that is sent, not the stored default', () => {
    const cosy = configWith('audio', { voices: [{ id: 'longanyang', label: '龙安洋' }] });
    expect(audioSummary({ ...cosy, audioVoice: 'alloy' })).toBe('龙安洋 · MP3 · 1x');
    expect(audioSummary({ ...cosy, audioVoice: 'my-clone' })).toBe('my-clone · MP3 · 1x');
  });

  test('text summary', () => {
    expect(textSummary(configWith('text', undefined))).toBe('推理 · 自动');
    expect(textSummary(configWith('text', undefined, { reasoningEffort: 'xhigh' }))).toBe('推理 · 极高');
  });
});

describe('popover placement', () => {
  const view = { width: 1280, height: 800 };
  test.each([
    [
      'below, with the space left',
      { left: 100, top: 300, bottom: 330 },
      'bottom',
      { left: 100, top: 338, maxHeight: 438 },
    ],
    [
      'above, with the space left',
      { left: 100, top: 500, bottom: 530 },
      'top',
      { left: 100, bottom: 308, maxHeight: 468 },
    ],
    [
      'kept 12 from the right edge',
      { left: 1200, top: 300, bottom: 330 },
      'bottom',
      { left: 912, top: 338, maxHeight: 438 },
    ],
    [
      'at least 260 high, moved up to stay inside',
      { left: 0, top: 700, bottom: 730 },
      'bottom',
      { left: 12, top: 528, maxHeight: 260 },
    ],
    [
      'at least 260 high above, kept below the top edge',
      { left: 10, top: 100, bottom: 130 },
      'top',
      { left: 12, bottom: 528, maxHeight: 260 },
    ],
  ] as const)('%s', (_n, button, side, want) => {
    expect(popoverBox(button, view, side)).toEqual(want);
  });
});
