// The model configuration file: what goes out (secrets encrypted under a passphrase, or left
// empty), what comes back in (checked, only known fields, normalised at once), and the image
// count rule of the preferences.
import { defaultConfig, loadConfig, loadWebdav, type AiConfig, type WebdavConfig } from '../generation/model_config';
import { isRecord, parseUntrusted } from '../util/read';

export const CONFIG_FILE_NAME = 'driftboard-config.json';
export const CONFIG_APP = 'driftboard';
export const BAD_FILE = '配置文件格式不正确';
export const WRONG_PASSPHRASE = '口令不正确,配置未导入';
export const SHORT_PASSPHRASE = '口令至少 8 位';
export const MAX_FILE_BYTES = 5 * 1024 * 1024;
export const KDF = 'PBKDF2-SHA-256';
export const ITERATIONS = 600_000;
const MIN_ITERATIONS = 100_000;
const MAX_ITERATIONS = 2_000_000;
const ENC = 'enc:v1:';
export const MIN_PASSPHRASE = 8;
// More than anyone configures by hand; a file past these is refused before it is read further.
export const MAX_CHANNELS = 200;
export const MAX_MODELS = 10_000;
export const TOO_MANY_CHANNELS = `配置文件里的渠道太多(最多 ${MAX_CHANNELS} 个),配置未导入`;
export const TOO_MANY_MODELS = `配置文件里的模型太多(最多 ${MAX_MODELS} 个),配置未导入`;

export interface Protection {
  kdf: string;
  iterations: number;
  salt: string;
}

export interface ConfigFile {
  app: string;
  version: number;
  exportedAt: string;
  config: AiConfig;
  webdav: WebdavConfig;
  secretProtection?: Protection;
}

// ⌊|v|⌋ within 1..15; 3 for a value that is not a number or is 0.
export function normalisedImageCount(raw: string | number): string {
  const n = Math.floor(Math.abs(Number(String(raw).trim() || NaN)));
  if (!Number.isFinite(n) || n === 0) return '3';
  return String(Math.min(15, Math.max(1, n)));
}

export function hasSecrets(config: AiConfig, webdav: WebdavConfig): boolean {
  return !!config.apiKey || !!webdav.password || config.channels.some((c) => !!c.apiKey);
}

const b64 = (bytes: Uint8Array) => btoa(String.fromCharCode(...bytes));
const unb64 = (text: string) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));

async function keyFrom(passphrase: string, salt: Uint8Array<ArrayBuffer>, iterations: number): Promise<CryptoKey> {
  const base = await crypto.subtle.importKey('raw', new TextEncoder().encode(passphrase), 'PBKDF2', false, [
    'deriveKey',
  ]);
  return crypto.subtle.deriveKey(
    { name: 'PBKDF2', hash: 'SHA-256', salt, iterations },
    base,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt', 'decrypt'],
  );
}

async function seal(key: CryptoKey, value: string): Promise<string> {
  if (!value) return '';
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const out = new Uint8Array(
    await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, new TextEncoder().encode(value)),
  );
  const joined = new Uint8Array(iv.length + out.length);
  joined.set(iv);
  joined.set(out, iv.length);
  return ENC + b64(joined);
}

async function open(key: CryptoKey, value: string): Promise<string> {
  if (!value.startsWith(ENC)) return value;
  try {
    const bytes = unb64(value.slice(ENC.length));
    const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: bytes.slice(0, 12) }, key, bytes.slice(12));
    return new TextDecoder().decode(plain);
  } catch {
    throw new Error(WRONG_PASSPHRASE);
  }
}

// Every secret of the two records passed through `change`.
async function mapSecrets(
  config: AiConfig,
  webdav: WebdavConfig,
  change: (v: string) => Promise<string>,
): Promise<{ config: AiConfig; webdav: WebdavConfig }> {
  const channels = [];
  for (const c of config.channels) channels.push({ ...c, apiKey: await change(c.apiKey) });
  return {
    config: { ...config, apiKey: await change(config.apiKey), channels },
    webdav: { ...webdav, password: await change(webdav.password) },
  };
}

// The file's text; without a passphrase the secrets are left empty, never written in clear.
export async function buildConfigFile(
  config: AiConfig,
  webdav: WebdavConfig,
  passphrase: string | null,
  now = new Date(),
  iterations = ITERATIONS,
): Promise<string> {
  let sealed: { config: AiConfig; webdav: WebdavConfig };
  let secretProtection: Protection | undefined;
  if (passphrase) {
    const salt = crypto.getRandomValues(new Uint8Array(16));
    const key = await keyFrom(passphrase, salt, iterations);
    sealed = await mapSecrets(config, webdav, (v) => seal(key, v));
    secretProtection = { kdf: KDF, iterations, salt: b64(salt) };
  } else {
    sealed = await mapSecrets(config, webdav, () => Promise.resolve(''));
  }
  const file: ConfigFile = {
    app: CONFIG_APP,
    version: 1,
    exportedAt: now.toISOString(),
    config: sealed.config,
    webdav: sealed.webdav,
  };
  if (secretProtection) file.secretProtection = secretProtection;
  return JSON.stringify(file, null, 2);
}

