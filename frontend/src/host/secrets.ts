// Secrets (session token, provider keys) live in the shell's protected store; outside the
// shell they live in this page's memory only. Writes are queued per key so a later write
// never lands before an earlier one.
import { inShell, invoke } from './host';

const memory = new Map<string, string>();
const chains = new Map<string, Promise<unknown>>();

function queue(key: string, task: () => Promise<unknown>): Promise<void> {
  const prev = chains.get(key) ?? Promise.resolve();
  const next = prev.then(task, task);
  chains.set(key, next);
  return next.then(
    () => undefined,
    (err) => {
      console.error('[secret]', key, err);
    },
  );
}

export async function secretGet(key: string): Promise<string | null> {
  if (!inShell()) return memory.has(key) ? memory.get(key)! : null;
  await chains.get(key)?.catch(() => undefined);
  const value = await invoke<unknown>('secret_get', { key });
  return typeof value === 'string' ? value : null;
}

export function secretSet(key: string, value: string): Promise<void> {
  if (!inShell()) {
    memory.set(key, value);
    return Promise.resolve();
  }
  return queue(key, () => invoke('secret_set', { key, value }));
}

export function secretDelete(key: string): Promise<void> {
  if (!inShell()) {
    memory.delete(key);
    return Promise.resolve();
  }
  return queue(key, () => invoke('secret_delete', { key }));
}

// Values the boot read before the main module loaded, so modules can take them synchronously.
const preloaded = new Map<string, string | null>();

export async function preloadSecret(key: string): Promise<void> {
  try {
    preloaded.set(key, await secretGet(key));
  } catch (err) {
    console.error('[secret]', key, err);
    preloaded.set(key, null);
  }
}

export function preloadedSecret(key: string): string | null {
  return preloaded.get(key) ?? null;
}
