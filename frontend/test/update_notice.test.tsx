// The update notice, the installation dialog and the messages of manual checks, with the
// shell's answers and events scripted.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { UpdateNotice } from '../src/shell/UpdateNotice';
import { PROGRESS_EVENT, SKIP_KEY, STATUS_EVENT, useUpdateStore } from '../src/shell/update_store';
import { fakeBridge } from './fake_bridge';

const initial = useUpdateStore.getState();
const NOTES = '修复了若干问题\n<b>不是粗体</b><img src=x onerror="window.__hit=1">';
const INFO = { version: '0.3.0', current_version: '0.2.21', notes: NOTES, date: null };

const message = (text: string) => screen.findByText(text, { selector: '.ant-message-notice *' });

beforeEach(() => {
  useUpdateStore.setState(initial, true);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__QUILLFEN__;
});

describe('notice', () => {
  test('comes with the first silent check 5 s after it is shown; notes are text', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const bridge = fakeBridge({ 'plugin:app|version': '0.2.21', check_update: INFO });
    render(<UpdateNotice />);
    await act(async () => vi.advanceTimersByTimeAsync(4_900));
    expect(bridge.called('check_update')).toHaveLength(0);
    await act(async () => vi.advanceTimersByTimeAsync(200));
    expect(bridge.called('check_update')).toHaveLength(1);

    const card = await screen.findByRole('dialog', { name: '发现新版本 v0.3.0' });
    expect(card.textContent).toContain('当前版本 v0.2.21。更新后应用会自动重启,画布内容已实时保存。');
    const notes = card.querySelector('.update-notice-notes')!;
    expect(notes.textContent).toBe(NOTES);
    expect(notes.querySelector('b, img')).toBeNull();
    expect((window as { __hit?: number }).__hit).toBeUndefined();

    // Skipped: gone, and the next silent check keeps it hidden.
    fireEvent.click(screen.getByRole('button', { name: '跳过此版本' }));
    expect(localStorage.getItem(SKIP_KEY)).toBe('0.3.0');
    expect(screen.queryByRole('dialog', { name: '发现新版本 v0.3.0' })).toBeNull();
    await act(async () => vi.advanceTimersByTimeAsync(21_600_000));
    expect(bridge.called('check_update')).toHaveLength(2);
    expect(useUpdateStore.getState().phase).toBe('idle');
    expect(screen.queryByRole('dialog', { name: '发现新版本 v0.3.0' })).toBeNull();
  });

  test('"稍后" puts it off until the next silent check finds it again', async () => {
    fakeBridge({ check_update: INFO });
    render(<UpdateNotice />);
    await act(async () => useUpdateStore.getState().check({ silent: true }));
    fireEvent.click(await screen.findByRole('button', { name: '稍后' }));
    expect(screen.queryByRole('dialog', { name: '发现新版本 v0.3.0' })).toBeNull();
    await act(async () => useUpdateStore.getState().check({ silent: true }));
    expect(await screen.findByRole('dialog', { name: '发现新版本 v0.3.0' })).toBeTruthy();
  });

  test('outside the desktop nothing is shown or asked', async () => {
    const { container } = render(<UpdateNotice />);
    expect(container.innerHTML).toBe('');
    expect(useUpdateStore.getState().currentVersion).toBe('');
  });
});

describe('manual checks', () => {
  test.each<[string, unknown, string, string]>([
    ['nothing new', null, '0.2.21', '已是最新版本 v0.2.21'],
    ['nothing new, version unknown', null, '', '已是最新版本'],
    ['a failure', new Error('网络不可用'), '0.2.21', '检查更新失败:网络不可用'],
  ])('%s', async (_name, answer, version, text) => {
    fakeBridge({ check_update: answer, 'plugin:app|version': version || new Error('不存在') });
    render(<UpdateNotice />);
    await waitFor(() => expect(useUpdateStore.getState().currentVersion).toBe(version));
    await act(async () => useUpdateStore.getState().check());
    expect(await message(text)).toBeTruthy();
    expect(useUpdateStore.getState()).toMatchObject({ phase: 'idle', manual: false, dismissed: true });
  });

  test('a silent failure says nothing', async () => {
    fakeBridge({ check_update: new Error('网络不可用') });
    render(<UpdateNotice />);
    await act(async () => useUpdateStore.getState().check({ silent: true }));
    expect(document.querySelector('.ant-message-notice')).toBeNull();
  });
});

