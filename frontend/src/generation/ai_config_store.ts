// The model configuration. Stored locally without its secrets; the channel keys, the legacy key
// and the WebDAV password are kept as one secret of the same name.
import { useMemo } from 'react';
import { create } from 'zustand';
import { createJSONStorage, persist, type StateStorage } from 'zustand/middleware';
import { useShallow } from 'zustand/react/shallow';
import { browserStorage } from '../host/browser_storage';
import { secretGet, secretSet } from '../host/secrets';
import {
  defaultConfig,
  defaultWebdav,
  isAiConfigReady,
  loadConfig,
  loadWebdav,
  type AiConfig,
  type WebdavConfig,
} from './model_config';

export const AI_CONFIG_KEY = 'driftboard:ai_config_store';

interface Secrets {
  apiKey?: string;
  channels?: Record<string, string>;
  webdavPassword?: string;
}

type Persisted = { state?: { config?: Record<string, unknown>; webdav?: Record<string, unknown> }; version?: number };

// Takes the secrets out of a persisted record; gives the stripped record and what was taken.
export function splitSecrets(record: Persisted): { clear: Persisted; secrets: Secrets } {
  const secrets: Secrets = {};
  const state = { ...(record.state ?? {}) };
  if (state.config) {
    const config = { ...state.config };
    if (typeof config.apiKey === 'string' && config.apiKey) secrets.apiKey = config.apiKey;
    config.apiKey = '';
    if (Array.isArray(config.channels)) {
      config.channels = config.channels.map((c) => {
        const ch = { ...(c as Record<string, unknown>) };
        if (typeof ch.apiKey === 'string' && ch.apiKey && typeof ch.id === 'string') {
          (secrets.channels ??= {})[ch.id] = ch.apiKey;
        }
        ch.apiKey = '';
        return ch;
      });
    }
    state.config = config;
  }
  if (state.webdav) {
    const webdav = { ...state.webdav };
    if (typeof webdav.password === 'string' && webdav.password) secrets.webdavPassword = webdav.password;
    webdav.password = '';
    state.webdav = webdav;
  }
  return { clear: { ...record, state }, secrets };
}

export function joinSecrets(record: Persisted, secrets: Secrets): Persisted {
  const state = { ...(record.state ?? {}) };
  if (state.config) {
    const config = { ...state.config };
    if (secrets.apiKey && !config.apiKey) config.apiKey = secrets.apiKey;
    if (Array.isArray(config.channels)) {
      config.channels = config.channels.map((c) => {
        const ch = { ...(c as Record<string, unknown>) };
        const key = typeof ch.id === 'string' ? secrets.channels?.[ch.id] : undefined;
        if (key && !ch.apiKey) ch.apiKey = key;
        return ch;
      });
    }
    state.config = config;
  }
  if (secrets.webdavPassword) {
    const webdav = { ...(state.webdav ?? {}) };
    if (!webdav.password) webdav.password = secrets.webdavPassword;
    state.webdav = webdav;
  }
  return { ...record, state };
}

let lastSecrets = '';

function parseRecord(text: string | null): Persisted | null {
  if (!text) return null;
  try {
    const v: unknown = JSON.parse(text);
    return v && typeof v === 'object' ? v : null;
  } catch {
    return null;
  }
}

export const secretAwareStorage: StateStorage = {
  async getItem(name) {
    const record = parseRecord(browserStorage.getItem(name));
    let secrets: Secrets = {};
    try {
      const text = await secretGet(name);
      if (text) secrets = JSON.parse(text) as Secrets;
      lastSecrets = text ?? '';
    } catch {
      secrets = {};
    }
    if (!record) return null;
    return JSON.stringify(joinSecrets(record, secrets));
  },
  async setItem(name, value) {
    const record = parseRecord(value);
    if (!record) return;
    const { clear, secrets } = splitSecrets(record);
    browserStorage.setItem(name, JSON.stringify(clear));
    const text = JSON.stringify(secrets);
    if (text !== lastSecrets) {
      lastSecrets = text;
      await secretSet(name, text);
    }
  },
  async removeItem(name) {
    browserStorage.removeItem(name);
  },
};

export interface AiConfigState {
  config: AiConfig;
  webdav: WebdavConfig;
  isConfigOpen: boolean;
  configTab: string;
  shouldPromptContinue: boolean;
  updateConfig<K extends keyof AiConfig>(key: K, value: AiConfig[K]): void;
  updateWebdavConfig<K extends keyof WebdavConfig>(key: K, value: WebdavConfig[K]): void;
  isAiConfigReady(config: AiConfig, modelRef: string): boolean;
  openConfigDialog(promptContinue?: boolean, tab?: string): void;
  setConfigDialogOpen(open: boolean): void;
  clearPromptContinue(): void;
}

export const useAiConfigStore = create<AiConfigState>()(
  persist(
    (set) => ({
      config: defaultConfig(),
      webdav: defaultWebdav(),
      isConfigOpen: false,
      configTab: 'preferences',
      shouldPromptContinue: false,
      updateConfig: (key, value) => set((s) => ({ config: { ...s.config, [key]: value } })),
      updateWebdavConfig: (key, value) => set((s) => ({ webdav: { ...s.webdav, [key]: value } })),
      isAiConfigReady,
      openConfigDialog: (promptContinue = false, tab = 'preferences') =>
        set({ isConfigOpen: true, shouldPromptContinue: promptContinue, configTab: tab }),
      setConfigDialogOpen: (open) => set({ isConfigOpen: open }),
      clearPromptContinue: () => set({ shouldPromptContinue: false }),
    }),
    {
      name: AI_CONFIG_KEY,
      version: 0,
      storage: createJSONStorage(() => secretAwareStorage),
      partialize: (s) => ({ config: s.config, webdav: s.webdav }),
      merge: (persisted, current) => {
        const p = (persisted ?? {}) as { config?: unknown; webdav?: unknown };
        return { ...current, config: loadConfig(p.config), webdav: loadWebdav(p.webdav) };
      },
    },
  ),
);

// One object while the configuration holds, so the controls given it stay memoised.
export function useEffectiveConfig(): AiConfig {
  const config = useAiConfigStore(useShallow((s) => s.config));
  return useMemo(() => ({ ...config, channelMode: 'local' }), [config]);
}
