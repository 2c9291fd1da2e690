export const PHONE_PATTERN = /^1[3-9]\d{9}$/;
export const TEXT_BAD_PHONE = '请输入正确的手机号';
export const TEXT_NO_SERVICE = '无法连接本机服务，请稍后重试';
export const TEXT_LOGIN_FAILED = '登录失败';
export const TEXT_SEND_FAILED = '验证码发送失败';
export const TEXT_CODE_SENT = '验证码已发送，请注意查收';

export function digitsOnly(text: string, max: number): string {
  return text.replace(/\D+/g, '').slice(0, max);
}

export function isValidPhone(phone: string): boolean {
  return PHONE_PATTERN.test(phone.trim());
}

// The text shown for a failed sign-in or code request.
export function errorTextFor(err: unknown, fallback: string): string {
  if (!(err instanceof Error)) return fallback;
  if (err.message === 'Failed to fetch' || err.message === 'Load failed') return TEXT_NO_SERVICE;
  return err.message.replace(/^\d+\s*/, '') || fallback;
}

export type SignInMode = 'password' | 'sms';

export interface SignInFields {
  mode: SignInMode;
  phone: string;
  password: string;
  code: string;
}

// Whether the submit button is enabled (it is not while a sign-in runs either).
export function canSubmit(f: SignInFields): boolean {
  return isValidPhone(f.phone) && (f.mode === 'password' ? f.password !== '' : f.code.trim() !== '');
}

// What submitting the form (button or Enter) does.
export function submitStep(f: SignInFields, submitting: boolean): 'ignore' | 'bad-phone' | 'sign-in' {
  if (submitting) return 'ignore';
  if (!isValidPhone(f.phone)) return 'bad-phone';
  return canSubmit(f) ? 'sign-in' : 'ignore';
}
