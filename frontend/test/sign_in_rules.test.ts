import { expect, test } from 'vitest';
import { digitsOnly, errorTextFor, isValidPhone } from '../src/pages/sign_in_rules';

test('a number typed with the country prefix keeps the first 11 digits and fails the check', () => {
  const kept = digitsOnly('+86 138-0000-0001', 11);
  expect(kept).toBe('86138000000');
  expect(isValidPhone(kept)).toBe(false);
  expect(isValidPhone('13800000001')).toBe(true);
  expect(isValidPhone('12800000001')).toBe(false);
  expect(digitsOnly('12a34567', 6)).toBe('123456');
});

test.each([
  [new TypeError('Failed to fetch'), '登录失败', '无法连接本机服务，请稍后重试'],
  [new TypeError('Load failed'), '登录失败', '无法连接本机服务，请稍后重试'],
  [new Error('401 账号或密码错误'), '登录失败', '账号或密码错误'],
  [new Error('502 Bad Gateway'), '登录失败', 'Bad Gateway'],
  [new Error('400 '), '验证码发送失败', '验证码发送失败'],
  [new Error(''), '登录失败', '登录失败'],
  ['thrown text', '登录失败', '登录失败'],
])('%s -> %s', (err, fallback, want) => {
  expect(errorTextFor(err, fallback)).toBe(want);
});
