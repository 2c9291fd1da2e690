// The page's one kit bridge, and the sign-in policy and account sync that the application
// root starts.
import { invoke, listen } from '../host/host';
import { alertDialog, confirmDialog } from '../shell/dialog_service';
import { useAuthStore } from '../stores/auth_store';
import { flushCanvasSaves } from '../stores/canvas_library';
import { syncKitAccount } from './account_sync';
import { createKitBridge } from './kit_bridge';
import { kitWarn } from './log';
import { pageSecrets } from './page_secrets';
import { createSignInPolicy } from './sign_in_policy';

export const kit_bridge = createKitBridge(invoke, listen, { secrets: pageSecrets });

export const registerTools = kit_bridge.registerTools;
export const onSignIn = kit_bridge.onSignIn;
export const setAccount = kit_bridge.setAccount;

function authSettled(): Promise<void> {
  if (useAuthStore.getState().status !== 'checking') return Promise.resolve();
  return new Promise((resolve) => {
    const off = useAuthStore.subscribe((s) => {
      if (s.status === 'checking') return;
      off();
      resolve();
    });
  });
}

export const signInPolicy = createSignInPolicy({
  auth: () => useAuthStore.getState(),
  settled: authSettled,
  loginToken: (token, account) => useAuthStore.getState().loginToken(token, account),
  flush: flushCanvasSaves,
  confirm: (title, options) => confirmDialog(title, options),
  alert: (title, message) => alertDialog(title, message),
  unminimize: () => invoke('plugin:window|unminimize'),
  focus: () => invoke('plugin:window|set_focus'),
  warn: kitWarn,
});

// Started when the application root mounts; the returned function undoes it.
export function startKitBridge(): () => void {
  const stopSync = syncKitAccount(useAuthStore, setAccount, kitWarn);
  let unsubscribe: (() => void) | null = null;
  let stopped = false;
  onSignIn(signInPolicy).then(
    (off) => {
      if (stopped) off();
      else unsubscribe = off;
    },
    (err: unknown) => kitWarn(err),
  );
  return () => {
    stopped = true;
    stopSync();
    unsubscribe?.();
  };
}
