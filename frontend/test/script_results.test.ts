// @vitest-environment node
// A script's result read per capability.
import { describe, expect, test, vi, afterEach } from 'vitest';
import { readScriptAudio, readScriptImages, readScriptVideo } from '../src/generation/scripts';

afterEach(() => vi.restoreAllMocks());

describe('images', () => {
  test.each([
    ['a list with b64_json', [{ b64_json: 'AAA' }], ['data:image/png;base64,AAA']],
    ['one string', 'https://cdn.test/a.png', ['https://cdn.test/a.png']],
    [
      'dataUrl before url before b64_json; empty and unknown entries dropped',
      [{ dataUrl: 'data:image/webp;base64,B', url: 'x' }, { url: 'https://c/u.png', b64_json: 'C' }, '', 7, { url: 5 }],
      ['data:image/webp;base64,B', 'https://c/u.png'],
    ],
  ])('%s', (_n, result, want) => {
    const images = readScriptImages(result);
    expect(images.map((i) => i.dataUrl)).toEqual(want);
    for (const i of images) expect(i.id).toMatch(/^[A-Za-z0-9_-]{21}$/);
    expect(new Set(images.map((i) => i.id)).size).toBe(images.length);
  });

  test.each([[null], [[]], [[{ dataUrl: '' }]], [{ data: 'x' }]])('%j has no image', (result) => {
    expect(() => readScriptImages(result)).toThrow('模型调用脚本没有返回图片');
  });
});

describe('video', () => {
  const blob = new Blob(['mp4'], { type: 'video/mp4' });
  test.each([
    ['bytes', blob, { blob }],
    ['a URL text', 'https://cdn.test/v.mp4', { url: 'https://cdn.test/v.mp4', mimeType: 'video/mp4' }],
    ['an object with bytes', { blob }, { blob }],
    [
      'video_url when url is empty',
      { url: '', video_url: 'https://c/v' },
      { url: 'https://c/v', mimeType: 'video/mp4' },
    ],
    ['result_url', { result_url: 'https://c/r' }, { url: 'https://c/r', mimeType: 'video/mp4' }],
  ])('%s', (_n, result, want) => {
    expect(readScriptVideo(result)).toEqual(want);
  });

  test('raw bytes become a video blob', async () => {
    const out = readScriptVideo(new Uint8Array([1, 2, 3]));
    expect('blob' in out && out.blob.type).toBe('video/mp4');
    expect('blob' in out && [...new Uint8Array(await out.blob.arrayBuffer())]).toEqual([1, 2, 3]);
  });

  test.each([[null], [''], [{ url: 3 }], [{}]])('%j has no video', (result) => {
    expect(() => readScriptVideo(result)).toThrow('模型调用脚本没有返回视频');
  });
});

describe('audio', () => {
  const bytes = async (b: Blob) => [...new Uint8Array(await b.arrayBuffer())];

  test.each([
    ['raw base64 text of format wav', btoa('RIFF'), 'wav', 'audio/wav', 'RIFF'],
    ['b64_json of an object', { b64_json: btoa('ID3'), data: 'x' }, 'mp3', 'audio/mpeg', 'ID3'],
    ['data when no b64_json', { data: btoa('OggS') }, 'opus', 'audio/opus', 'OggS'],
    [
      'a data URL, fetched, keeps its audio type',
      'data:audio/flac;base64,' + btoa('fLaC'),
      'mp3',
      'audio/flac',
      'fLaC',
    ],
    [
      'bytes of another type are typed by the format',
      new Blob(['pcm'], { type: 'application/octet-stream' }),
      'pcm',
      'audio/pcm',
      'pcm',
    ],
    ['bytes of an audio type keep it', new Blob(['x'], { type: 'audio/ogg' }), 'mp3', 'audio/ogg', 'x'],
    ['an unknown format types as mp3', btoa('z'), 'ogg', 'audio/mpeg', 'z'],
  ])('%s', async (_n, result, format, type, text) => {
    const out = await readScriptAudio(result, format);
    expect(out.type).toBe(type);
    expect(String.fromCharCode(...(await bytes(out)))).toBe(text);
  });

  test('an http URL is fetched as a plain request', async () => {
    const fetched = vi
      .spyOn(globalThis, 'fetch')
      .mockResolvedValue(new Response('mp3!', { headers: { 'Content-Type': 'audio/mpeg' } }));
    const out = await readScriptAudio({ url: 'https://cdn.test/a.mp3' }, 'wav');
    expect(out.type).toBe('audio/mpeg');
    expect(fetched).toHaveBeenCalledTimes(1);
    const [url, init] = fetched.mock.calls[0];
    expect(url).toBe('https://cdn.test/a.mp3');
    expect(init).toMatchObject({ credentials: 'omit' });
    expect(init && 'headers' in init).toBe(false);
  });

  test.each([[null], [{ url: 4 }], [''], ['not base64 !!']])('%j has no audio', async (result) => {
    await expect(readScriptAudio(result, 'mp3')).rejects.toThrow('模型调用脚本没有返回音频');
  });

  test('a failed download has no audio', async () => {
    vi.spyOn(globalThis, 'fetch').mockResolvedValue(new Response('gone', { status: 404 }));
    await expect(readScriptAudio('https://cdn.test/a.mp3', 'mp3')).rejects.toThrow('模型调用脚本没有返回音频');
  });
});
