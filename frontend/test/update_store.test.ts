import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import {
  CHANNEL_KEY,
  INSTALL_ID_KEY,
  NOT_DESKTOP_TEXT,
  PREPARING_TEXT,
  PROGRESS_EVENT,
  SKIP_KEY,
  STATUS_EVENT,
  formatMegabytes,
  makeInstallId,
  progressLine,
  progressPercent,
  readUpdateInfo,
  requestIdentity,
  useUpdateStore,
  type UpdatePhase,
} from '../src/shell/update_store';
import { useAuthStore } from '../src/stores/auth_store';
import { fakeBridge as shell } from './fake_bridge';

const initial = useUpdateStore.getState();
const INFO = { version: '0.3.0', current_version: '0.2.21', notes: '说明', date: null };

beforeEach(() => {
  useUpdateStore.setState(initial, true);
  useAuthStore.setState({ user: null });
});

afterEach(() => {
  delete window.__QUILLFEN__;
});

describe('check', () => {
  // silent, the shell's answer, the stored skipped version -> phase, info kept, manual
  test.each<[string, boolean, unknown, string | null, UpdatePhase, boolean]>([
    ['manual, nothing new', false, null, null, 'latest', false],
    ['silent, nothing new', true, null, null, 'idle', false],
    ['manual, a version', false, INFO, null, 'available', true],
    ['silent, a version', true, INFO, null, 'available', true],
    ['silent, the skipped version', true, INFO, '0.3.0', 'idle', true],
    ['manual, the skipped version', false, INFO, '0.3.0', 'available', true],
    ['silent, a newer one than skipped', true, { ...INFO, version: '0.3.1' }, '0.3.0', 'available', true],
    ['manual, no version in the answer', false, { notes: 'x' }, null, 'latest', false],
  ])('%s', async (_name, silent, answer, skipped, phase, hasInfo) => {
    shell({ check_update: answer });
    if (skipped) localStorage.setItem(SKIP_KEY, skipped);
    useUpdateStore.setState({ dismissed: true, info: hasInfo ? null : INFO });
    await useUpdateStore.getState().check({ silent });
    const s = useUpdateStore.getState();
    expect(s.phase).toBe(phase);
    expect(s.manual).toBe(!silent);
    expect(s.info !== null).toBe(hasInfo);
    // A found version clears the put-off notice, also a skipped one.
    if (hasInfo) expect(s.dismissed).toBe(false);
  });

  test.each<[boolean, UpdatePhase]>([
    [false, 'error'],
    [true, 'idle'],
  ])('a rejected check, silent %s, gives %s with the shell text', async (silent, phase) => {
    shell({ check_update: new Error('更新服务器返回 500') });
    await useUpdateStore.getState().check({ silent });
    const s = useUpdateStore.getState();
    expect(s).toMatchObject({ phase, errorFrom: 'check', error: '更新服务器返回 500' });
  });

  test.each<UpdatePhase>(['checking', 'installing'])('does nothing while %s', async (phase) => {
    const { calls } = shell({ check_update: INFO });
    useUpdateStore.setState({ phase });
    await useUpdateStore.getState().check();
    expect(calls).toEqual([]);
    expect(useUpdateStore.getState().phase).toBe(phase);
  });

  test('outside the desktop a manual check fails with its text and a silent one says nothing', async () => {
    await useUpdateStore.getState().check({ silent: true });
    expect(useUpdateStore.getState().phase).toBe('idle');
    await useUpdateStore.getState().check();
    expect(useUpdateStore.getState()).toMatchObject({
      phase: 'error',
      errorFrom: 'check',
      manual: true,
      error: NOT_DESKTOP_TEXT,
    });
  });

  test('the phase is "checking" while the shell answers', async () => {
    let answer: (v: unknown) => void = () => {};
    shell({ check_update: new Promise((r) => (answer = r)) });
    const done = useUpdateStore.getState().check();
    expect(useUpdateStore.getState().phase).toBe('checking');
    answer(null);
    await done;
    expect(useUpdateStore.getState().phase).toBe('latest');
  });
});

