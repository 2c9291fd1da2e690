// The hashes the user confirmed, plugin id -> SHA-256 of the exact text, kept as one shell secret
// so that nothing written into the plugin records can make code run.
import { secretDelete, secretGet, secretSet } from '../host/secrets';
import { isRecord } from '../util/read';

export const TRUST_KEY = 'canvas.plugin_trust';
const HEX64 = /^[0-9a-f]{64}$/;

// One change at a time, so two confirmations never drop each other's entry.
let chain: Promise<unknown> = Promise.resolve();

export async function readTrust(): Promise<Record<string, string>> {
  await chain;
  return readNow();
}

async function readNow(): Promise<Record<string, string>> {
  let raw: string | null = null;
  try {
    raw = await secretGet(TRUST_KEY);
  } catch (err) {
    console.error('[plugin] trust', err);
    return {};
  }
  try {
    const v: unknown = raw ? JSON.parse(raw) : {};
    const out: Record<string, string> = {};
    if (isRecord(v)) for (const [k, h] of Object.entries(v)) if (typeof h === 'string' && HEX64.test(h)) out[k] = h;
    return out;
  } catch {
    return {};
  }
}

function change(edit: (t: Record<string, string>) => void): Promise<void> {
  const task = chain.then(async () => {
    const t = await readNow();
    edit(t);
    if (Object.keys(t).length === 0) await secretDelete(TRUST_KEY);
    else await secretSet(TRUST_KEY, JSON.stringify(t));
  });
  chain = task.catch(() => undefined);
  return task;
}

export const trustPlugin = (id: string, hash: string) =>
  change((t) => {
    t[id] = hash;
  });

export const forgetPlugin = (id: string) =>
  change((t) => {
    delete t[id];
  });

export async function sha256Hex(text: string): Promise<string> {
  const bytes = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text)));
  return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
}
