// How the page answers QuillfenCoding's request to sign in with its account: sign in when
// nobody is, agree when it is the same user, and otherwise ask the user once, in the
// background, whether to switch.
import type { SignInRequest, SignInResult } from './kit_bridge';
import {
  switchMessage,
  TEXT_LOGIN_FAILED,
  TEXT_SWITCH_CANCEL,
  TEXT_SWITCH_CONFIRM,
  TEXT_SWITCH_FAILED,
  TEXT_SWITCH_TITLE,
} from './texts';

export interface PolicyUser {
  id: string | number;
  name?: unknown;
}

export interface SignInPolicyDeps {
  auth(): { status: string; user: PolicyUser | null };
  // Resolves once the auth state is no longer "checking".
  settled(): Promise<void>;
  loginToken(token: string, account: string): Promise<void>;
  // Sends the canvases' pending saves before the account, and with it the library, changes.
  flush(): Promise<void>;
  confirm(title: string, options: { message: string; confirmLabel: string; cancelLabel: string }): Promise<boolean>;
  alert(title: string, message: string): Promise<void>;
  // Bring the main window to the front.
  unminimize: () => Promise<unknown>;
  focus: () => Promise<unknown>;
  warn(...parts: unknown[]): void;
}

// The error's own message when it has one, else the fixed text. A refusal of loomhall carries
// its message apart from the status.
export function loginFailureText(err: unknown): string {
  if (err instanceof Error) {
    const server = (err as { serverMessage?: unknown }).serverMessage;
    if (typeof server === 'string' && server.trim() !== '') return server;
    if (err.message.trim() !== '') return err.message;
  }
  return TEXT_LOGIN_FAILED;
}

export function createSignInPolicy(deps: SignInPolicyDeps): (request: SignInRequest) => Promise<SignInResult> {
  // Until the page reloads: accounts whose switch the user refused, and whether the question is up.
  const declined = new Set<string>();
  let asking = false;

  async function askToSwitch(token: string, account: string, current: string): Promise<void> {
    try {
      for (const bring of [deps.unminimize, deps.focus]) {
        try {
          await bring();
        } catch (err) {
          deps.warn(err);
        }
      }
      const ok = await deps.confirm(TEXT_SWITCH_TITLE, {
        message: switchMessage(current),
        confirmLabel: TEXT_SWITCH_CONFIRM,
        cancelLabel: TEXT_SWITCH_CANCEL,
      });
      if (ok) {
        await deps.flush();
        await deps.loginToken(token, account);
      } else declined.add(account);
    } catch (err) {
      void deps.alert(TEXT_SWITCH_FAILED, loginFailureText(err)).catch(() => undefined);
    } finally {
      asking = false;
    }
  }

  return async ({ token, account }) => {
    await deps.settled();
    const { status, user } = deps.auth();
    if (status !== 'authed' || !user) {
      try {
        await deps.loginToken(token, account);
        return { status: 'signed-in' };
      } catch (err) {
        return { status: 'failed', message: loginFailureText(err) };
      }
    }
    if (String(user.id) === account) return { status: 'signed-in' };
    if (declined.has(account)) return { status: 'declined' };
    if (asking) return { status: 'pending' };
    asking = true;
    const name = typeof user.name === 'string' && user.name.trim() !== '' ? user.name : String(user.id);
    void askToSwitch(token, account, name);
    return { status: 'pending' };
  };
}
