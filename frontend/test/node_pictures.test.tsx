// A picture node shows its loading state in place of the picture until the web view has decoded
// it, then the picture; a picture that cannot be loaded says so.
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { Profiler } from 'react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import '../src/canvas';
import { canvasPalette } from '../src/canvas/canvas_theme';
import { NodeLayer, type NodeViewHandlers } from '../src/canvas/nodes';
import { PictureZoom } from '../src/canvas/nodes/picture_zoom';
import type { CanvasNode } from '../src/canvas/types';
import { firstDrawnPictures } from '../src/editor/use_canvas_document';
import { setBackendBase } from '../src/host/backend_base';
import { zoomBand } from '../src/storage/drawn_size';

setBackendBase('http://127.0.0.1:18557');
let decoded: { resolve: () => void; reject: () => void }[];
beforeEach(() => {
  decoded = [];
  vi.spyOn(HTMLImageElement.prototype, 'decode').mockImplementation(
    () => new Promise<void>((resolve, reject) => decoded.push({ resolve, reject: () => reject(new Error('x')) })),
  );
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const handlers = { palette: () => canvasPalette.light } as unknown as NodeViewHandlers;
const picture = (content: string): CanvasNode => ({
  id: 'p',
  type: 'image',
  title: '图',
  position: { x: 0, y: 0 },
  width: 320,
  height: 320,
  metadata: { status: 'success', content },
});
const draw = (n: CanvasNode) => render(<NodeLayer nodes={[n]} all={[n]} selection={new Set()} handlers={handlers} />);
const seen = (view: ReturnType<typeof draw>) => ({
  picture: view.container.querySelector('img')?.style.display,
  state: view.container.querySelector('[data-picture-state]')?.textContent ?? null,
});

describe('picture nodes', () => {
  test.each([
    ['decoded', () => decoded[0].resolve()],
    ['loaded but refused by the decoder (the web view still draws it)', () => decoded[0].reject()],
  ])('the loading state shows until the picture is %s', async (_w, settle) => {
    const view = draw(picture('file:a'));
    expect(seen(view)).toEqual({ picture: 'none', state: '图片加载中' });
    fireEvent.load(view.container.querySelector('img')!);
    expect(seen(view).state).toBe('图片加载中');
    await act(async () => settle());
    expect(seen(view)).toEqual({ picture: '', state: null });
  });

  test('a picture that cannot be loaded says so', () => {
    const view = draw(picture('file:a'));
    fireEvent.error(view.container.querySelector('img')!);
    expect(seen(view)).toEqual({ picture: 'none', state: '图片加载失败' });
  });

  test('a new picture shows its loading state again', async () => {
    const view = draw(picture('file:a'));
    fireEvent.load(view.container.querySelector('img')!);
    await act(async () => decoded[0].resolve());
    view.rerender(
      <NodeLayer nodes={[picture('file:b')]} all={[picture('file:b')]} selection={new Set()} handlers={handlers} />,
    );
    expect(seen(view).state).toBe('图片加载中');
    expect(view.container.querySelector('img')!.getAttribute('src')).toMatch(/\/api\/files\/b\/raw\?w=512$/);
  });

  test.each([
    // zoom band, pixel ratio, the copy drawn (320 units wide)
    [1, 1, 'raw?w=512'],
    [0.5, 1, 'raw?w=256'],
    [0.25, 2, 'raw?w=256'],
    [0.125, 1, 'raw?w=128'],
    [4, 1, 'raw?w=2048'],
    [8, 1, 'raw'],
  ])('at zoom %s and ratio %s the picture is the %s', (zoom, ratio, tail) => {
    vi.spyOn(window, 'devicePixelRatio', 'get').mockReturnValue(ratio);
    const n = picture('file:a');
    const view = render(
      <NodeLayer nodes={[n]} all={[n]} selection={new Set()} handlers={handlers} pictureZoom={new PictureZoom(zoom)} />,
    );
    expect(view.container.querySelector('img')!.getAttribute('src')).toBe(`http://127.0.0.1:18557/api/files/a/${tail}`);
  });

  test('a new zoom band keeps the drawn picture in its place while the other copy loads', async () => {
    const n = picture('file:a');
    const zoom = new PictureZoom(0.5);
    const view = render(
      <NodeLayer nodes={[n]} all={[n]} selection={new Set()} handlers={handlers} pictureZoom={zoom} />,
    );
    const img = view.container.querySelector('img')!;
    fireEvent.load(img);
    await act(async () => decoded[0].resolve());
    act(() => zoom.set(1));
    expect(view.container.querySelector('img')).toBe(img);
    expect(img.getAttribute('src')).toMatch(/raw\?w=512$/);
    expect(seen(view)).toEqual({ picture: '', state: null });
  });

  test('a new zoom band renders only the pictures whose copy changes, far out and near', () => {
    const wide = { ...picture('file:a'), id: 'w', width: 1200 };
    const nodes = [picture('file:b'), wide];
    const zoom = new PictureZoom(0.0625);
    let commits = 0;
    const layer = (far: boolean) => (
      <Profiler id="layer" onRender={() => commits++}>
        <NodeLayer nodes={nodes} all={nodes} selection={new Set()} handlers={handlers} pictureZoom={zoom} far={far} />
      </Profiler>
    );
    const src = (id: string) =>
      view.container.querySelector(`[data-node-id="${id}"] img`)!.getAttribute('src')!.split('/').pop();
    const view = render(layer(true));
    const band = (k: number) => {
      commits = 0;
      act(() => zoom.set(k));
      return [commits, src('p'), src('w')];
    };
    expect([src('p'), src('w')]).toEqual(['raw?w=128', 'raw?w=128']);
    // far out every picture keeps the smallest copy: nothing renders
    expect(band(0.088)).toEqual([0, 'raw?w=128', 'raw?w=128']);
    // 1,200 units at 0.177 need the next copy, 320 do not
    expect(band(0.177)).toEqual([1, 'raw?w=128', 'raw?w=256']);
    view.rerender(layer(false));
    expect(band(1)).toEqual([1, 'raw?w=512', 'raw?w=2048']);
  });
});

describe('pictures asked for while the editor is built', () => {
  test('are the copies the picture nodes in view then draw', () => {
    const viewport = { x: 40, y: 80, k: 0.5 };
    const at = (id: string, x: number, content: string, width = 320): CanvasNode => ({
      ...picture(content),
      id,
      position: { x, y: 0 },
      width,
    });
    const shown = [at('a', 0, 'file:a'), at('b', 900, 'http://127.0.0.1:18557/api/files/b/raw', 640)];
    const nodes = [
      ...shown,
      at('far-off', 9000, 'file:c'),
      at('empty', 400, ''),
      { ...at('text', 400, 'file:d'), type: 'text' },
    ];
    const asked = firstDrawnPictures(nodes, viewport, { width: 1440, height: 900 });
    expect(asked).toEqual([
      'http://127.0.0.1:18557/api/files/a/raw?w=256',
      'http://127.0.0.1:18557/api/files/b/raw?w=512',
    ]);
    const view = render(
      <NodeLayer
        nodes={shown}
        all={shown}
        selection={new Set()}
        handlers={handlers}
        pictureZoom={new PictureZoom(zoomBand(viewport.k))}
      />,
    );
    expect([...view.container.querySelectorAll('img')].map((img) => img.getAttribute('src'))).toEqual(asked);
  });
});
