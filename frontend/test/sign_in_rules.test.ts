import { expect, test } from 'vitest';
import { canSubmit, digitsOnly, errorTextFor, isValidPhone, submitStep } from '../src/pages/sign_in_rules';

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

const GOOD = '13800000001';
test.each([
  // mode, phone, password, code, submitting, button enabled, what a submit does
  ['password', GOOD, 'pw', '', false, true, 'sign-in'],
  ['password', ' 13800000001 ', 'pw', '', false, true, 'sign-in'],
  ['password', GOOD, '', '123456', false, false, 'ignore'],
  ['password', '1380000', 'pw', '', false, false, 'bad-phone'],
  ['password', '', '', '', false, false, 'bad-phone'],
  ['sms', GOOD, '', '123456', false, true, 'sign-in'],
  ['sms', GOOD, 'pw', '  ', false, false, 'ignore'],
  ['sms', '12800000001', '', '123456', false, false, 'bad-phone'],
  ['password', GOOD, 'pw', '', true, true, 'ignore'],
  ['sms', '1380000', '', '', true, false, 'ignore'],
] as const)(
  '%s mode, phone %j, password %j, code %j, submitting %s',
  (mode, phone, password, code, submitting, enabled, step) => {
    const fields = { mode, phone, password, code };
    expect(canSubmit(fields)).toBe(enabled);
    expect(submitStep(fields, submitting)).toBe(step);
  },
);
