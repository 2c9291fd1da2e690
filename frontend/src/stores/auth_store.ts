import { create } from 'zustand';
import { api, ApiError, type User } from '../api/client';
import { getToken, setSignOutHook, setToken, USER_KEY } from '../api/session';
import { browserStorage, readJson } from '../host/browser_storage';

// Shown on the sign-in page when loomhall refused the session it had kept.
export const TEXT_SESSION_EXPIRED = '登录已失效,请重新登录';

export type AuthStatus = 'checking' | 'anonymous' | 'authed';

interface AuthState {
  status: AuthStatus;
  user: User | null;
  // Why the user is signed out when it was not their own doing (a refused session), else null.
  notice: string | null;
  bootstrap(): Promise<void>;
  loginPassword(phone: string, password: string): Promise<void>;
  loginSms(phone: string, code: string): Promise<void>;
  loginToken(token: string, account: string): Promise<void>;
  logout(): Promise<void>;
}

function cachedUser(): User | null {
  const u = readJson<User>(USER_KEY);
  return u && typeof u === 'object' && !Array.isArray(u) ? u : null;
}

function signedIn(user: User) {
  browserStorage.setItem(USER_KEY, JSON.stringify(user));
  useAuthStore.setState({ status: 'authed', user, notice: null });
}

function signedOut(notice: string | null = null) {
  browserStorage.removeItem(USER_KEY);
  useAuthStore.setState({ status: 'anonymous', user: null, notice });
}

// Restoring a kept session waits this long for loomhall; then it goes on as when loomhall is
// unreachable (the cached user, if any), rather than holding the boot screen.
export const RESTORE_LIMIT_MS = 5_000;

export const useAuthStore = create<AuthState>(() => ({
  status: 'checking',
  user: null,
  notice: null,
  async bootstrap() {
    if (!getToken()) {
      useAuthStore.setState({ status: 'anonymous', user: null });
      return;
    }
    const limit = new AbortController();
    const timer = setTimeout(() => limit.abort(), RESTORE_LIMIT_MS);
    try {
      signedIn(await api.me(limit.signal));
    } catch (err) {
      if (err instanceof ApiError && err.status === 401) {
        setToken(null);
        signedOut(TEXT_SESSION_EXPIRED);
        return;
      }
      const user = cachedUser();
      useAuthStore.setState(user ? { status: 'authed', user } : { status: 'anonymous', user: null });
    } finally {
      clearTimeout(timer);
    }
  },
  async loginPassword(phone, password) {
    signedIn(await api.loginPassword(phone, password));
  },
  async loginSms(phone, code) {
    signedIn(await api.loginSms(phone, code));
  },
  async loginToken(token, account) {
    signedIn(await api.loginToken(token, account));
  },
  async logout() {
    try {
      await api.logout();
    } catch {
      /* signed out here whatever the service said */
    }
    signedOut();
  },
}));

// A 401 to any call means loomhall no longer accepts the session.
setSignOutHook(() => signedOut(TEXT_SESSION_EXPIRED));
