// The coding dock's rules and its panel, with the shell's dock commands scripted.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { CodingDockPanel } from '../src/shell/CodingDockPanel';
import {
  nextDockStatus,
  shouldPublish,
  useCodingDockStore,
  waitPublished,
  type DockSlot,
  type DockStatus,
} from '../src/shell/coding_dock_store';
import { fakeBridge } from './fake_bridge';

const initial = useCodingDockStore.getState();

beforeEach(() => {
  useCodingDockStore.setState(initial, true);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__QUILLFEN__;
});

describe('rules', () => {
  // current, the shell's answer, ms since waiting began -> next
  test.each<[DockStatus, unknown, number, DockStatus]>([
    ['off', 'docked', 0, 'off'],
    ['off', null, 0, 'off'],
    ['waiting', 'docked', 100, 'docked'],
    ['waiting', 'detached', 100, 'detached'],
    ['waiting', null, 19_999, 'waiting'],
    ['waiting', 'Docked', 19_999, 'waiting'],
    ['waiting', null, 20_000, 'off'],
    ['waiting', 'docked', 25_000, 'docked'],
    ['docked', 'detached', 0, 'detached'],
    ['detached', 'docked', 0, 'docked'],
    ['docked', null, 0, 'off'],
    ['detached', 'other', 0, 'off'],
  ])('%s + %j after %d ms -> %s', (current, answer, ms, next) => {
    expect(nextDockStatus(current, answer, ms)).toBe(next);
  });

  const at = (x: number, y: number, width: number, height: number): DockSlot => ({ x, y, width, height });
  test.each<[DockSlot | null, DockSlot, boolean]>([
    [null, at(868, 12, 400, 776), true],
    [null, at(868, 12, 0, 776), false],
    [null, at(868, 12, 400, -1), false],
    [at(868, 12, 400, 776), at(868, 12, 400, 776), false],
    [at(868, 12, 400, 776), at(868.3, 12, 400.3, 776), false],
    [at(868, 12, 400, 776), at(868, 12, 400.5, 776), true],
    [at(868, 12, 400, 776), at(867.5, 12, 400, 776), true],
    [at(868, 12, 400, 776), at(868, 12, 400, 776.6), true],
  ])('last %j, measured %j -> publish %s', (last, next, want) => {
    expect(shouldPublish(last, next)).toBe(want);
  });

  test('begin only from off; off forgets the publish', () => {
    const s = () => useCodingDockStore.getState();
    s().begin();
    expect(s()).toMatchObject({ status: 'waiting', published: false });
    expect(s().since).toBeGreaterThan(0);
    s().setPublished(true);
    s().setStatus('docked');
    const since = s().since;
    s().begin();
    expect(s()).toMatchObject({ status: 'docked', published: true, since });
    s().setStatus('off');
    expect(s()).toMatchObject({ status: 'off', published: false });
  });

  test('waitPublished settles at once, on the publish, or at its limit', async () => {
    vi.useFakeTimers();
    useCodingDockStore.setState({ published: true });
    await expect(waitPublished()).resolves.toBe(true);

    useCodingDockStore.setState({ published: false });
    let settled: boolean | null = null;
    void waitPublished().then((v) => (settled = v));
    await vi.advanceTimersByTimeAsync(500);
    expect(settled).toBeNull();
    useCodingDockStore.getState().setPublished(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(true);

    useCodingDockStore.setState({ published: false });
    settled = null;
    void waitPublished(1000).then((v) => (settled = v));
    await vi.advanceTimersByTimeAsync(999);
    expect(settled).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(settled).toBe(false);
  });
});

describe('panel', () => {
  // The page lays nothing out here: the box reports the rectangle the test gives it.
  let rect = { left: 868, top: 12, width: 400, height: 776 };
  beforeEach(() => {
    rect = { left: 868, top: 12, width: 400, height: 776 };
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(() => ({
      ...rect,
      x: rect.left,
      y: rect.top,
      right: 0,
      bottom: 0,
      toJSON: () => ({}),
    }));
  });

  const frame = () => act(async () => vi.advanceTimersByTimeAsync(20));
  const poll = () => act(async () => vi.advanceTimersByTimeAsync(300));

  test('publishes its box while shown, follows the report and withdraws when it goes', async () => {
    vi.useFakeTimers();
    const bridge = fakeBridge({
      coding_dock_publish: null,
      coding_dock_clear: null,
      coding_dock_state: null,
      'plugin:window|is_fullscreen': false,
    });
    render(<CodingDockPanel />);
    expect(document.querySelector('[data-coding-dock]')).toBeNull();
    expect(bridge.calls).toEqual([]);

    act(() => useCodingDockStore.getState().begin());
    expect(screen.getByText('正在打开 Coding 对话…')).toBeTruthy();
    await frame();
    expect(bridge.called('coding_dock_publish').map((c) => c.args)).toEqual([
      { slot: { x: 868, y: 12, width: 400, height: 776 } },
    ]);
    expect(useCodingDockStore.getState().published).toBe(true);
    expect(bridge.called('plugin:window|is_fullscreen')).toHaveLength(1);

    // A resize by 0.3 px sends nothing; by 0.5 px the new rectangle.
    rect = { ...rect, width: 400.3 };
    act(() => void window.dispatchEvent(new Event('resize')));
    await frame();
    expect(bridge.called('coding_dock_publish')).toHaveLength(1);
    rect = { ...rect, width: 400.5 };
    act(() => void window.dispatchEvent(new Event('resize')));
    await frame();
    expect(bridge.called('coding_dock_publish').at(-1)!.args).toEqual({
      slot: { x: 868, y: 12, width: 400.5, height: 776 },
    });

    bridge.answers.coding_dock_state = 'docked';
    await poll();
    expect(screen.getByText('Coding 对话')).toBeTruthy();
    expect(screen.queryByRole('button', { name: '收起吸附位' })).toBeNull();
    const column = document.querySelector<HTMLElement>('[data-coding-dock]')!;
    expect(column.style.position).toBe('relative');
    expect(column.style.width).toBe('412px');

    // Detached: out of the flow, but still measured and published.
    bridge.answers.coding_dock_state = 'detached';
    await poll();
    const out = document.querySelector<HTMLElement>('[data-coding-dock="detached"]')!;
    expect(out.style.position).toBe('fixed');
    expect(out.style.opacity).toBe('0');
    expect(out.style.pointerEvents).toBe('none');
    expect(out.getAttribute('aria-hidden')).toBe('true');
    rect = { ...rect, height: 700 };
    act(() => void window.dispatchEvent(new Event('resize')));
    await frame();
    expect(bridge.called('coding_dock_publish').at(-1)!.args).toEqual({
      slot: { x: 868, y: 12, width: 400.5, height: 700 },
    });

    // The report disappears: off, and the slot is withdrawn.
    expect(bridge.called('coding_dock_clear')).toHaveLength(0);
    bridge.answers.coding_dock_state = null;
    await poll();
    expect(document.querySelector('[data-coding-dock]')).toBeNull();
    expect(bridge.called('coding_dock_clear')).toHaveLength(1);
    expect(useCodingDockStore.getState()).toMatchObject({ status: 'off', published: false });
  });

  test('waiting gives up after 20 s; a late report is ignored', async () => {
    vi.useFakeTimers();
    const bridge = fakeBridge({ coding_dock_publish: null, coding_dock_clear: null, coding_dock_state: null });
    render(<CodingDockPanel />);
    act(() => useCodingDockStore.getState().begin());
    await act(async () => vi.advanceTimersByTimeAsync(19_500));
    expect(useCodingDockStore.getState().status).toBe('waiting');
    await act(async () => vi.advanceTimersByTimeAsync(600));
    expect(useCodingDockStore.getState().status).toBe('off');
    expect(bridge.called('coding_dock_clear')).toHaveLength(1);
    const polls = bridge.called('coding_dock_state').length;
    bridge.answers.coding_dock_state = 'docked';
    await act(async () => vi.advanceTimersByTimeAsync(5_000));
    expect(bridge.called('coding_dock_state')).toHaveLength(polls);
    expect(useCodingDockStore.getState().status).toBe('off');
  });

  test('an answer that comes after the panel went away is dropped', async () => {
    vi.useFakeTimers();
    let answer: (v: unknown) => void = () => {};
    fakeBridge({
      coding_dock_publish: null,
      coding_dock_clear: null,
      coding_dock_state: () => new Promise((r) => (answer = r)),
    });
    render(<CodingDockPanel />);
    act(() => useCodingDockStore.getState().begin());
    await poll();
    fireEvent.click(screen.getByRole('button', { name: '收起吸附位' }));
    expect(useCodingDockStore.getState().status).toBe('off');
    await act(async () => answer('docked'));
    expect(useCodingDockStore.getState().status).toBe('off');
  });

  test('full screen, a failing publish and a failing poll', async () => {
    vi.useFakeTimers();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const bridge = fakeBridge({
      coding_dock_publish: new Error('写入吸附位失败: 磁盘已满'),
      coding_dock_clear: new Error('ignored'),
      coding_dock_state: 'docked',
      'plugin:window|is_fullscreen': true,
    });
    render(<CodingDockPanel />);
    act(() => useCodingDockStore.getState().begin());
    await frame();
    expect(warn).toHaveBeenCalledWith('[coding-dock] publish failed', '写入吸附位失败: 磁盘已满');
    expect(useCodingDockStore.getState().published).toBe(false);
    await poll();
    expect(screen.getByText('全屏时 Coding 对话窗无法贴到这里,退出全屏后会自动回来')).toBeTruthy();
    // The same rectangle is not sent again after a failure.
    act(() => void window.dispatchEvent(new Event('resize')));
    await frame();
    expect(bridge.called('coding_dock_publish')).toHaveLength(1);
    // A full-screen query that fails keeps the last answer.
    bridge.answers['plugin:window|is_fullscreen'] = new Error('窗口不可用');
    act(() => void window.dispatchEvent(new Event('resize')));
    await frame();
    expect(screen.getByText('全屏时 Coding 对话窗无法贴到这里,退出全屏后会自动回来')).toBeTruthy();

    bridge.answers.coding_dock_state = new Error('读不到');
    await poll();
    expect(useCodingDockStore.getState().status).toBe('off');
  });
});
