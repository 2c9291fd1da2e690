import { describe, expect, test } from 'vitest';
import { defaultConfig, defaultWebdav, type AiConfig } from '../src/generation/model_config';
import {
  BAD_FILE,
  buildConfigFile,
  MAX_CHANNELS,
  MAX_MODELS,
  TOO_MANY_CHANNELS,
  TOO_MANY_MODELS,
  normalisedImageCount,
  readConfigFile,
  unsealConfig,
  WRONG_PASSPHRASE,
} from '../src/settings/config_file';

const models = (channel: number, count: number) => Array.from({ length: count }, (_, j) => `c${channel}-m${j}`);

// Few iterations keep the test quick; the file records the count it was written with.
const FAST = 100_000;

function withKeys(): { config: AiConfig; webdav: ReturnType<typeof defaultWebdav> } {
  const config = defaultConfig();
  config.channels = [
    { ...config.channels[0], apiKey: 'sk-secret-one', models: [{ name: 'gpt-x', capability: 'image' }] },
  ];
  config.apiKey = 'sk-legacy';
  config.canvasImageCountV2 = '4';
  return { config, webdav: { ...defaultWebdav(), password: 'dav-pass', url: 'https://dav.example' } };
}

describe('image count on leaving the field', () => {
  test.each([
    ['0', '3'],
    ['20', '15'],
    ['-4', '4'],
    ['2.9', '2'],
    ['abc', '3'],
    ['', '3'],
  ])('%j stores %j', (raw, want) => expect(normalisedImageCount(raw)).toBe(want));
});

describe('configuration file', () => {
  test('without a passphrase no secret is written, the rest round-trips', async () => {
    const { config, webdav } = withKeys();
    const text = await buildConfigFile(config, webdav, null, new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 6)));
    expect(text).not.toMatch(/sk-secret-one|sk-legacy|dav-pass/);
    const obj = JSON.parse(text) as Record<string, unknown>;
    expect(obj).toMatchObject({ app: 'driftboard', version: 1, exportedAt: '2026-01-02T03:04:05.006Z' });
    expect(text).toContain('\n  "config"');
    const read = readConfigFile(text);
    expect(read.sealed).toBe(false);
    expect(read.config.canvasImageCountV2).toBe('4');
    expect(read.config.channels[0].apiKey).toBe('');
    expect(read.webdav.url).toBe('https://dav.example');
  });

  test('encrypted secrets come back only with the right passphrase', async () => {
    const { config, webdav } = withKeys();
    const text = await buildConfigFile(config, webdav, 'correct horse', new Date(), FAST);
    expect(text).not.toMatch(/sk-secret-one|sk-legacy|dav-pass/);
    const obj = JSON.parse(text) as { config: AiConfig; secretProtection: Record<string, unknown> };
    expect(obj.config.channels[0].apiKey).toMatch(/^enc:v1:/);
    expect(obj.secretProtection).toMatchObject({ kdf: 'PBKDF2-SHA-256', iterations: FAST });
    expect(Object.keys(obj).at(-1)).toBe('secretProtection');
    const read = readConfigFile(text);
    expect(read.sealed).toBe(true);
    await expect(unsealConfig(read, 'wrong pass')).rejects.toThrow(WRONG_PASSPHRASE);
    const back = await unsealConfig(read, 'correct horse');
    expect(back.config.channels[0].apiKey).toBe('sk-secret-one');
    expect(back.config.apiKey).toBe('sk-legacy');
    expect(back.webdav.password).toBe('dav-pass');
  });

  test('the default export uses 600,000 iterations', async () => {
    const { config, webdav } = withKeys();
    const obj = JSON.parse(await buildConfigFile(config, webdav, 'long enough')) as {
      secretProtection: { iterations: number; salt: string };
    };
    expect(obj.secretProtection.iterations).toBe(600_000);
    expect(atob(obj.secretProtection.salt)).toHaveLength(16);
  });

  const good = { app: 'driftboard', version: 1, config: {}, webdav: {} };
  test.each([
    ['not JSON', '{nope'],
    ['version 2', JSON.stringify({ ...good, version: 2 })],
    ['no webdav', JSON.stringify({ app: 'driftboard', version: 1, config: {} })],
    ['another app', JSON.stringify({ ...good, app: 'other' })],
    ['channels not a list', JSON.stringify({ ...good, config: { channels: 'x' } })],
    ['a channel not an object', JSON.stringify({ ...good, config: { channels: [1] } })],
    ['a text field of another kind', JSON.stringify({ ...good, config: { imageModel: 5 } })],
    ['sealed secrets without protection', JSON.stringify({ ...good, webdav: { password: 'enc:v1:AAAA' } })],
    [
      'iterations out of range',
      JSON.stringify({ ...good, secretProtection: { kdf: 'PBKDF2-SHA-256', iterations: 10, salt: 'AA==' } }),
    ],
    ['over 5 MiB', JSON.stringify({ ...good, config: { systemPrompt: 'x'.repeat(5 * 1024 * 1024) } })],
  ])('%s is refused', (_name, text) => {
    expect(() => readConfigFile(text)).toThrow(BAD_FILE);
  });

  const withChannels = (count: number, models: (i: number) => string[]) =>
    JSON.stringify({
      ...good,
      config: { channels: Array.from({ length: count }, (_, i) => ({ id: `c${i}`, models: models(i) })) },
    });
  test.each([
    ['45,000 channels', withChannels(45_000, () => ['m']), TOO_MANY_CHANNELS],
    ['one channel past the bound', withChannels(MAX_CHANNELS + 1, () => []), TOO_MANY_CHANNELS],
    [
      'one model past the bound, over two channels',
      withChannels(2, (i) => models(i, MAX_MODELS / 2 + i)),
      TOO_MANY_MODELS,
    ],
  ])('%s: the file is refused in words', (_name, text, why) => {
    expect(() => readConfigFile(text)).toThrow(why);
  });

  test('a file at both bounds is taken whole, each model once, in channel order', () => {
    const perChannel = MAX_MODELS / MAX_CHANNELS;
    // every channel repeats its own first model once more at the end: repeats drop
    const read = readConfigFile(withChannels(MAX_CHANNELS, (i) => [...models(i, perChannel - 1), `c${i}-m0`]));
    expect(read.config.channels).toHaveLength(MAX_CHANNELS);
    expect(read.config.models).toHaveLength(MAX_CHANNELS * (perChannel - 1));
    expect(read.config.models.slice(0, 2)).toEqual(['c0::c0-m0', 'c0::c0-m1']);
    expect(read.config.models.at(-1)).toBe(`c${MAX_CHANNELS - 1}::c${MAX_CHANNELS - 1}-m${perChannel - 2}`);
  });

  test('only known fields are taken and no prototype is polluted', () => {
    const text =
      '{"app":"driftboard","version":1,"webdav":{"__proto__":{"polluted":1}},' +
      '"config":{"__proto__":{"polluted":1},"constructor":{"prototype":{"polluted":1}},"unknownField":"x",' +
      '"channels":[{"id":"c1","baseUrl":"https://a","apiKey":"","models":["m1"],"extra":1}]}}';
    const read = readConfigFile(text);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(Object.getPrototypeOf(read.config)).toBe(Object.prototype);
    expect('unknownField' in read.config).toBe(false);
    expect(read.config.channels).toHaveLength(1);
    expect('extra' in read.config.channels[0]).toBe(false);
    expect(read.config.channels[0].models.map((m) => m.name)).toEqual(['m1']);
  });
});
