// Node frames until the node views take over: what a frame shows for each state and type, what a
// press on it asks of the editor, and where the open node's panel is drawn.
import { cleanup, fireEvent, render } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import '../src/canvas';
import { canvasPalette } from '../src/canvas/canvas_theme';
import type { CanvasNode, NodeMetadata } from '../src/canvas/types';
import { EditorContext, type EditorApi } from '../src/editor/editor_context';
import { FAILED_TEXT, LOADING_TEXT, NodeFrame, RETRY_TEXT } from '../src/editor/NodeFrame';
import { NodePanelLayer } from '../src/editor/panel/NodePanelLayer';

afterEach(cleanup);

const palette = canvasPalette.light;
const HTML = '<b>粗体</b><img src=x onerror="window.__pwned=1">';

const node = (type: string, metadata: NodeMetadata = {}): CanvasNode => ({
  id: `n-${type}`,
  type,
  title: `节点 ${type}`,
  position: { x: 100, y: 100 },
  width: 340,
  height: 240,
  metadata: { status: 'idle', ...metadata },
});

function withEditor(children: ReactNode) {
  const api = {
    openPanel: vi.fn(),
    retry: vi.fn(),
    setPrompt: vi.fn(),
    patchNode: vi.fn(),
    runNode: vi.fn(),
    confirmStop: vi.fn(),
    imageSettingsOpenChange: vi.fn(),
  };
  const view = render(<EditorContext.Provider value={api as unknown as EditorApi}>{children}</EditorContext.Provider>);
  return { api, view };
}

const frame = (n: CanvasNode) => withEditor(<NodeFrame node={n} selected={false} />);

describe('node frame content', () => {
  test.each([
    ['image', 'img', '/api/files/1/raw'],
    ['video', 'video', '/api/files/2/raw'],
    ['audio', 'audio', '/api/files/3/raw'],
  ])('a %s with content is a plain %s element', (type, tag, src) => {
    const { view } = frame(node(type, { content: src, status: 'success' }));
    const el = view.container.querySelector(tag);
    expect(el?.getAttribute('src')).toBe(src);
  });

  test('a text node shows its text as text, markup included', () => {
    const { view } = frame(node('text', { content: HTML, status: 'success' }));
    expect(view.container.querySelector('.canvas-node-text')?.textContent).toBe(HTML);
    expect(view.container.querySelector('b, img')).toBeNull();
  });

  test('a loading node shows the mark whatever it holds', () => {
    const { view } = frame(node('image', { content: '/api/files/1/raw', status: 'loading' }));
    expect(view.container.querySelector('[data-node-status="loading"]')?.textContent).toBe(LOADING_TEXT);
    expect(view.container.querySelector('img')).toBeNull();
  });

  test.each([
    ['its message, as text', HTML, HTML],
    ['the fallback without one', undefined, FAILED_TEXT],
  ])('a failed node shows %s and keeps its content; 重试 asks for a retry, not for the panel', (_w, details, shown) => {
    const n = node('image', { content: '/api/files/1/raw', status: 'error', errorDetails: details });
    const { view, api } = frame(n);
    expect(view.container.querySelector('.canvas-node-error')?.textContent).toBe(shown);
    expect(view.container.querySelector('b, img')).toBeNull();
    const retry = view.getByRole('button', { name: RETRY_TEXT });
    fireEvent.pointerDown(retry, { button: 0 });
    fireEvent.click(retry);
    expect(api.retry).toHaveBeenCalledWith(n.id);
    expect(api.openPanel).not.toHaveBeenCalled();
    expect(n.metadata?.content).toBe('/api/files/1/raw');
  });

  test('a left press on the frame opens its panel; another button does not', () => {
    const n = node('image');
    const { view, api } = frame(n);
    const el = view.container.querySelector(`[data-node-id="${n.id}"]`)!;
    fireEvent.pointerDown(el, { button: 2 });
    expect(api.openPanel).not.toHaveBeenCalled();
    fireEvent.pointerDown(el, { button: 0 });
    expect(api.openPanel).toHaveBeenCalledWith(n.id);
  });
});

describe('the open node panel', () => {
  const layer = (n: CanvasNode | undefined) =>
    withEditor(
      <NodePanelLayer
        node={n}
        nodes={n ? [n] : []}
        connections={[]}
        running={false}
        palette={palette}
        toPatch={(_m, f, v) => ({ [f]: v })}
      />,
    );

  test('is drawn centred 16 below the node and 600 wide', () => {
    const n = node('image');
    const { view } = layer(n);
    const panel = view.container.querySelector<HTMLElement>(`[data-canvas-node-panel="${n.id}"]`)!;
    expect(panel.hasAttribute('data-canvas-no-zoom')).toBe(true);
    // x: 100 + 340 / 2 - 600 / 2; y: 100 + 240 + 16
    expect(panel.style.transform).toBe('translate(-30px, 356px)');
    expect(panel.style.width).toBe('600px');
  });

  test.each(['group', 'merge', 'config'])('a %s node gets no prompt panel', (type) => {
    const { view } = layer(node(type));
    expect(view.container.querySelector('[data-canvas-node-panel]')).toBeNull();
  });
});
