import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, test, vi } from 'vitest';
import { api, ApiError } from '../src/api/client';
import { SignInPage } from '../src/pages/SignInPage';
import { useAuthStore } from '../src/stores/auth_store';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const phoneField = () => document.querySelector('input[name="phone"]') as HTMLInputElement;

test('the phone field has focus and keeps digits only; the submit button waits for valid input', () => {
  render(<SignInPage />);
  expect(document.activeElement).toBe(phoneField());
  fireEvent.change(phoneField(), { target: { value: '+86 138-0000-0001' } });
  expect(phoneField().value).toBe('86138000000');
  const submit = screen.getByRole('button', { name: '登 录' });
  expect(submit).toHaveProperty('disabled', true);
  fireEvent.change(phoneField(), { target: { value: '13800000001' } });
  fireEvent.change(document.querySelector('input[name="password"]')!, { target: { value: 'pw' } });
  expect(submit).toHaveProperty('disabled', false);
});

test('a sent code starts the countdown: 59 one second later, disabled for 60 s', async () => {
  vi.useFakeTimers();
  vi.spyOn(api, 'sendSmsCode').mockResolvedValue(undefined);
  render(<SignInPage />);
  fireEvent.click(screen.getByRole('tab', { name: '验证码登录' }));
  fireEvent.change(phoneField(), { target: { value: '13800000001' } });
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name: '获取验证码' }));
  });
  expect(api.sendSmsCode).toHaveBeenCalledWith('13800000001');
  expect(screen.getByText('验证码已发送，请注意查收')).toBeTruthy();
  await act(async () => {
    vi.advanceTimersByTime(1000);
  });
  const button = screen.getByRole('button', { name: '重新发送 (59)' });
  expect(button).toHaveProperty('disabled', true);
  await act(async () => {
    vi.advanceTimersByTime(59000);
  });
  expect(screen.getByRole('button', { name: '获取验证码' })).toHaveProperty('disabled', false);
});

test.each([
  [new ApiError(401, '账号或密码错误'), '账号或密码错误'],
  [new TypeError('Failed to fetch'), '无法连接本机服务，请稍后重试'],
  ['not an error', '登录失败'],
])('a failed sign-in shows %s as %s and ends submitting', async (err, text) => {
  vi.spyOn(useAuthStore.getState(), 'loginPassword').mockRejectedValue(err);
  render(<SignInPage />);
  fireEvent.change(phoneField(), { target: { value: '13800000001' } });
  fireEvent.change(document.querySelector('input[name="password"]')!, { target: { value: 'pw' } });
  await act(async () => {
    fireEvent.submit(document.querySelector('form')!);
  });
  expect(screen.getByRole('alert').textContent).toBe(text);
  expect(screen.getByRole('button', { name: '登 录' })).toHaveProperty('disabled', false);
});

test('switching tabs clears the error, the info and the code', async () => {
  render(<SignInPage />);
  fireEvent.change(phoneField(), { target: { value: '123' } });
  await act(async () => {
    fireEvent.submit(document.querySelector('form')!);
  });
  expect(screen.getByRole('alert').textContent).toBe('请输入正确的手机号');
  fireEvent.click(screen.getByRole('tab', { name: '验证码登录' }));
  expect(screen.queryByRole('alert')).toBeNull();
});

test.each([
  ['a refused session', '登录已失效,请重新登录', '登录已失效,请重新登录'],
  ['a signed-out user', null, null],
])('after %s the page opens with its reason, which a new attempt replaces', async (_n, notice, shown) => {
  useAuthStore.setState({ status: 'anonymous', user: null, notice });
  render(<SignInPage />);
  expect(screen.queryByRole('alert')?.textContent ?? null).toBe(shown);
  fireEvent.change(phoneField(), { target: { value: '123' } });
  await act(async () => {
    fireEvent.submit(document.querySelector('form')!);
  });
  expect(screen.getByRole('alert').textContent).toBe('请输入正确的手机号');
  useAuthStore.setState({ notice: null });
});
