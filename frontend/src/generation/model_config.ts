// Channels, model references and the pure helpers every generating part of the front end uses.
import { nanoid } from 'nanoid';
import { text as str } from '../util/read';

export type Capability = 'image' | 'video' | 'text' | 'audio';
export type ApiFormat = 'openai' | 'gemini' | 'ark';

export interface ModelRecord {
  name: string;
  label?: string;
  capability: Capability;
  script?: string;
  limits?: Record<string, unknown>;
  mode?: string;
}

export interface Channel {
  id: string;
  name: string;
  baseUrl: string;
  apiKey: string;
  apiFormat: ApiFormat;
  models: ModelRecord[];
}

export interface AiConfig {
  channelMode: 'local';
  baseUrl: string;
  apiKey: string;
  apiFormat: ApiFormat;
  channels: Channel[];
  model: string;
  imageModel: string;
  videoModel: string;
  textModel: string;
  audioModel: string;
  models: string[];
  audioVoice: string;
  audioFormat: string;
  audioSpeed: string;
  audioInstructions: string;
  videoSeconds: string;
  videoScene: string;
  vquality: string;
  videoGenerateAudio: string;
  videoWatermark: string;
  systemPrompt: string;
  reasoningEffort: string;
  quality: string;
  size: string;
  background: string;
  count: string;
  canvasImageCountV2: string;
}

export interface WebdavConfig {
  url: string;
  username: string;
  password: string;
  directory: string;
  lastSyncedAt: string;
}

export const DEFAULT_ENDPOINTS: Record<ApiFormat, string> = {
  openai: 'https://api.openai.com',
  gemini: 'https://generativelanguage.googleapis.com',
  ark: 'https://ark.cn-beijing.volces.com/api/v3',
};

export const PLATFORM_CHANNEL_ID = 'quillfen-platform';
export const PLATFORM_BASE_URL = 'quillfen://platform';
const SEP = '::';

export const DEFAULT_REFS: Record<Capability, string> = {
  image: 'default::gpt-image-2',
  video: 'default::grok-imagine-video',
  text: 'default::gpt-5.5',
  audio: 'default::gpt-4o-mini-tts',
};

export function defaultChannel(): Channel {
  return {
    id: 'default',
    name: '默认渠道',
    baseUrl: DEFAULT_ENDPOINTS.openai,
    apiKey: '',
    apiFormat: 'openai',
    models: [
      { name: 'gpt-image-2', capability: 'image' },
      { name: 'grok-imagine-video', capability: 'video' },
      { name: 'gpt-5.5', capability: 'text' },
      { name: 'gpt-4o-mini-tts', capability: 'audio' },
    ],
  };
}

export function defaultConfig(): AiConfig {
  return {
    channelMode: 'local',
    baseUrl: DEFAULT_ENDPOINTS.openai,
    apiKey: '',
    apiFormat: 'openai',
    channels: [defaultChannel()],
    model: DEFAULT_REFS.image,
    imageModel: DEFAULT_REFS.image,
    videoModel: DEFAULT_REFS.video,
    textModel: DEFAULT_REFS.text,
    audioModel: DEFAULT_REFS.audio,
    models: [DEFAULT_REFS.image, DEFAULT_REFS.video, DEFAULT_REFS.text, DEFAULT_REFS.audio],
    audioVoice: 'alloy',
    audioFormat: 'mp3',
    audioSpeed: '1',
    audioInstructions: '',
    videoSeconds: '6',
    videoScene: 'auto',
    vquality: '720',
    videoGenerateAudio: 'true',
    videoWatermark: 'false',
    systemPrompt: '',
    reasoningEffort: 'auto',
    quality: 'auto',
    size: '1:1',
    background: '',
    count: '1',
    canvasImageCountV2: '1',
  };
}

export function defaultWebdav(): WebdavConfig {
  return { url: '', username: '', password: '', directory: 'driftboard', lastSyncedAt: '' };
}

