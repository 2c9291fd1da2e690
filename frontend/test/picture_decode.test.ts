// Pictures are decoded by workers at the asked width; a worker that cannot decode, or fails,
// leaves the picture to the page's own decode.
import { afterEach, beforeEach, expect, test, vi } from 'vitest';

interface Asked {
  id: number;
  blob: Blob;
  width: number;
}
let made: FakeWorker[];
let answer: (w: FakeWorker, a: Asked) => void;

class FakeWorker {
  onmessage: ((e: MessageEvent) => void) | null = null;
  onerror: ((e: Event) => void) | null = null;
  asked: Asked[] = [];
  constructor() {
    made.push(this);
  }
  postMessage(a: Asked) {
    this.asked.push(a);
    queueMicrotask(() => answer(this, a));
  }
  reply(data: unknown) {
    this.onmessage?.({ data } as MessageEvent);
  }
}

const pageDecode = vi.fn();

beforeEach(() => {
  made = [];
  vi.resetModules();
  vi.stubGlobal('Worker', FakeWorker);
  pageDecode.mockReset().mockResolvedValue({ width: 1, height: 1, close() {} });
  vi.stubGlobal('createImageBitmap', pageDecode);
  vi.stubGlobal('fetch', async () => new Response(new Blob(['png'])));
});
afterEach(() => vi.unstubAllGlobals());

async function load(n: number) {
  const { loadSizedPicture } = await import('../src/api/sized_picture');
  const { createSlots } = await import('../src/api/slots');
  const slots = createSlots(4);
  return Promise.all(
    Array.from({ length: n }, (_, i) => loadSizedPicture(slots, `/p${i}`, 300 + i, new AbortController().signal)),
  );
}

test('workers decode in turn at the asked width and hand the picture back', async () => {
  answer = (w, a) => w.reply({ id: a.id, bitmap: { width: a.width } });
  const got = await load(4);
  expect(got.map((b) => b.width)).toEqual([300, 301, 302, 303]);
  expect(made).toHaveLength(3);
  expect(made.map((w) => w.asked.map((a) => a.width))).toEqual([[300, 303], [301], [302]]);
  expect(made[0].asked[0].blob).toBeInstanceOf(Blob);
  expect(pageDecode).not.toHaveBeenCalled();
});

test.each([
  ['a worker that cannot decode', (w: FakeWorker, a: Asked) => w.reply({ id: a.id, error: 'TypeError' })],
  ['a worker that fails', (w: FakeWorker) => w.onerror?.(new Event('error'))],
])('%s leaves the picture to the page', async (_w, fail) => {
  answer = fail;
  const got = await load(1);
  expect(got).toHaveLength(1);
  expect(pageDecode).toHaveBeenCalledWith(expect.any(Blob), expect.objectContaining({ resizeWidth: 300 }));
});
