import { describe, expect, test } from 'vitest';
import {
  callConfig,
  defaultConfig,
  guessCapability,
  isAiConfigReady,
  joinApiUrl,
  loadConfig,
  modelLabel,
  modelsForCapability,
  platformChannel,
  qualifyModelRef,
  replacementModel,
  resolveModelForCapability,
  type AiConfig,
} from '../src/generation/model_config';
import { applyPlatformModels } from '../src/generation/platform_sync';
import { modelIconKey } from '../src/generation/model_icon';
import { emptyText, pickerOptions } from '../src/generation/ModelPicker';

test.each([
  ['gpt-4o-mini-tts', 'audio'],
  ['grok-imagine-video', 'video'],
  ['Seedream-4', 'image'],
  ['qwen3.7-plus', 'text'],
  ['doubao-seedance-pro', 'video'],
  ['dall-e-3', 'image'],
])('guessCapability(%s) = %s', (name, want) => {
  expect(guessCapability(name)).toBe(want);
});

test.each([
  ['https://ark.example.com/api/plan/v3/chat?x=1#f', '/models', 'https://ark.example.com/api/plan/v3/models'],
  ['https://api.example.com/v1/', '/chat', 'https://api.example.com/v1/chat'],
  ['https://api.example.com', '/chat', 'https://api.example.com/v1/chat'],
  ['https://ark.example.com/api/v3', '/images', 'https://ark.example.com/api/v3/images'],
  ['  not a url/ ', '/x', 'not a url/v1/x'],
])('joinApiUrl(%s, %s)', (base, path, want) => {
  expect(joinApiUrl(base, path)).toBe(want);
});

describe('loading', () => {
  test('legacy single-channel fields migrate to one default channel', () => {
    const cfg = loadConfig({
      baseUrl: 'https://legacy.example.com',
      apiKey: 'k1',
      apiFormat: 'weird',
      model: 'gpt-image-2',
      imageModel: 'gpt-image-2',
      videoModel: 'kling-v2',
      textModel: 'deepseek-chat',
      audioModel: 'gpt-4o-mini-tts',
    });
    expect(cfg.channels).toHaveLength(1);
    const ch = cfg.channels[0];
    expect(ch).toMatchObject({
      id: 'default',
      name: '默认渠道',
      baseUrl: 'https://legacy.example.com',
      apiKey: 'k1',
      apiFormat: 'openai',
    });
    expect(ch.models.map((m) => [m.name, m.capability])).toEqual([
      ['gpt-image-2', 'image'],
      ['kling-v2', 'video'],
      ['deepseek-chat', 'text'],
      ['gpt-4o-mini-tts', 'audio'],
    ]);
    expect(cfg.imageModel).toBe('default::gpt-image-2');
    expect(cfg.videoModel).toBe('default::kling-v2');
    expect(cfg.textModel).toBe('default::deepseek-chat');
    expect(cfg.models).toEqual([
      'default::gpt-image-2',
      'default::kling-v2',
      'default::deepseek-chat',
      'default::gpt-4o-mini-tts',
    ]);
    expect(cfg.apiFormat).toBe('openai');
  });

  test('a reference to a missing channel empties; a bare name nobody offers stays', () => {
    const cfg = loadConfig({
      channels: [{ id: 'c1', name: 'A', models: ['m1'] }],
      imageModel: 'gone::m1',
      videoModel: 'nobody-offers-this',
      textModel: 'm1',
      videoSeconds: '',
    });
    expect(cfg.imageModel).toBe('');
    expect(cfg.videoModel).toBe('nobody-offers-this');
    expect(cfg.textModel).toBe('c1::m1');
    expect(cfg.videoSeconds).toBe('6');
    expect(cfg.channelMode).toBe('local');
  });

  test('stored channels get positional ids and names; duplicates of a model drop', () => {
    const cfg = loadConfig({ channels: [{ models: ['a', 'a', ' ', { name: 'b', label: ' L ', mode: ' ' }] }, {}] });
    expect(cfg.channels.map((c) => [c.id, c.name])).toEqual([
      ['default', '默认渠道'],
      ['channel-2', '渠道 2'],
    ]);
    expect(cfg.channels[0].models).toEqual([
      { name: 'a', capability: 'text' },
      { name: 'b', capability: 'text', label: 'L' },
    ]);
  });

  test('unreadable stored state reads as the defaults', () => {
    expect(loadConfig('garbage').channels).toEqual(defaultConfig().channels);
    expect(loadConfig(null).imageModel).toBe('default::gpt-image-2');
  });
});

