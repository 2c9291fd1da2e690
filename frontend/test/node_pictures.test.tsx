// Node pictures: the loading state until drawn, decoded at the drawn width, a few at a time with
// those on screen first, a download that stops when its node goes, and the fallbacks.
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import '../src/canvas';
import { NodeLayer } from '../src/canvas/nodes';
import {
  decodeWidth,
  forgetPictures,
  livePictureLoads,
  MAX_PICTURE_LOADS,
  pictureDetail,
} from '../src/canvas/nodes/NodePicture';
import type { CanvasNode } from '../src/canvas/types';
import { setBackendBase } from '../src/host/backend_base';
import { nodeHandlers, stubDownloads, type Download } from './node_fixtures';

const BASE = 'http://127.0.0.1:18556';
setBackendBase(BASE);

let downloads: Download[];
const decode = vi.fn();
const draw = vi.fn();
const bitmap = (width: number) => ({ width, height: width, close: vi.fn() });

beforeEach(() => {
  forgetPictures();
  decode
    .mockReset()
    .mockImplementation((_b: Blob, o: { resizeWidth: number }) => Promise.resolve(bitmap(o.resizeWidth)));
  draw.mockClear();
  downloads = stubDownloads(decode, draw);
  // a node's picture lies where its node does: nodes left of 2000 are on this 1600-wide screen
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    const n = this.closest<HTMLElement>('[data-node-id]');
    const x = n ? parseFloat(n.style.left) : 0;
    return { left: x, right: x + 300, top: 0, bottom: 200, width: 300, height: 200 } as DOMRect;
  });
  vi.stubGlobal('innerWidth', 1600);
  vi.stubGlobal('innerHeight', 1000);
  vi.stubGlobal('devicePixelRatio', 1);
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

// slots are handed out a microtask after the asking, and a granted one starts its download a
// task later
const flush = () => act(() => new Promise<void>((done) => setTimeout(() => setTimeout(done, 0), 0)));
const png = () => new Response(new Blob(['png']));

const picture = (id: string, x: number, extra: Record<string, unknown> = {}): CanvasNode => ({
  id,
  type: 'image',
  title: id,
  position: { x, y: 0 },
  width: 340,
  height: 240,
  metadata: { status: 'success', content: `file:${id}`, ...extra },
});
const rawUrl = (id: string) => `${BASE}/api/files/${id}/raw`;

const h = nodeHandlers();
const layer = (nodes: CanvasNode[], detail = 1) => (
  <NodeLayer nodes={nodes} all={nodes} selection={new Set()} handlers={h} pictureDetail={detail} />
);
const stateOf = (view: ReturnType<typeof render>, id: string) => {
  const el = view.container.querySelector(`[data-node-id="${id}"]`)!;
  return {
    loading: el.querySelector('[data-picture-loading]')?.textContent ?? null,
    picture: el.querySelector('[data-picture]')?.getAttribute('data-picture') ?? null,
  };
};

