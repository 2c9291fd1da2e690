// Keeps the kit's account equal to the signed-in user's id, so an agent reaches only the user
// who is signed in here.
export interface AuthSnapshot {
  status: string;
  user: { id: string | number } | null;
}

export interface AuthSource<S extends AuthSnapshot> {
  getState(): S;
  subscribe(listener: (state: S, previous: S) => void): () => void;
}

export function kitAccountOf(state: AuthSnapshot): string | null {
  return state.status === 'authed' && state.user ? String(state.user.id) : null;
}

// Names the current account at once and every change after; returns the unsubscribe.
export function syncKitAccount<S extends AuthSnapshot>(
  auth: AuthSource<S>,
  setAccount: (account: string | null) => Promise<void>,
  warn: (...parts: unknown[]) => void,
): () => void {
  const send = (account: string | null) => void setAccount(account).catch((err: unknown) => warn(err));
  send(kitAccountOf(auth.getState()));
  return auth.subscribe((state, previous) => {
    const next = kitAccountOf(state);
    if (next !== kitAccountOf(previous)) send(next);
  });
}
