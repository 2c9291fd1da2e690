import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { LibraryPreview, MAX_PREVIEW_LOADS, livePreviewLoads } from '../src/media/LibraryPreview';

interface Download {
  url: string;
  signal: AbortSignal;
  answer: (r: Response) => void;
}

let downloads: Download[];
const bitmap = { width: 200, height: 120, close: vi.fn() };
const decode = vi.fn();
const draw = vi.fn();

beforeEach(() => {
  downloads = [];
  bitmap.close.mockClear();
  draw.mockClear();
  decode.mockReset().mockResolvedValue(bitmap);
  vi.stubGlobal('fetch', (url: string, init: RequestInit) => {
    const signal = init.signal!;
    return new Promise<Response>((answer, refuse) => {
      downloads.push({ url, signal, answer });
      signal.addEventListener('abort', () => refuse(new DOMException('aborted', 'AbortError')));
    });
  });
  vi.stubGlobal('createImageBitmap', decode);
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({
    drawImage: draw,
  } as unknown as CanvasRenderingContext2D);
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

// a task later: a granted slot starts its download in the next task
const flush = () => act(() => new Promise<void>((done) => setTimeout(done, 0)));

function Previews({
  urls,
  active = true,
  onError = () => {},
}: {
  urls: string[];
  active?: boolean;
  onError?: (url: string) => void;
}) {
  return (
    <>
      {urls.map((u) => (
        <LibraryPreview key={u} url={u} width={200} active={active} onError={() => onError(u)} />
      ))}
    </>
  );
}

describe('library previews', () => {
  test('a few load at a time; one that goes stops its download and frees its slot', async () => {
    const urls = ['/f0', '/f1', '/f2', '/f3', '/f4'];
    const view = render(<Previews urls={urls} />);
    await flush();
    expect(downloads.map((d) => d.url)).toEqual(urls.slice(0, MAX_PREVIEW_LOADS));

    view.rerender(<Previews urls={urls.slice(1)} />);
    await flush();
    expect(downloads[0].signal.aborted).toBe(true);
    expect(downloads.map((d) => d.url)).toEqual(['/f0', '/f1', '/f2', '/f3']);

    // a finished one is decoded at the drawn size and its slot goes to the next in line
    downloads[1].answer(new Response(new Blob(['png'])));
    await flush();
    await flush();
    expect(decode).toHaveBeenCalledWith(expect.any(Blob), expect.objectContaining({ resizeWidth: 200 }));
    const drawn = view.container.querySelectorAll('canvas')[0];
    expect([drawn.width, drawn.height]).toEqual([200, 120]);
    expect(draw).toHaveBeenCalledWith(bitmap, 0, 0);
    expect(bitmap.close).toHaveBeenCalled();
    expect(downloads.map((d) => d.url)).toContain('/f4');

    // closing the dialog stops every download still running
    view.unmount();
    await flush();
    expect(downloads.map((d) => d.url)).toEqual(['/f0', '/f1', '/f2', '/f3', '/f4']);
    expect(downloads.every((d) => d.signal.aborted)).toBe(true);
    expect(livePreviewLoads()).toBe(0);
  });

  test('a closing dialog stops what still loads, starts nothing more and keeps what is drawn', async () => {
    const urls = ['/f0', '/f1', '/f2', '/f3', '/f4'];
    const view = render(<Previews urls={urls} />);
    await flush();
    downloads[0].answer(new Response(new Blob(['png'])));
    await flush();
    await flush();
    expect(downloads).toHaveLength(MAX_PREVIEW_LOADS + 1);

    view.rerender(<Previews urls={urls} active={false} />);
    await flush();
    expect(downloads.map((d) => d.url)).toEqual(['/f0', '/f1', '/f2', '/f3']);
    expect(downloads.slice(1).every((d) => d.signal.aborted)).toBe(true);
    expect(livePreviewLoads()).toBe(0);
    expect(view.container.querySelectorAll('canvas')[0].width).toBe(200);
  });

  test.each([
    ['a refused download', () => downloads[0].answer(new Response('no', { status: 404 }))],
    [
      'a picture that cannot be decoded',
      () => {
        decode.mockRejectedValue(new Error('bad image'));
        downloads[0].answer(new Response(new Blob(['x'])));
      },
    ],
  ])('%s shows the icon instead', async (_, fail) => {
    const failed: string[] = [];
    render(<Previews urls={['/bad']} onError={(u) => failed.push(u)} />);
    await flush();
    fail();
    await flush();
    expect(failed).toEqual(['/bad']);
    expect(livePreviewLoads()).toBe(0);
  });

  test('a preview that goes before its download ends reports no failure', async () => {
    const failed: string[] = [];
    const view = render(<Previews urls={['/gone']} onError={(u) => failed.push(u)} />);
    await flush();
    view.unmount();
    await flush();
    expect(downloads[0].signal.aborted).toBe(true);
    expect(failed).toEqual([]);
  });
});