describe('node pictures', () => {
  test('each shows its loading state until it is drawn, decoded at its drawn width', async () => {
    const view = render(layer([picture('a', 0)]));
    expect(stateOf(view, 'a')).toEqual({ loading: '图片加载中', picture: 'loading' });
    await flush();
    expect(downloads.map((d) => d.url)).toEqual([rawUrl('a')]);
    downloads[0].answer(png());
    await flush();
    await flush();
    // 340 units, decoded in steps of 128 pixels
    expect(decode).toHaveBeenCalledWith(expect.any(Blob), expect.objectContaining({ resizeWidth: 384 }));
    const canvas = view.container.querySelector('canvas')!;
    expect([canvas.width, canvas.style.display]).toEqual([384, '']);
    expect(draw).toHaveBeenCalledTimes(1);
    expect(stateOf(view, 'a')).toEqual({ loading: null, picture: 'drawn' });
    expect(livePictureLoads()).toBe(0);
  });

  test('a few load at a time, those on screen first; a node that goes stops its download', async () => {
    // document order puts the off-screen ones first
    const off = ['o1', 'o2', 'o3', 'o4'].map((id, i) => picture(id, 4000 + 400 * i));
    const on = ['s1', 's2', 's3', 's4', 's5'].map((id, i) => picture(id, 300 * i));
    const all = [...off, ...on];
    const view = render(layer(all));
    await flush();
    expect(downloads.map((d) => d.url)).toEqual(on.slice(0, MAX_PICTURE_LOADS).map((n) => rawUrl(n.id)));

    // the last on-screen one goes next, before any off-screen one
    downloads[0].answer(png());
    await flush();
    await flush();
    expect(downloads.map((d) => d.url).at(-1)).toBe(rawUrl('s5'));

    // a node panned out of the drawing stops its download, and its slot goes to the nearest
    view.rerender(layer(all.filter((n) => n.id !== 's2')));
    await flush();
    expect(downloads.find((d) => d.url === rawUrl('s2'))!.signal.aborted).toBe(true);
    expect(downloads.map((d) => d.url).at(-1)).toBe(rawUrl('o1'));
    view.unmount();
    await flush();
    expect(livePictureLoads()).toBe(0);
  });

  test.each([
    [
      'a refused download',
      () => downloads[0].answer(new Response('no', { status: 404 })),
      { picture: 'plain', loading: null },
    ],
    [
      'a picture this page cannot decode',
      () => {
        decode.mockRejectedValue(new Error('bad image'));
        downloads[0].answer(png());
      },
      { picture: 'plain', loading: null },
    ],
  ])('%s is left to the browser to draw', async (_w, fail, shown) => {
    const view = render(layer([picture('a', 0)]));
    await flush();
    fail();
    await flush();
    await flush();
    expect(stateOf(view, 'a')).toEqual(shown);
    const img = view.container.querySelector('img')!;
    expect(img.getAttribute('src')).toBe(rawUrl('a'));
    act(() => {
      img.dispatchEvent(new Event('error'));
    });
    expect(view.container.querySelector('[data-picture="failed"]')?.textContent).toBe('图片加载失败');
    expect(livePictureLoads()).toBe(0);
  });

  test('zooming in decodes again, sharper, with the drawn picture kept; coming back needs no download', async () => {
    const nodes = [picture('a', 0)];
    const view = render(layer(nodes));
    await flush();
    downloads[0].answer(png());
    await flush();
    await flush();
    view.rerender(layer(nodes, 2));
    expect(stateOf(view, 'a')).toEqual({ loading: null, picture: 'drawn' });
    await flush();
    expect(downloads).toHaveLength(2);
    downloads[1].answer(png());
    await flush();
    await flush();
    expect(view.container.querySelector('canvas')!.width).toBe(768);

    // out again, and the node leaving and coming back: both widths were kept
    view.rerender(layer(nodes, 1));
    await flush();
    view.rerender(layer([]));
    view.rerender(layer(nodes));
    await flush();
    expect(downloads).toHaveLength(2);
    expect(stateOf(view, 'a')).toEqual({ loading: null, picture: 'drawn' });
    expect(view.container.querySelector('canvas')!.width).toBe(384);
  });

  test('a changed picture shows its loading state again and draws the new one', async () => {
    const view = render(layer([picture('a', 0)]));
    await flush();
    downloads[0].answer(png());
    await flush();
    await flush();
    view.rerender(layer([picture('a', 0, { content: 'file:b' })]));
    expect(stateOf(view, 'a')).toEqual({ loading: '图片加载中', picture: 'loading' });
    await flush();
    expect(downloads.map((d) => d.url)).toEqual([rawUrl('a'), rawUrl('b')]);
    downloads[1].answer(png());
    await flush();
    await flush();
    expect(stateOf(view, 'a').picture).toBe('drawn');
  });
});

describe('decoded sizes', () => {
  test.each<[string, number, number, number | undefined, number, number]>([
    ['a box at zoom 1', 340, 1, undefined, 1, 384],
    ['a box on a dense screen', 340, 1, undefined, 2, 768],
    ['denser than two counts as two', 340, 1, undefined, 3, 768],
    ['never wider than the picture', 340, 4, 1000, 1, 1000],
    ['a far drawing', 340, 0.3, 1920, 1, 128],
  ])('%s', (_w, box, scale, natural, ratio, width) => {
    vi.stubGlobal('devicePixelRatio', ratio);
    expect(decodeWidth(box, scale, natural)).toBe(width);
  });

  test.each([
    [0.1, 1],
    [1, 1],
    [1.01, 2],
    [2, 2],
    [2.5, 4],
    [5, 4],
  ])('zoom %s decodes %s times the box', (k, detail) => {
    expect(pictureDetail(k)).toBe(detail);
  });
});