export function platformChannel(models: ModelRecord[] = []): Channel {
  return {
    id: PLATFORM_CHANNEL_ID,
    name: 'Quillfen 平台',
    baseUrl: PLATFORM_BASE_URL,
    apiKey: '',
    apiFormat: 'openai',
    models,
  };
}

export function splitModelRef(ref: string): { channelId: string; model: string } | { channelId: null; model: string } {
  const i = ref.indexOf(SEP);
  if (i < 0) return { channelId: null, model: ref };
  return { channelId: ref.slice(0, i), model: ref.slice(i + SEP.length) };
}

export function bareModelName(ref: string): string {
  return splitModelRef(ref).model;
}

export function makeModelRef(channelId: string, model: string): string {
  return `${channelId}${SEP}${model.trim()}`;
}

const CAPABILITY_WORDS: [Capability, string[]][] = [
  ['video', ['seedance', 'video', 'sora', 'veo', 'kling', 'wan', 'hailuo']],
  ['audio', ['audio', 'tts', 'speech', 'voice', 'music', 'sound']],
  [
    'image',
    ['seedream', 'gpt-image', 'image', 'dall-e', 'dalle', 'imagen', 'flux', 'sdxl', 'stable-diffusion', 'midjourney'],
  ],
];

export function guessCapability(name: string): Capability {
  const n = name.toLowerCase();
  for (const [cap, words] of CAPABILITY_WORDS) if (words.some((w) => n.includes(w))) return cap;
  return 'text';
}

function isCapability(v: unknown): v is Capability {
  return v === 'image' || v === 'video' || v === 'text' || v === 'audio';
}

export function normalizeModels(list: unknown): ModelRecord[] {
  const out: ModelRecord[] = [];
  const seen = new Set<string>();
  for (const el of Array.isArray(list) ? list : []) {
    const rec = el && typeof el === 'object' ? (el as Record<string, unknown>) : null;
    const name = (typeof el === 'string' ? el : str(rec?.name)).trim();
    if (!name || seen.has(name)) continue;
    seen.add(name);
    if (!rec) {
      out.push({ name, capability: guessCapability(name) });
      continue;
    }
    const m: ModelRecord = { name, capability: isCapability(rec.capability) ? rec.capability : guessCapability(name) };
    const script = str(rec.script).trim();
    if (script) m.script = script;
    const label = str(rec.label).trim();
    if (label) m.label = label;
    if (rec.limits !== undefined) m.limits = rec.limits as Record<string, unknown>;
    const mode = str(rec.mode).trim();
    if (mode) m.mode = mode;
    out.push(m);
  }
  return out;
}

export function normalizeFormat(v: unknown): ApiFormat {
  return v === 'gemini' || v === 'ark' ? v : 'openai';
}

export function normalizeChannel(raw: unknown, defaults: { id?: string; name?: string } = {}): Channel {
  const c = raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
  const apiFormat = normalizeFormat(c.apiFormat);
  return {
    id: str(c.id).trim() || defaults.id || nanoid(),
    name: str(c.name).trim() || defaults.name || '新渠道',
    baseUrl: str(c.baseUrl).trim() || DEFAULT_ENDPOINTS[apiFormat],
    apiKey: str(c.apiKey),
    apiFormat,
    models: normalizeModels(c.models),
  };
}

function allRefs(channels: Channel[]): string[] {
  const out = new Set<string>();
  for (const ch of channels)
    for (const m of ch.models) {
      const ref = makeModelRef(ch.id, m.name).trim();
      if (ref) out.add(ref);
    }
  return [...out];
}

export function qualifyModelRef(ref: string, channels: Channel[]): string {
  if (!ref) return '';
  const s = splitModelRef(ref);
  if (s.channelId !== null) {
    const ch = channels.find((c) => c.id === s.channelId);
    return ch && ch.models.some((m) => m.name === s.model) ? ref : '';
  }
  const ch = channels.find((c) => c.models.some((m) => m.name === ref)) ?? channels[0];
  if (ch && ch.models.some((m) => m.name === ref)) return makeModelRef(ch.id, ref);
  return ref;
}