function twoChannels(): AiConfig {
  return loadConfig({
    channels: [
      {
        id: 'p',
        name: '我的',
        baseUrl: 'https://a',
        apiKey: 'k',
        models: [
          { name: 'img', capability: 'image' },
          { name: 'txt', capability: 'text' },
        ],
      },
      {
        id: 'quillfen-platform',
        name: 'Quillfen 平台',
        baseUrl: 'quillfen://platform',
        models: [{ name: 'vid', label: '视频 X', capability: 'video' }],
      },
    ],
    imageModel: 'p::img',
    textModel: 'p::txt',
    videoModel: 'quillfen-platform::vid',
  });
}

test('labels, readiness, resolution and call configuration', () => {
  const cfg = twoChannels();
  expect(modelLabel(cfg, 'p::img')).toBe('img（我的）');
  expect(modelLabel(cfg, 'quillfen-platform::vid')).toBe('视频 X');
  expect(modelLabel(cfg, 'vid')).toBe('视频 X');
  expect(modelLabel(cfg, 'zz::m')).toBe('m');
  expect(isAiConfigReady(cfg, 'p::img')).toBe(true);
  expect(isAiConfigReady(cfg, 'quillfen-platform::vid')).toBe(true);
  expect(isAiConfigReady({ ...cfg, channels: [{ ...cfg.channels[0], apiKey: ' ' }] }, 'p::img')).toBe(false);
  expect(resolveModelForCapability(cfg, 'p::txt', 'image')).toBe('p::img');
  expect(resolveModelForCapability(cfg, 'p::img', 'image')).toBe('p::img');
  expect(resolveModelForCapability(cfg, undefined, 'audio')).toBe('default::gpt-4o-mini-tts');
  expect(replacementModel(cfg, 'p::txt', 'image')).toBe('p::img');
  expect(replacementModel(cfg, 'p::img', 'image')).toBeUndefined();
  expect(replacementModel(cfg, 'unknown::x', 'image')).toBeUndefined();
  expect(modelsForCapability(cfg, 'video')).toEqual(['quillfen-platform::vid']);
  expect(callConfig(cfg, 'p::img')).toMatchObject({
    model: 'img',
    baseUrl: 'https://a',
    apiKey: 'k',
    channelMode: 'local',
  });
  expect(qualifyModelRef('txt', cfg.channels)).toBe('p::txt');
});

test('platform models: only image and text leave video and audio and drop every other channel', () => {
  const cfg = twoChannels();
  const next = applyPlatformModels(
    { ...cfg, audioModel: 'p::aud' },
    [
      { name: 'pimg', capability: 'image' },
      { name: 'ptxt', capability: 'text' },
    ],
    false,
  );
  expect(next.channels).toEqual([
    platformChannel([
      { name: 'pimg', capability: 'image' },
      { name: 'ptxt', capability: 'text' },
    ]),
  ]);
  expect(next.imageModel).toBe('quillfen-platform::pimg');
  expect(next.model).toBe('quillfen-platform::pimg');
  expect(next.textModel).toBe('quillfen-platform::ptxt');
  expect(next.videoModel).toBe(cfg.videoModel);
  expect(next.audioModel).toBe('p::aud');
});

test('a re-sync keeps a choice the platform still offers', () => {
  const cfg = { ...twoChannels(), imageModel: 'quillfen-platform::second' };
  const models = [
    { name: 'first', capability: 'image' as const },
    { name: 'second', capability: 'image' as const },
  ];
  expect(applyPlatformModels(cfg, models, true).imageModel).toBe('quillfen-platform::second');
  expect(applyPlatformModels(cfg, models, false).imageModel).toBe('quillfen-platform::first');
});

test('model icons: first matching row, mono marks, none for unknown names', () => {
  expect(modelIconKey('gpt-image-2', '')).toEqual({ key: 'openai', mono: true });
  expect(modelIconKey('doubao-seedance', '')).toEqual({ key: 'doubao', mono: false });
  expect(modelIconKey('x', 'Quillfen 视频')).toEqual({ key: 'quillfen', mono: false });
  expect(modelIconKey('o3-mini', '')?.key).toBe('openai');
  expect(modelIconKey('wan2.5', '')?.key).toBe('qwen');
  expect(modelIconKey('mystery', '')).toBeNull();
});

test('picker options and the empty texts', () => {
  const cfg = twoChannels();
  expect(pickerOptions(cfg, 'p::img')).toEqual(['p::img', 'p::txt', 'quillfen-platform::vid']);
  expect(pickerOptions(cfg, '', 'audio')).toEqual([]);
  expect(emptyText(cfg, 'audio')).toBe('请先在渠道里为音频指定模型');
  expect(emptyText(cfg)).toBe('暂无匹配的模型');
  expect(emptyText({ ...cfg, models: [] }, 'image')).toBe('请先到配置里添加渠道和模型');
});
