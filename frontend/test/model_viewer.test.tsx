// The 3D preview's overlay follows the drawing it has now, not one it disposed of.
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

interface FakeHandle {
  resolve: () => void;
  reject: (e: Error) => void;
  disposed: boolean;
}
const handles: FakeHandle[] = [];

vi.mock('../src/canvas/nodes/model3d/viewer_core', () => ({
  mountViewer: () => {
    let resolve!: () => void;
    let reject!: (e: Error) => void;
    const ready = new Promise<void>((res, rej) => {
      resolve = res;
      reject = rej;
    });
    const h: FakeHandle = { resolve, reject, disposed: false };
    handles.push(h);
    return { ready, dispose: () => (h.disposed = true) };
  },
}));

const { ModelViewer, OFF_SCREEN_KEEP_MS } = await import('../src/canvas/nodes/model3d/ModelViewer');

let onScreen: (visible: boolean) => void = () => {};
beforeEach(() => {
  handles.length = 0;
  vi.stubGlobal(
    'IntersectionObserver',
    class {
      constructor(cb: (entries: Array<{ isIntersecting: boolean }>) => void) {
        onScreen = (v) => cb([{ isIntersecting: v }]);
      }
      observe() {}
      disconnect() {}
    },
  );
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

// leaves the screen for longer than a viewer keeps its drawing
const leave = () => {
  act(() => onScreen(false));
  act(() => {
    vi.advanceTimersByTime(OFF_SCREEN_KEEP_MS);
  });
};

const stateOf = (c: HTMLElement) => c.querySelector('[data-model-viewer]')!.getAttribute('data-model-viewer');
const settle = () => act(async () => {});

describe('model viewer state', () => {
  test('ready only while its drawing lives; back on screen it loads again', async () => {
    vi.useFakeTimers();
    const { container } = render(<ModelViewer url="http://x/a.glb" format="glb" />);
    act(() => onScreen(true));
    expect(handles).toHaveLength(1);
    handles[0].resolve();
    await settle();
    expect(stateOf(container)).toBe('ready');

    leave();
    expect(handles[0].disposed).toBe(true);
    expect(stateOf(container)).toBe('loading');

    act(() => onScreen(true));
    expect(handles).toHaveLength(2);
    expect(stateOf(container)).toBe('loading');
    handles[1].resolve();
    await settle();
    expect(stateOf(container)).toBe('ready');
  });

  test.each([
    ['resolves', (h: FakeHandle) => h.resolve()],
    ['fails', (h: FakeHandle) => h.reject(new Error('坏文件'))],
  ])('a viewer disposed before it loaded shows nothing when its load %s', async (_, settleOld) => {
    vi.useFakeTimers();
    const { container } = render(<ModelViewer url="http://x/a.glb" format="glb" />);
    act(() => onScreen(true));
    leave();
    settleOld(handles[0]);
    await settle();
    expect(stateOf(container)).toBe('loading');

    // the next mount's outcome is the one shown
    act(() => onScreen(true));
    handles[1].reject(new Error('读取模型失败(500)'));
    await settle();
    expect(stateOf(container)).toBe('error');
    expect(container.textContent).toContain('预览失败:读取模型失败(500)');
  });

  test('a viewer off screen for a moment keeps its drawing', async () => {
    vi.useFakeTimers();
    const { container } = render(<ModelViewer url="http://x/a.glb" format="glb" />);
    act(() => onScreen(true));
    handles[0].resolve();
    await settle();
    act(() => onScreen(false));
    act(() => {
      vi.advanceTimersByTime(OFF_SCREEN_KEEP_MS - 1);
    });
    act(() => onScreen(true));
    act(() => {
      vi.advanceTimersByTime(OFF_SCREEN_KEEP_MS);
    });
    expect(handles).toHaveLength(1);
    expect(handles[0].disposed).toBe(false);
    expect(stateOf(container)).toBe('ready');
  });
});