describe('request identity', () => {
  // signed-in user id, beta -> arguments beside installId
  test.each<[string, unknown, boolean, Record<string, string>]>([
    ['no user', undefined, false, {}],
    ['user 42 with beta', '42', true, { accountId: '42', channel: 'beta' }],
    ['user 0 as text', 0, false, { accountId: '0' }],
    ['user "0"', '0', false, { accountId: '0' }],
    ['an empty id', '', true, { channel: 'beta' }],
  ])('%s', async (_name, id, beta, want) => {
    const { calls } = shell({ check_update: null });
    if (id !== undefined) useAuthStore.setState({ user: { id: id as string } });
    useUpdateStore.getState().setBeta(beta);
    await useUpdateStore.getState().check();
    const args = calls[0].args as Record<string, string>;
    expect(args.installId).toBe(localStorage.getItem(INSTALL_ID_KEY));
    const rest: Record<string, string> = { ...args };
    delete rest.installId;
    expect(rest).toEqual(want);
  });

  test('the install id is made once and kept', () => {
    const first = requestIdentity().installId;
    expect(first).toMatch(/^[0-9a-f-]{36}$/);
    expect(requestIdentity().installId).toBe(first);
    localStorage.setItem(INSTALL_ID_KEY, 'kept-id');
    expect(requestIdentity().installId).toBe('kept-id');
  });

  test('without randomUUID the id is the time in base 36, "-" and 8 characters', () => {
    vi.spyOn(crypto, 'randomUUID').mockImplementation(() => {
      throw new Error('not in a secure context');
    });
    try {
      expect(makeInstallId()).toMatch(/^[0-9a-z]+-[0-9a-z]{8}$/);
    } finally {
      vi.restoreAllMocks();
    }
  });

  test('beta on stores the channel, off removes the key', () => {
    useUpdateStore.getState().setBeta(true);
    expect(localStorage.getItem(CHANNEL_KEY)).toBe('beta');
    expect(useUpdateStore.getState().beta).toBe(true);
    useUpdateStore.getState().setBeta(false);
    expect(localStorage.getItem(CHANNEL_KEY)).toBeNull();
    expect(useUpdateStore.getState().beta).toBe(false);
  });
});

describe('install', () => {
  test('"nothing to install" ends in "latest"; a rejection keeps the shell text for the dialog', async () => {
    shell({ install_update: false });
    useUpdateStore.setState({ phase: 'available', info: INFO, downloaded: 5, total: 9, error: 'alt' });
    await useUpdateStore.getState().install();
    expect(useUpdateStore.getState()).toMatchObject({ phase: 'latest', info: null, downloaded: 0, total: 0 });

    shell({ install_update: new Error('下载更新失败: 更新包的签名无效') });
    await useUpdateStore.getState().install();
    expect(useUpdateStore.getState()).toMatchObject({
      phase: 'error',
      errorFrom: 'install',
      error: '下载更新失败: 更新包的签名无效',
    });
  });

  test('no answer but false ever ends the installation', async () => {
    shell({ install_update: true });
    useUpdateStore.setState({ phase: 'available', info: INFO });
    await useUpdateStore.getState().install();
    expect(useUpdateStore.getState()).toMatchObject({ phase: 'installing', statusText: PREPARING_TEXT });
  });

  test('one installation at a time; a check meanwhile does nothing', async () => {
    let finish: (v: unknown) => void = () => {};
    const { calls } = shell({ install_update: new Promise((r) => (finish = r)), check_update: INFO });
    const first = useUpdateStore.getState().install();
    await useUpdateStore.getState().install();
    await useUpdateStore.getState().check();
    expect(calls.map((c) => c.cmd)).toEqual(['install_update']);
    finish(false);
    await first;
  });

  test('status and progress events reach the store; a second init listens once', async () => {
    const s = shell({ 'plugin:app|version': '0.2.21' });
    await useUpdateStore.getState().init();
    useUpdateStore.setState({ currentVersion: '' });
    await useUpdateStore.getState().init();
    expect(s.count(STATUS_EVENT)).toBe(1);
    expect(s.count(PROGRESS_EVENT)).toBe(1);
    expect(useUpdateStore.getState().currentVersion).toBe('0.2.21');
    // Once the version is known, init asks nothing more.
    await useUpdateStore.getState().init();
    expect(s.calls.filter((c) => c.cmd === 'plugin:app|version')).toHaveLength(2);

    s.emit(STATUS_EVENT, '发现新版本 0.3.0，开始下载…');
    s.emit(PROGRESS_EVENT, { downloaded: 524288, total: null });
    expect(useUpdateStore.getState()).toMatchObject({
      statusText: '发现新版本 0.3.0，开始下载…',
      downloaded: 524288,
      total: 0,
    });
    s.emit(PROGRESS_EVENT, { downloaded: 1048576, total: 2097152 });
    expect(useUpdateStore.getState()).toMatchObject({ downloaded: 1048576, total: 2097152 });
  });

  test('a failing version query leaves the version empty', async () => {
    shell({ 'plugin:app|version': new Error('命令 plugin:app|version 不存在') });
    await useUpdateStore.getState().init();
    expect(useUpdateStore.getState().currentVersion).toBe('');
  });
});

