// Library cards name a picture's pixel size from its file when the record carries none.
import { cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { mediaFacts } from '../src/pages/assets/asset_rules';
import { elementProbe, useMediaSize, type SizeProbe } from '../src/pages/assets/media_sizes';
import { api } from '../src/api/client';
import { probeImage, probeVideo, uploadImage, uploadMedia } from '../src/storage/media';
import type { Asset } from '../src/stores/asset_store';
import { asset } from './asset_fixture';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const media = (id: string, kind: Asset['kind'], data: Record<string, unknown>) => asset({ id, title: id, kind, data });

function Facts({ a, probe }: { a: Asset; probe: SizeProbe }) {
  return <p data-id={a.id}>{mediaFacts(a, useMediaSize(a, probe))}</p>;
}

test('a size read from the file, once per file; a stored size is not read again; an unreadable file stays unknown', async () => {
  let answer: (s: { width: number; height: number }) => void = () => undefined;
  const probe = vi.fn<SizeProbe>((_kind, url) =>
    url.includes('broken')
      ? Promise.resolve(null)
      : new Promise((resolve) => {
          answer = resolve;
        }),
  );
  const png = media('p1', 'image', {
    dataUrl: '/api/files/p1/raw',
    width: 0,
    height: 0,
    bytes: 56320,
    mimeType: 'image/png',
  });
  const known = media('p2', 'image', { dataUrl: '/x', width: 800, height: 600, bytes: 1024, mimeType: 'image/jpeg' });
  const broken = media('p3', 'video', { url: '/broken', width: 0, height: 0, bytes: 2048, mimeType: 'video/mp4' });
  render(
    <>
      <Facts a={png} probe={probe} />
      <Facts a={png} probe={probe} />
      <Facts a={known} probe={probe} />
      <Facts a={broken} probe={probe} />
    </>,
  );
  expect(screen.getAllByText('0x0 · 55 KB · image/png')).toHaveLength(2);
  expect(screen.getByText('800x600 · 1.0 KB · image/jpeg')).toBeTruthy();
  expect(probe.mock.calls).toEqual([
    ['image', '/api/files/p1/raw'],
    ['video', '/broken'],
  ]);
  answer({ width: 1920, height: 1920 });
  await waitFor(() => expect(screen.getAllByText('1920x1920 · 55 KB · image/png')).toHaveLength(2));
  expect(screen.getByText('0x0 · 2.0 KB · video/mp4')).toBeTruthy();
});

// Picture elements the test loads or fails by hand; each knows the natural size it is given.
class FakeImage {
  static made: FakeImage[] = [];
  naturalWidth = 0;
  naturalHeight = 0;
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  src = '';
  constructor() {
    FakeImage.made.push(this);
  }
  // the web view has read this much of the picture
  knows(width: number, height: number) {
    this.naturalWidth = width;
    this.naturalHeight = height;
  }
}

function fakeImages() {
  FakeImage.made = [];
  vi.stubGlobal('Image', FakeImage);
  return (url: string) => FakeImage.made.find((i) => i.src === url)!;
}

describe('one picture probe: the library page reads none, a node or upload 1024 × 1024', () => {
  const SQUARE = { width: 1024, height: 1024 };
  test.each<[string, 'load' | 'error', [number, number], { width: number; height: number } | null]>([
    ['a picture that loads', 'load', [640, 480], { width: 640, height: 480 }],
    ['a picture that fails', 'error', [0, 0], null],
    ['a picture that loads without a size', 'load', [0, 0], null],
    ['a picture with one side unknown', 'load', [640, 0], null],
  ])('%s', async (_what, event, [w, h], read) => {
    fakeImages();
    const url = 'data:image/jpeg;base64,AAAA';
    const page = elementProbe('image', url);
    const node = probeImage(url);
    for (const el of FakeImage.made) {
      el.knows(w, h);
      (event === 'load' ? el.onload : el.onerror)?.();
    }
    expect(FakeImage.made).toHaveLength(2);
    expect(await page).toEqual(read);
    expect(await node).toEqual({ ...(read ?? SQUARE), mimeType: 'image/jpeg' });
  });

  test('a node or upload waits 3 s and takes what is known by then; the library page waits for the picture', async () => {
    vi.useFakeTimers();
    const image = fakeImages();
    const page = elementProbe('image', '/api/files/a/raw');
    const nothing = probeImage('/api/files/b/raw');
    const partly = probeImage('/api/files/c/raw');
    image('/api/files/c/raw').knows(800, 600);
    await vi.advanceTimersByTimeAsync(3000);
    expect(await nothing).toEqual({ ...SQUARE, mimeType: 'image/png' });
    expect(await partly).toEqual({ width: 800, height: 600, mimeType: 'image/png' });

    let answered = false;
    void page.then(() => (answered = true));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(answered).toBe(false);
    const el = image('/api/files/a/raw');
    el.knows(1920, 1080);
    el.onload?.();
    expect(await page).toEqual({ width: 1920, height: 1080 });
  });
});

// Video elements the test answers by hand: what the web view has read of the file, then an event.
class FakeVideo {
  static made: FakeVideo[] = [];
  videoWidth = 0;
  videoHeight = 0;
  duration = NaN;
  currentTime = 0;
  preload = '';
  muted = false;
  src = '';
  released = false;
  onloadedmetadata: (() => void) | null = null;
  ondurationchange: (() => void) | null = null;
  onerror: (() => void) | null = null;
  removeAttribute(name: string) {
    if (name === 'src') this.src = '';
  }
  load() {
    this.released = this.src === '';
  }
  reads(width: number, height: number, duration: number) {
    this.videoWidth = width;
    this.videoHeight = height;
    this.duration = duration;
  }
}

function fakeVideos() {
  FakeVideo.made = [];
  const make = document.createElement.bind(document);
  vi.spyOn(document, 'createElement').mockImplementation(((tag: string) => {
    if (tag !== 'video') return make(tag);
    const v = new FakeVideo();
    FakeVideo.made.push(v);
    return v;
  }) as typeof document.createElement);
}

describe('one video probe: the library page reads only a size and none when unknown, a node or upload also its length, 1280 × 720 when unknown', () => {
  const WIDE = { width: 1280, height: 720 };
  // what the web view reads of the file, in order; the page's answer; the node's; whether the
  // node's probe sought the end for the length
  test.each<[string, (v: FakeVideo) => void, { width: number; height: number } | null, object, boolean]>([
    [
      'a video with its size and length',
      (v) => (v.reads(640, 360, 5), v.onloadedmetadata?.()),
      { width: 640, height: 360 },
      { width: 640, height: 360, durationMs: 5000 },
      false,
    ],
    ['a file the element cannot read', (v) => v.onerror?.(), null, WIDE, false],
    [
      'a file with sound only',
      (v) => (v.reads(0, 0, 2.5), v.onloadedmetadata?.()),
      null,
      { ...WIDE, durationMs: 2500 },
      false,
    ],
    [
      'a container that names no length until the end is sought',
      (v) => {
        v.reads(720, 1280, Infinity);
        v.onloadedmetadata?.();
        v.duration = 7.5;
        v.ondurationchange?.();
      },
      { width: 720, height: 1280 },
      { width: 720, height: 1280, durationMs: 7500 },
      true,
    ],
  ])('%s', async (_what, happen, page, node, sought) => {
    fakeVideos();
    const read = elementProbe('video', '/api/files/v/raw');
    const probed = probeVideo('/api/files/v/raw');
    expect(FakeVideo.made).toHaveLength(2);
    for (const v of FakeVideo.made) happen(v);
    expect(await read).toEqual(page);
    expect(await probed).toEqual(node);
    expect(FakeVideo.made.every((v) => v.released)).toBe(true);
    expect(FakeVideo.made.map((v) => v.currentTime)).toEqual([0, sought ? 1e101 : 0]);
  });

  test('a node or upload gives up after 10 s; the library page waits for the file', async () => {
    vi.useFakeTimers();
    fakeVideos();
    const read = elementProbe('video', '/api/files/slow/raw');
    const probed = probeVideo('/api/files/slow/raw');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await probed).toEqual(WIDE);
    let answered = false;
    void read.then(() => (answered = true));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(answered).toBe(false);
    const page = FakeVideo.made[0];
    page.reads(1920, 1080, 3);
    page.onloadedmetadata?.();
    expect(await read).toEqual({ width: 1920, height: 1080 });
  });
});

test.each([
  ['a recorded size', { size: 56_449 }, 56_449],
  ['no record', new Error('404 未找到'), 0],
  ['a size that is no number', { size: '56449' }, 0],
])(
  'a library file named by its reference (a generated result) carries its file size: %s',
  async (_name, record, bytes) => {
    const getFile = vi.spyOn(api, 'getFile');
    if (record instanceof Error) getFile.mockRejectedValue(record);
    else getFile.mockResolvedValue(record);
    // the size probes give up on their clock here, as the test page decodes no media and fetches
    // nothing
    vi.stubGlobal('fetch', () => Promise.reject(new TypeError('offline')));
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const picture = uploadImage('file:f1', { projectId: null });
    const clip = uploadMedia('file:f1', 'video', { projectId: null });
    await vi.advanceTimersByTimeAsync(20_000);
    expect((await picture).bytes).toBe(bytes);
    expect((await clip).bytes).toBe(bytes);
    expect(getFile).toHaveBeenCalledWith('f1');
  },
);