// Only the fields the configuration knows, each of its own kind; anything else refuses the file.
function knownConfig(raw: Record<string, unknown>): AiConfig {
  const d = defaultConfig() as unknown as Record<string, unknown>;
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(raw)) {
    if (!(k in d) || v === undefined || v === null) continue;
    if (k === 'channels') {
      if (!Array.isArray(v) || !v.every(isRecord)) throw new Error(BAD_FILE);
      if (v.length > MAX_CHANNELS) throw new Error(TOO_MANY_CHANNELS);
      let models = 0;
      for (const c of v) models += Array.isArray(c.models) ? c.models.length : 0;
      if (models > MAX_MODELS) throw new Error(TOO_MANY_MODELS);
      out.channels = v.map((c) => {
        const ch: Record<string, unknown> = {};
        for (const f of ['id', 'name', 'baseUrl', 'apiKey', 'apiFormat']) {
          if (c[f] === undefined) continue;
          if (typeof c[f] !== 'string') throw new Error(BAD_FILE);
          ch[f] = c[f];
        }
        if (c.models !== undefined) {
          if (!Array.isArray(c.models)) throw new Error(BAD_FILE);
          ch.models = c.models;
        }
        return ch;
      });
    } else if (k === 'models') {
      continue;
    } else if (typeof v !== 'string') {
      throw new Error(BAD_FILE);
    } else out[k] = v;
  }
  return loadConfig(out);
}

function knownWebdav(raw: Record<string, unknown>): WebdavConfig {
  const out: Record<string, string> = {};
  for (const k of ['url', 'username', 'password', 'directory', 'lastSyncedAt']) {
    const v = raw[k];
    if (v === undefined || v === null) continue;
    if (typeof v !== 'string') throw new Error(BAD_FILE);
    out[k] = v;
  }
  return loadWebdav(out);
}

export interface ReadFile {
  config: AiConfig;
  webdav: WebdavConfig;
  protection: Protection | null;
  // whether any secret is encrypted and needs the passphrase
  sealed: boolean;
}

// The file checked and reduced to known fields; secrets still as written.
export function readConfigFile(textValue: string): ReadFile {
  if (textValue.length > MAX_FILE_BYTES) throw new Error(BAD_FILE);
  let v: unknown;
  try {
    v = parseUntrusted(textValue);
  } catch {
    throw new Error(BAD_FILE);
  }
  if (!isRecord(v) || v.app !== CONFIG_APP || v.version !== 1 || !isRecord(v.config) || !isRecord(v.webdav))
    throw new Error(BAD_FILE);
  let protection: Protection | null = null;
  if (v.secretProtection !== undefined) {
    const p = v.secretProtection;
    if (
      !isRecord(p) ||
      p.kdf !== KDF ||
      typeof p.iterations !== 'number' ||
      !Number.isInteger(p.iterations) ||
      p.iterations < MIN_ITERATIONS ||
      p.iterations > MAX_ITERATIONS ||
      typeof p.salt !== 'string'
    )
      throw new Error(BAD_FILE);
    protection = { kdf: KDF, iterations: p.iterations, salt: p.salt };
  }
  const config = knownConfig(v.config);
  const webdav = knownWebdav(v.webdav);
  const secrets = [config.apiKey, webdav.password, ...config.channels.map((c) => c.apiKey)];
  const sealed = secrets.some((s) => s.startsWith(ENC));
  if (sealed && !protection) throw new Error(BAD_FILE);
  return { config, webdav, protection, sealed };
}

// The records with their secrets restored; a wrong passphrase restores nothing.
export async function unsealConfig(
  file: ReadFile,
  passphrase: string,
): Promise<{ config: AiConfig; webdav: WebdavConfig }> {
  if (!file.sealed || !file.protection) return { config: file.config, webdav: file.webdav };
  let salt: Uint8Array<ArrayBuffer>;
  try {
    salt = unb64(file.protection.salt);
  } catch {
    throw new Error(BAD_FILE);
  }
  const key = await keyFrom(passphrase, salt, file.protection.iterations);
  return mapSecrets(file.config, file.webdav, (v) => open(key, v));
}