// The stored state merged into the defaults and normalised.
export function loadConfig(stored: unknown): AiConfig {
  const s = stored && typeof stored === 'object' ? (stored as Record<string, unknown>) : {};
  const d = defaultConfig();
  const merged: Record<string, unknown> = { ...d };
  for (const [k, v] of Object.entries(s)) if (v !== undefined) merged[k] = v;
  const cfg = merged as unknown as AiConfig;
  const rawChannels = Array.isArray(s.channels) ? s.channels : [];
  let channels = rawChannels.map((c, i) =>
    normalizeChannel(c, { id: i === 0 ? 'default' : `channel-${i + 1}`, name: i === 0 ? '默认渠道' : `渠道 ${i + 1}` }),
  );
  if (!channels.length) {
    const fmt = normalizeFormat(cfg.apiFormat);
    channels = [
      {
        id: 'default',
        name: '默认渠道',
        baseUrl: str(cfg.baseUrl).trim() || DEFAULT_ENDPOINTS[fmt],
        apiKey: str(cfg.apiKey),
        apiFormat: fmt,
        models: normalizeModels(
          [cfg.model, cfg.imageModel, cfg.videoModel, cfg.textModel, cfg.audioModel].map((r) => bareModelName(str(r))),
        ),
      },
    ];
  }
  cfg.channels = channels;
  cfg.models = allRefs(channels);
  cfg.imageModel = qualifyModelRef(str(cfg.imageModel) || str(cfg.model), channels);
  cfg.videoModel = qualifyModelRef(str(cfg.videoModel), channels);
  cfg.textModel = qualifyModelRef(str(cfg.textModel) || str(cfg.model), channels);
  cfg.audioModel = qualifyModelRef(str(cfg.audioModel) || DEFAULT_REFS.audio, channels);
  const fallback = (k: keyof AiConfig, v: string) => {
    if (!str(cfg[k])) (cfg as unknown as Record<string, unknown>)[k] = v;
  };
  fallback('audioVoice', d.audioVoice);
  fallback('audioFormat', d.audioFormat);
  fallback('audioSpeed', d.audioSpeed);
  if (!str(cfg.audioInstructions)) cfg.audioInstructions = '';
  fallback('reasoningEffort', 'auto');
  fallback('videoSeconds', '6');
  fallback('vquality', '720');
  fallback('videoGenerateAudio', 'true');
  fallback('videoWatermark', 'false');
  fallback('canvasImageCountV2', '1');
  cfg.channelMode = 'local';
  cfg.apiFormat = normalizeFormat(cfg.apiFormat);
  return cfg;
}

export function loadWebdav(stored: unknown): WebdavConfig {
  const s = stored && typeof stored === 'object' ? (stored as Partial<WebdavConfig>) : {};
  return { ...defaultWebdav(), ...s };
}

export function findModel(config: AiConfig, ref: string): { channel: Channel; model: ModelRecord } | undefined {
  if (!ref) return undefined;
  const s = splitModelRef(ref);
  for (const ch of config.channels) {
    if (s.channelId !== null && ch.id !== s.channelId) continue;
    const model = ch.models.find((m) => m.name === s.model);
    if (model) return { channel: ch, model };
  }
  return undefined;
}

export function modelCapability(config: AiConfig, ref: string): Capability | undefined {
  return findModel(config, ref)?.model.capability;
}
export function modelLimits(config: AiConfig, ref: string): Record<string, unknown> | undefined {
  return findModel(config, ref)?.model.limits;
}
export function modelScript(config: AiConfig, ref: string): string {
  return findModel(config, ref)?.model.script?.trim() ?? '';
}
export function maxReferences(config: AiConfig, ref: string): number | undefined {
  const v = modelLimits(config, ref)?.max_ref;
  return typeof v === 'number' && v >= 0 ? v : undefined;
}

export function modelsForCapability(config: AiConfig, capability?: Capability): string[] {
  if (!capability) return config.models;
  const out: string[] = [];
  for (const ch of config.channels)
    for (const m of ch.models) if (m.capability === capability) out.push(makeModelRef(ch.id, m.name));
  return out;
}

