// The session token of the signed-in user. The token itself is a secret kept by the shell
// (memory only outside it); browser storage holds only its owner mark and the user record.
import { browserStorage } from '../host/browser_storage';
import { preloadedSecret, secretDelete, secretSet } from '../host/secrets';

export const TOKEN_KEY = 'canvas.token';
export const TOKEN_APP_KEY = 'canvas.token.app';
export const USER_KEY = 'canvas.user';
const OWNER_MARK = 'canvas';

// Read on first use, not when this module is evaluated: the bundler may evaluate it before the
// start-up has preloaded the secret (it shares a chunk with the entry).
let token: string | null | undefined;

function readAtLoad(): string | null {
  const stored = preloadedSecret(TOKEN_KEY);
  if (!stored) return null;
  if (browserStorage.getItem(TOKEN_APP_KEY) === OWNER_MARK) return stored;
  void secretDelete(TOKEN_KEY);
  browserStorage.removeItem(TOKEN_APP_KEY);
  browserStorage.removeItem(USER_KEY);
  return null;
}

export function getToken(): string | null {
  if (token === undefined) token = readAtLoad();
  return token;
}

export function setToken(value: string | null): void {
  token = value || null;
  if (token) {
    void secretSet(TOKEN_KEY, token);
    browserStorage.setItem(TOKEN_APP_KEY, OWNER_MARK);
  } else {
    void secretDelete(TOKEN_KEY);
    browserStorage.removeItem(TOKEN_APP_KEY);
  }
}

export function bearerHeader(): Record<string, string> {
  const t = getToken();
  return t ? { Authorization: `Bearer ${t}` } : {};
}

let onSignOut: (() => void) | null = null;

export function setSignOutHook(fn: (() => void) | null): void {
  onSignOut = fn;
}

// A 401 ends the session: clear the token and tell the auth store. Without a token, nothing.
export function applyUnauthorized(): void {
  if (!getToken()) return;
  setToken(null);
  onSignOut?.();
}