describe('installation dialog', () => {
  test('follows the shell, never shows success, and offers a retry with the shell text', async () => {
    let reject: (text: string) => void = () => {};
    const bridge = fakeBridge({
      check_update: INFO,
      install_update: () => new Promise((_r, no) => (reject = no)),
    });
    render(<UpdateNotice />);
    await act(async () => useUpdateStore.getState().check());
    fireEvent.click(await screen.findByRole('button', { name: '立即更新' }));
    expect(await screen.findByText('正在更新到 v0.3.0')).toBeTruthy();
    expect(screen.getByText('正在准备更新…')).toBeTruthy();
    expect(screen.queryByRole('dialog', { name: '发现新版本 v0.3.0' })).toBeNull();
    // No close control while it runs.
    expect(screen.queryByRole('button', { name: '关闭' })).toBeNull();

    act(() => {
      bridge.emit(STATUS_EVENT, '发现新版本 0.3.0，开始下载…');
      bridge.emit(PROGRESS_EVENT, { downloaded: 1572864, total: 3145728 });
    });
    expect(await screen.findByText('发现新版本 0.3.0，开始下载… · 已下载 1.5 MB / 3.0 MB')).toBeTruthy();
    expect(screen.getByText('50%')).toBeTruthy();
    act(() => {
      bridge.emit(PROGRESS_EVENT, { downloaded: 3145728, total: 3145728 });
      bridge.emit(STATUS_EVENT, '下载完成，正在安装…');
    });
    expect(await screen.findByText('下载完成，正在安装… · 已下载 3.0 MB / 3.0 MB')).toBeTruthy();
    expect(screen.getByText('100%')).toBeTruthy();
    expect(document.querySelector('.ant-progress-status-success')).toBeNull();
    expect(screen.getByText('正在更新到 v0.3.0')).toBeTruthy();

    await act(async () => reject('下载更新失败: 更新包的签名无效'));
    expect(await screen.findByText('更新失败')).toBeTruthy();
    expect(screen.getByText('下载更新失败: 更新包的签名无效')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '重试' }));
    expect(await screen.findByText('正在更新到 v0.3.0')).toBeTruthy();
    expect(bridge.called('install_update')).toHaveLength(2);
  });

  test('a progress without a size keeps the bar at 0 with no number', async () => {
    const bridge = fakeBridge({ install_update: () => new Promise(() => {}) });
    useUpdateStore.setState({ phase: 'available', info: { ...INFO, notes: null } });
    render(<UpdateNotice />);
    fireEvent.click(await screen.findByRole('button', { name: '立即更新' }));
    await waitFor(() => expect(bridge.count(PROGRESS_EVENT)).toBe(1));
    act(() => bridge.emit(PROGRESS_EVENT, { downloaded: 524288, total: null }));
    expect(await screen.findByText('正在准备更新… · 已下载 0.5 MB')).toBeTruthy();
    expect(document.querySelector('.ant-progress-indicator')).toBeNull();
  });

  test('only its close control puts the failure form away', async () => {
    fakeBridge({ install_update: new Error('下载更新失败: 连接被重置') });
    useUpdateStore.setState({ phase: 'available', info: INFO });
    render(<UpdateNotice />);
    fireEvent.click(await screen.findByRole('button', { name: '立即更新' }));
    expect(await screen.findByText('下载更新失败: 连接被重置')).toBeTruthy();
    // Neither Escape nor a click beside it closes it; its close control does.
    const wrap = document.querySelector('.ant-modal-wrap')!;
    fireEvent.keyDown(wrap, { key: 'Escape', keyCode: 27 });
    fireEvent.mouseDown(wrap);
    fireEvent.click(wrap);
    expect(useUpdateStore.getState().phase).toBe('error');
    fireEvent.click(screen.getByRole('button', { name: '关闭' }));
    await waitFor(() => expect(useUpdateStore.getState().phase).toBe('idle'));
  });
});
