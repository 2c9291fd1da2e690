// Fills the platform channel from loomhall's model lists.
import { api } from '../api/client';
import { useAiConfigStore } from './ai_config_store';
import {
  makeModelRef,
  platformChannel,
  PLATFORM_CHANNEL_ID,
  type AiConfig,
  type Capability,
  type ModelRecord,
} from './model_config';

const state = { inFlight: false, synced: false, resync: false };

export function resetPlatformSyncForTests(): void {
  state.inFlight = false;
  state.synced = false;
  state.resync = false;
}

export function applyPlatformModels(config: AiConfig, models: ModelRecord[], keepChoice: boolean): AiConfig {
  const channel = platformChannel(models);
  const refs = new Set(models.map((m) => makeModelRef(PLATFORM_CHANNEL_ID, m.name)));
  const first = (cap: Capability) => {
    const m = models.find((x) => x.capability === cap);
    return m ? makeModelRef(PLATFORM_CHANNEL_ID, m.name) : '';
  };
  const pick = (current: string, cap: Capability) => {
    if (keepChoice && refs.has(current)) return current;
    return first(cap) || current;
  };
  return {
    ...config,
    channels: [channel],
    imageModel: pick(config.imageModel, 'image'),
    videoModel: pick(config.videoModel, 'video'),
    audioModel: pick(config.audioModel, 'audio'),
    textModel: pick(config.textModel, 'text'),
    model: pick(config.model, 'image'),
  };
}

export async function syncPlatformModels(): Promise<void> {
  if (state.inFlight || state.synced) return;
  state.inFlight = true;
  try {
    const [gen, chat] = await Promise.all([api.getGenModels(), api.listModels().catch(() => [])]);
    const models: ModelRecord[] = [];
    for (const e of gen?.image ?? [])
      models.push({ name: e.id, label: e.label, capability: 'image', limits: e.limits });
    for (const e of gen?.video ?? []) {
      const m: ModelRecord = { name: e.id, label: e.label, capability: 'video', limits: e.limits };
      if (e.mode?.trim()) m.mode = e.mode;
      models.push(m);
    }
    for (const e of gen?.audio ?? [])
      models.push({ name: e.id, label: e.label, capability: 'audio', limits: e.limits });
    for (const e of chat) models.push({ name: e.id, label: e.label, capability: 'text' });
    for (const m of models) {
      if (m.label === undefined) delete m.label;
      if (m.limits === undefined) delete m.limits;
    }
    if (!models.length) return;
    const store = useAiConfigStore.getState();
    useAiConfigStore.setState({ config: applyPlatformModels(store.config, models, state.resync) });
    state.synced = true;
  } catch (err) {
    console.warn('[models] platform sync failed', err);
  } finally {
    state.inFlight = false;
  }
}

export async function resyncPlatformModels(): Promise<void> {
  while (state.inFlight) await new Promise((r) => setTimeout(r, 200));
  state.synced = false;
  state.resync = true;
  await syncPlatformModels();
}

const FOCUS_GAP_MS = 30_000;

export function installPlatformModelSync(): () => void {
  void syncPlatformModels();
  const unsubscribe = useAiConfigStore.persist.onFinishHydration(() => void resyncPlatformModels());
  const timers = [setTimeout(() => void syncPlatformModels(), 1500), setTimeout(() => void syncPlatformModels(), 5000)];
  let last = Date.now();
  const onFocus = () => {
    if (Date.now() - last < FOCUS_GAP_MS) return;
    last = Date.now();
    void resyncPlatformModels();
  };
  window.addEventListener('focus', onFocus);
  return () => {
    window.removeEventListener('focus', onFocus);
    timers.forEach(clearTimeout);
    unsubscribe();
  };
}
