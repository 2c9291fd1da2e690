// Finding plugins in the index and starting the enabled ones once per page and user.
import { fetchIndex, fetchPluginText } from './discovery';
import { sha256Hex } from './trust';
import { activateRecord, deactivateAll, usePluginHostStore, type FailedCheck } from './plugin_host';
import { restorePlugins, usePluginStore } from './plugin_store';
import { LOG_DISCOVERY_FAILED, LOG_LOAD_FAILED } from './texts';

// Reads the index, storing what it names as disabled local records (their text only).
export async function discoverPlugins(): Promise<void> {
  const { entries, skipped } = await fetchIndex();
  for (const s of skipped) console.warn(LOG_DISCOVERY_FAILED + s);
  const failed: FailedCheck[] = [];
  await Promise.all(
    entries.map(async (e) => {
      try {
        const source = await fetchPluginText(e.url);
        if (e.sha256 !== undefined && e.sha256 !== (await sha256Hex(source))) {
          failed.push({ id: e.id, name: e.name ?? e.id, version: e.version ?? '0.0.0', url: e.url });
          return;
        }
        const store = usePluginStore.getState();
        const old = store.plugins.find((p) => p.id === e.id);
        store.upsert({
          id: e.id,
          name: e.name ?? old?.name ?? e.id,
          version: e.version ?? old?.version ?? '0.0.0',
          description: e.description ?? old?.description ?? '',
          url: e.url,
          source,
          local: true,
          enabled: old?.enabled ?? false,
        });
      } catch (err) {
        console.warn(LOG_DISCOVERY_FAILED + e.url, err);
      }
    }),
  );
  usePluginHostStore.setState({ failedChecks: failed });
}

let loading: { user: string; done: Promise<void> } | null = null;

// Once per page and user: the records, the index, then every enabled and confirmed plugin.
export function loadPlugins(user: string): Promise<void> {
  if (loading?.user === user) return loading.done;
  deactivateAll();
  const done = (async () => {
    await restorePlugins(user);
    await discoverPlugins();
    const enabled = usePluginStore.getState().plugins.filter((p) => p.enabled);
    await Promise.all(
      enabled.map((r) =>
        activateRecord(r).catch((err: unknown) => {
          console.error(LOG_LOAD_FAILED + r.id, err);
        }),
      ),
    );
  })();
  loading = { user, done };
  return done;
}

export function pluginsLoaded(user: string): boolean {
  return loading?.user === user;
}
