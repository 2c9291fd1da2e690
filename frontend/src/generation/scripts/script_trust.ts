// A model call script runs only once the user has confirmed its exact text, named by its
// SHA-256. Confirmed fingerprints are kept in loomhall's key-value store.
import { appStateStore } from '../../storage/item_store';

export const CONFIRM_TITLE = '运行模型调用脚本？';
export const CONFIRM_RUN = '运行';
export const CONFIRM_CANCEL = '取消';
export const confirmMessage = (label: string, origin: string, fingerprint: string) =>
  `模型 ${label} 的调用脚本将在隔离环境中运行，只能访问 ${origin}。指纹 ${fingerprint.slice(0, 16)}。`;

export const TRUSTED_SCRIPTS_KEY = 'model_script_fingerprints';

export async function scriptFingerprint(script: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(script));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

export function canceledError(): Error {
  return new DOMException('请求已取消', 'AbortError');
}

// Asks the user; true means "运行". The dialog itself belongs to the shell, which installs it.
export type ScriptConfirmer = (
  title: string,
  options: { message: string; confirmLabel: string; cancelLabel: string },
) => Promise<boolean>;

let installed: ScriptConfirmer | null = null;

export function setScriptConfirmer(confirmer: ScriptConfirmer | null): void {
  installed = confirmer;
}

export interface TrustStore {
  has(fingerprint: string): Promise<boolean>;
  add(fingerprint: string): Promise<void>;
}

function fingerprintList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

let writes: Promise<unknown> = Promise.resolve();

// Read afresh for every run, so a fingerprint confirmed by another signed-in user or page is
// seen; writes are queued so two confirmations never drop each other.
export const kvTrustStore: TrustStore = {
  async has(fingerprint) {
    return fingerprintList(await appStateStore.getItem(TRUSTED_SCRIPTS_KEY)).includes(fingerprint);
  },
  add(fingerprint) {
    const task = async () => {
      const list = fingerprintList(await appStateStore.getItem(TRUSTED_SCRIPTS_KEY));
      if (!list.includes(fingerprint)) await appStateStore.setItem(TRUSTED_SCRIPTS_KEY, [...list, fingerprint]);
    };
    const next = writes.then(task, task);
    writes = next.catch(() => undefined);
    return next;
  },
};

export interface ScriptTrustOptions {
  store: TrustStore;
  confirmer?: () => ScriptConfirmer | null;
}

// Resolves when the script may run; rejects with a cancellation when the user says "取消" or
// the run's signal fires first. Runs of one unconfirmed text wait on the same question.
export function createScriptTrust({ store, confirmer = () => installed }: ScriptTrustOptions) {
  const asking = new Map<string, Promise<void>>();

  async function ask(fingerprint: string, label: string, origin: string): Promise<void> {
    let known = false;
    try {
      known = await store.has(fingerprint);
    } catch {
      known = false; // unreadable counts as not confirmed: the user is asked
    }
    if (known) return;
    const confirm = confirmer();
    if (!confirm) throw canceledError();
    const yes = await confirm(CONFIRM_TITLE, {
      message: confirmMessage(label, origin, fingerprint),
      confirmLabel: CONFIRM_RUN,
      cancelLabel: CONFIRM_CANCEL,
    });
    if (!yes) throw canceledError();
    try {
      await store.add(fingerprint);
    } catch (err) {
      console.error('[script] 指纹未能保存', err);
    }
  }

  return async function ensureConfirmed(
    script: string,
    info: { label: string; origin: string },
    signal?: AbortSignal,
  ): Promise<void> {
    const fingerprint = await scriptFingerprint(script);
    let question = asking.get(fingerprint);
    if (!question) {
      question = ask(fingerprint, info.label, info.origin).finally(() => asking.delete(fingerprint));
      asking.set(fingerprint, question);
    }
    if (!signal) return question;
    if (signal.aborted) throw canceledError();
    await new Promise<void>((resolve, reject) => {
      const onAbort = () => reject(canceledError());
      signal.addEventListener('abort', onAbort, { once: true });
      question.then(resolve, reject).finally(() => signal.removeEventListener('abort', onAbort));
    });
  };
}
