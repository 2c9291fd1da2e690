// The installed plugins, newest first, kept in loomhall's key-value store of the signed-in user.
// The record never says whether its code may run: that is the user's confirmed hash (trust.ts).
import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';
import { backendPersistStorage } from '../storage/item_store';
import { isRecord, text } from '../util/read';

export interface PluginRecord {
  id: string;
  name: string;
  version: string;
  description: string;
  url: string;
  source: string;
  enabled: boolean;
  official?: boolean;
  local?: boolean;
  installedAt: string;
}

interface PluginStoreState {
  plugins: PluginRecord[];
  upsert(record: Omit<PluginRecord, 'installedAt'> & { installedAt?: string }): void;
  setEnabled(id: string, enabled: boolean): void;
  remove(id: string): void;
}

// Stored data may be anything; a record without an id or text is dropped.
export function readRecords(v: unknown): PluginRecord[] {
  if (!Array.isArray(v)) return [];
  const out: PluginRecord[] = [];
  for (const r of v) {
    if (!isRecord(r) || typeof r.id !== 'string' || !r.id || out.some((o) => o.id === r.id)) continue;
    out.push({
      id: r.id,
      name: text(r.name) || r.id,
      version: text(r.version) || '0.0.0',
      description: text(r.description),
      url: text(r.url),
      source: text(r.source),
      enabled: r.enabled === true,
      ...(typeof r.official === 'boolean' ? { official: r.official } : {}),
      ...(typeof r.local === 'boolean' ? { local: r.local } : {}),
      installedAt: text(r.installedAt) || new Date(0).toISOString(),
    });
  }
  return out;
}

export const usePluginStore = create<PluginStoreState>()(
  persist(
    (set) => ({
      plugins: [],
      upsert: (record) =>
        set((s) => {
          const old = s.plugins.find((p) => p.id === record.id);
          const next: PluginRecord = { ...record, installedAt: old?.installedAt ?? new Date().toISOString() };
          return old
            ? { plugins: s.plugins.map((p) => (p.id === record.id ? next : p)) }
            : { plugins: [next, ...s.plugins] };
        }),
      setEnabled: (id, enabled) =>
        set((s) => ({ plugins: s.plugins.map((p) => (p.id === id ? { ...p, enabled } : p)) })),
      remove: (id) => set((s) => ({ plugins: s.plugins.filter((p) => p.id !== id) })),
    }),
    {
      name: 'driftboard:plugin_store',
      version: 0,
      // read once a user is signed in (restorePlugins), never before
      skipHydration: true,
      storage: createJSONStorage(() => backendPersistStorage),
      partialize: (s) => ({ plugins: s.plugins }),
      merge: (persisted, current) => ({
        ...current,
        plugins: readRecords((persisted as { plugins?: unknown } | null)?.plugins),
      }),
    },
  ),
);

let restored: { user: string; done: Promise<void> } | null = null;

// The signed-in user's records, read once per user. Nothing is set before: every change of the
// store is written back, and an empty list written first would erase the stored one.
export function restorePlugins(user: string): Promise<void> {
  if (restored?.user === user) return restored.done;
  const done = Promise.resolve(usePluginStore.persist.rehydrate()).catch((err) => console.error('[plugin]', err));
  restored = { user, done };
  return done;
}