describe('dismiss', () => {
  // phase before, skip -> phase after, stored skip
  test.each<[UpdatePhase, boolean, UpdatePhase, string | null]>([
    ['available', false, 'available', null],
    ['available', true, 'available', '0.3.0'],
    ['latest', false, 'idle', null],
    ['error', false, 'idle', null],
    ['installing', false, 'installing', null],
  ])('%s, skip %s -> %s', (phase, skip, after, stored) => {
    useUpdateStore.setState({ phase, info: INFO, manual: true, errorFrom: 'install' });
    useUpdateStore.getState().dismiss(skip);
    expect(useUpdateStore.getState()).toMatchObject({ phase: after, dismissed: true, manual: false, errorFrom: '' });
    expect(localStorage.getItem(SKIP_KEY)).toBe(stored);
  });

  test('skipping without a version stores nothing', () => {
    useUpdateStore.getState().dismiss(true);
    expect(localStorage.getItem(SKIP_KEY)).toBeNull();
  });
});

describe('shown values', () => {
  test.each<[number, number, number, boolean]>([
    [0, 0, 0, false],
    [500, 0, 0, false],
    [1, 3, 33, true],
    [2, 3, 67, true],
    [10, 10, 100, true],
    [12, 10, 100, true],
  ])('%d of %d -> %d %%, number %s', (downloaded, total, percent, showNumber) => {
    expect(progressPercent(downloaded, total)).toEqual({ percent, showNumber });
  });

  test.each<[number, number, string]>([
    [0, 0, '正在准备更新…'],
    [0, 2097152, '正在准备更新…'],
    [1572864, 0, '正在准备更新… · 已下载 1.5 MB'],
    [1572864, 3145728, '正在准备更新… · 已下载 1.5 MB / 3.0 MB'],
  ])('%d of %d -> %s', (downloaded, total, line) => {
    expect(progressLine(PREPARING_TEXT, downloaded, total)).toBe(line);
  });

  test('sizes in MB with one decimal', () => {
    expect(formatMegabytes(300_000)).toBe('0.3 MB');
    expect(formatMegabytes(0)).toBe('0.0 MB');
  });

  test.each<[unknown, unknown]>([
    [null, null],
    ['0.3.0', null],
    [{ version: '' }, null],
    [{ version: 3 }, null],
    [
      { version: '0.3.0', current_version: '0.2.21', notes: null, date: '2025-12-01 8:20:03.0 +00:00:00' },
      { version: '0.3.0', current_version: '0.2.21', notes: null, date: '2025-12-01 8:20:03.0 +00:00:00' },
    ],
    [
      { version: '0.3.0', notes: 7 },
      { version: '0.3.0', current_version: '', notes: null, date: null },
    ],
  ])('answer %j reads as %j', (answer, info) => {
    expect(readUpdateInfo(answer)).toEqual(info);
  });
});