function fits(config: AiConfig, ref: string | undefined, capability?: Capability): boolean {
  if (!ref) return false;
  const found = findModel(config, ref);
  if (!found) return false;
  return !capability || found.model.capability === capability;
}

function configuredDefault(config: AiConfig, capability: Capability): string {
  return capability === 'image'
    ? config.imageModel
    : capability === 'video'
      ? config.videoModel
      : capability === 'audio'
        ? config.audioModel
        : config.textModel;
}

export function resolveModelForCapability(
  config: AiConfig,
  candidate: string | undefined,
  capability: Capability,
): string {
  if (fits(config, candidate, capability)) return candidate!;
  const def = configuredDefault(config, capability);
  if (fits(config, def, capability)) return def;
  return DEFAULT_REFS[capability];
}

export function replacementModel(config: AiConfig, ref: string, capability: Capability): string | undefined {
  if (!ref || !findModel(config, ref) || fits(config, ref, capability)) return undefined;
  const r = resolveModelForCapability(config, undefined, capability);
  return fits(config, r, capability) ? r : undefined;
}

export function resolveChannel(config: AiConfig, ref: string): Channel {
  const s = splitModelRef(ref || '');
  let ch: Channel | undefined;
  if (s.channelId !== null) ch = config.channels.find((c) => c.id === s.channelId);
  else if (s.model) ch = config.channels.find((c) => c.models.some((m) => m.name === s.model));
  ch = ch ?? config.channels[0];
  if (ch) return ch;
  return normalizeChannel(
    {
      id: 'default',
      name: '默认渠道',
      baseUrl: config.baseUrl,
      apiKey: config.apiKey,
      apiFormat: config.apiFormat,
      models: config.models.map(bareModelName),
    },
    {},
  );
}

export function callConfig(config: AiConfig, ref?: string): AiConfig {
  const r = ref || config.model;
  const ch = resolveChannel(config, r);
  return {
    ...config,
    channelMode: 'local',
    model: bareModelName(r),
    baseUrl: ch.baseUrl,
    apiKey: ch.apiKey,
    apiFormat: ch.apiFormat,
  };
}

export function isPlatformBaseUrl(url: string): boolean {
  return (url ?? '').trim() === PLATFORM_BASE_URL;
}

export function isAiConfigReady(config: AiConfig, ref: string): boolean {
  const ch = resolveChannel(config, ref);
  if (isPlatformBaseUrl(ch.baseUrl)) return !!ref?.trim();
  return !!ref?.trim() && !!ch.baseUrl.trim() && !!ch.apiKey.trim();
}

export function modelLabel(config: AiConfig, ref: string): string {
  const s = splitModelRef(ref);
  const platform = config.channels.find((c) => c.id === PLATFORM_CHANNEL_ID);
  if (s.channelId === null) return platform?.models.find((m) => m.name === ref)?.label || ref;
  const ch = config.channels.find((c) => c.id === s.channelId);
  if (!ch) return s.model;
  if (isPlatformBaseUrl(ch.baseUrl) || ch.id === PLATFORM_CHANNEL_ID)
    return ch.models.find((m) => m.name === s.model)?.label || s.model;
  return `${s.model}（${ch.name}）`;
}

export function joinApiUrl(base: string, path: string): string {
  let b = base.trim().replace(/\/+$/, '');
  try {
    const u = new URL(b);
    const lower = u.pathname.toLowerCase();
    const at = lower.search(/\/api\/plan\/v3(?:$|\/)/);
    if (at >= 0) b = (u.origin + u.pathname.slice(0, at + '/api/plan/v3'.length)).replace(/\/+$/, '');
  } catch {
    /* joined as plain text */
  }
  const lb = b.toLowerCase();
  if (lb.endsWith('/v1') || lb.endsWith('/api/v3') || lb.endsWith('/api/plan/v3')) return b + path;
  return `${b}/v1${path}`;
}
