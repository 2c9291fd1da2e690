import { EyeInvisibleOutlined, EyeOutlined } from '@ant-design/icons';
import { useEffect, useRef, useState } from 'react';
import { api } from '../api/client';
import { useAuthStore } from '../stores/auth_store';
import {
  canSubmit,
  digitsOnly,
  errorTextFor,
  isValidPhone,
  submitStep,
  TEXT_BAD_PHONE,
  TEXT_CODE_SENT,
  TEXT_LOGIN_FAILED,
  TEXT_SEND_FAILED,
  type SignInMode,
} from './sign_in_rules';
import './sign_in.css';

export function SignInPage() {
  const [mode, setMode] = useState<SignInMode>('password');
  const [phone, setPhone] = useState('');
  const [password, setPassword] = useState('');
  const [code, setCode] = useState('');
  const [shown, setShown] = useState(false);
  const [submitting, setSubmitting] = useState(false);
  const [sending, setSending] = useState(false);
  const [countdown, setCountdown] = useState(0);
  // A refused session says so until the user does something else.
  const [error, setError] = useState(() => useAuthStore.getState().notice ?? '');
  const [info, setInfo] = useState('');
  const phoneRef = useRef<HTMLInputElement>(null);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);

  useEffect(() => {
    phoneRef.current?.focus();
    return () => {
      if (timer.current) clearInterval(timer.current);
    };
  }, []);

  const phoneOk = isValidPhone(phone);
  const fields = { mode, phone, password, code };

  const switchMode = (m: SignInMode) => {
    setMode(m);
    setError('');
    setInfo('');
    setCode('');
  };

  const startCountdown = () => {
    setCountdown(60);
    if (timer.current) clearInterval(timer.current);
    timer.current = setInterval(() => {
      setCountdown((s) => {
        if (s <= 1) {
          if (timer.current) clearInterval(timer.current);
          timer.current = null;
          return 0;
        }
        return s - 1;
      });
    }, 1000);
  };

  const sendCode = async () => {
    if (!phoneOk) {
      setError(TEXT_BAD_PHONE);
      return;
    }
    setError('');
    setInfo('');
    setSending(true);
    try {
      await api.sendSmsCode(phone.trim());
      setInfo(TEXT_CODE_SENT);
      startCountdown();
    } catch (err) {
      setError(errorTextFor(err, TEXT_SEND_FAILED));
    } finally {
      setSending(false);
    }
  };

  const submit = async (e?: React.FormEvent) => {
    e?.preventDefault();
    const step = submitStep(fields, submitting);
    if (step === 'bad-phone') setError(TEXT_BAD_PHONE);
    if (step !== 'sign-in') return;
    setSubmitting(true);
    setError('');
    const store = useAuthStore.getState();
    try {
      if (mode === 'sms') await store.loginSms(phone.trim(), code.trim());
      else await store.loginPassword(phone.trim(), password);
    } catch (err) {
      setError(errorTextFor(err, TEXT_LOGIN_FAILED));
      setSubmitting(false);
    }
  };

  // The browser does not submit by Enter while the submit button is disabled, yet Enter with a
  // bad number has to say so: the form is submitted here for every Enter in a field.
  const onKeyDown = (e: React.KeyboardEvent<HTMLFormElement>) => {
    if (e.key !== 'Enter' || e.nativeEvent.isComposing || !(e.target instanceof HTMLInputElement)) return;
    e.preventDefault();
    e.currentTarget.requestSubmit();
  };

  const sendLabel = sending ? '发送中…' : countdown > 0 ? `重新发送 (${countdown})` : '获取验证码';

  return (
    <div className="signin-page">
      <form className="signin-panel" onSubmit={(e) => void submit(e)} onKeyDown={onKeyDown}>
        <img className="signin-logo" src="/logo.svg" alt="QuillfenCanvas" />
        <h1>欢迎使用 QuillfenCanvas</h1>
        <p className="signin-sub">请使用 Quillfen 账号登录</p>
        <div className="signin-tabs" role="tablist">
          <button
            type="button"
            role="tab"
            aria-selected={mode === 'password'}
            tabIndex={-1}
            onClick={() => switchMode('password')}
          >
            密码登录
          </button>
          <button
            type="button"
            role="tab"
            aria-selected={mode === 'sms'}
            tabIndex={-1}
            onClick={() => switchMode('sms')}
          >
            验证码登录
          </button>
        </div>
        <div className="signin-field">
          <label htmlFor="signin-phone">手机号</label>
          <input
            ref={phoneRef}
            id="signin-phone"
            name="phone"
            inputMode="numeric"
            autoComplete="tel"
            placeholder="请输入手机号"
            value={phone}
            onChange={(e) => setPhone(digitsOnly(e.target.value, 11))}
          />
        </div>
        {mode === 'password' ? (
          <div className="signin-field">
            <label htmlFor="signin-password">密码</label>
            <div className="signin-row">
              <input
                id="signin-password"
                name="password"
                type={shown ? 'text' : 'password'}
                autoComplete="current-password"
                placeholder="请输入密码"
                value={password}
                onChange={(e) => setPassword(e.target.value)}
              />
              <button
                type="button"
                className="signin-eye"
                tabIndex={-1}
                aria-label={shown ? '隐藏密码' : '显示密码'}
                title={shown ? '隐藏密码' : '显示密码'}
                onClick={() => setShown((v) => !v)}
              >
                {shown ? <EyeInvisibleOutlined /> : <EyeOutlined />}
              </button>
            </div>
          </div>
        ) : (
          <div className="signin-field">
            <label htmlFor="signin-code">验证码</label>
            <div className="signin-row">
              <input
                id="signin-code"
                name="code"
                inputMode="numeric"
                autoComplete="one-time-code"
                placeholder="请输入验证码"
                value={code}
                onChange={(e) => setCode(digitsOnly(e.target.value, 6))}
              />
              <button
                type="button"
                className="signin-send"
                disabled={sending || countdown > 0 || !phoneOk}
                onClick={() => void sendCode()}
              >
                {sendLabel}
              </button>
            </div>
          </div>
        )}
        {error ? (
          <div className="signin-error" role="alert">
            {error}
          </div>
        ) : info ? (
          <div className="signin-info">{info}</div>
        ) : null}
        <button type="submit" className="signin-submit" disabled={submitting || !canSubmit(fields)}>
          {submitting ? '登录中…' : '登 录'}
        </button>
        <p className="signin-foot">使用 Quillfen 云账号登录，账号信息只保存在这台电脑上。</p>
      </form>
    </div>
  );
}
