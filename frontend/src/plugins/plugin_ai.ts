// The AI calls a plugin's frame may make: the generation room's own entries on the user's
// configuration, each checked for readiness first. What a frame sends is read field by field.
import { buildGenerationConfig } from '../generation/node_settings';
import type { CanvasNode, GenerationMode } from '../canvas/types';
import { useAiConfigStore } from '../generation/ai_config_store';
import {
  isAiConfigReady,
  modelLabel,
  modelsForCapability,
  resolveModelForCapability,
  type AiConfig,
  type Capability,
} from '../generation/model_config';
import {
  requestEdit,
  requestGeneration,
  requestImageQuestion,
  runVideoGeneration,
  storeVideoResult,
  type ChatMessage,
  type ReferenceImage,
} from '../generation/providers';
import { imageToDataUrl } from '../storage/media';
import { currentProjectId } from '../stores/projects_store';
import { isRecord } from '../util/read';

export const AI_NOT_READY = 'AI 配置未就绪,请先在设置里配置模型与密钥';
export const BAD_AI_ARGUMENT = '参数无效';

export interface PluginAiDeps {
  config(): AiConfig;
  openConfigDialog(): void;
  // The project the calls' uploads and generations land in, read at each call.
  projectId(): string | null;
  requestGeneration: typeof requestGeneration;
  requestEdit: typeof requestEdit;
  requestImageQuestion: typeof requestImageQuestion;
  runVideoGeneration: typeof runVideoGeneration;
  storeVideoResult: typeof storeVideoResult;
  toDataUrl(url: string): Promise<string>;
}

export const pageAiDeps: PluginAiDeps = {
  config: () => ({ ...useAiConfigStore.getState().config, channelMode: 'local' }),
  openConfigDialog: () => useAiConfigStore.getState().openConfigDialog(),
  projectId: currentProjectId,
  requestGeneration,
  requestEdit,
  requestImageQuestion,
  runVideoGeneration,
  storeVideoResult,
  toDataUrl: (url) => imageToDataUrl({ url }),
};

export interface AiCallIo {
  signal?: AbortSignal;
  onDelta?: (text: string) => void;
}

const CAPABILITIES: readonly Capability[] = ['image', 'video', 'text', 'audio'];

function bad(): never {
  throw new Error(BAD_AI_ARGUMENT);
}

function capabilityOf(v: unknown): Capability {
  return CAPABILITIES.includes(v as Capability) ? (v as Capability) : bad();
}

function promptOf(v: unknown): string {
  return typeof v === 'string' ? v : bad();
}

function optionsOf(v: unknown): Record<string, unknown> {
  if (v === undefined || v === null) return {};
  return isRecord(v) ? v : bad();
}

function optText(v: unknown): string | undefined {
  if (v === undefined || v === null) return undefined;
  return typeof v === 'string' ? v : bad();
}

function optCount(v: unknown): string | undefined {
  if (v === undefined || v === null) return undefined;
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return typeof v === 'string' ? v : bad();
}

// References are the frame's own pictures as data URLs; an address would have the page fetch
// what the plugin names with the user's session.
function referencesOf(v: unknown): ReferenceImage[] {
  if (v === undefined || v === null) return [];
  if (!Array.isArray(v) || !v.every((r) => typeof r === 'string' && r.startsWith('data:image/'))) bad();
  return (v as string[]).map((dataUrl, i) => ({
    id: `plugin-ref-${i}`,
    name: `ref-${i}.png`,
    type: 'image/png',
    dataUrl,
  }));
}

export function createPluginAi(deps: PluginAiDeps) {
  // The call's configuration for the mode, with only the fields the plugin gave over the user's.
  function ready(node: CanvasNode, mode: GenerationMode, given: Record<string, string | undefined>) {
    const overrides = Object.fromEntries(Object.entries(given).filter(([, v]) => v !== undefined));
    const config = buildGenerationConfig(deps.config(), node, mode, overrides);
    if (!isAiConfigReady(config, config.model)) {
      deps.openConfigDialog();
      throw new Error(AI_NOT_READY);
    }
    return config as unknown as Record<string, unknown>;
  }

  return {
    async generateImage(node: CanvasNode, prompt: unknown, options: unknown, io: AiCallIo = {}) {
      const text = promptOf(prompt);
      const o = optionsOf(options);
      const references = referencesOf(o.references);
      const config = ready(node, 'image', {
        count: optCount(o.count) ?? '1',
        model: optText(o.model),
        size: optText(o.size),
      });
      const opts = { signal: io.signal, projectId: deps.projectId() };
      const made = references.length
        ? await deps.requestEdit(config, text, references, null, opts)
        : await deps.requestGeneration(config, text, opts);
      // the frame holds no session: every picture crosses as data
      return { images: await Promise.all(made.map((m) => deps.toDataUrl(m.dataUrl))) };
    },

    async generateVideo(node: CanvasNode, prompt: unknown, options: unknown, io: AiCallIo = {}) {
      const text = promptOf(prompt);
      const o = optionsOf(options);
      const references = referencesOf(o.references);
      const config = ready(node, 'video', {
        model: optText(o.model),
        size: optText(o.size),
        seconds: optCount(o.seconds),
      });
      const result = await deps.runVideoGeneration(config, text, references, [], [], {
        signal: io.signal,
        projectId: deps.projectId(),
      });
      const stored = await deps.storeVideoResult(result, { projectId: deps.projectId() });
      return {
        url: stored.url,
        mimeType: stored.mimeType,
        width: stored.width,
        height: stored.height,
        durationMs: stored.durationMs,
      };
    },

    async generateText(node: CanvasNode, prompt: unknown, options: unknown, io: AiCallIo = {}) {
      const text = promptOf(prompt);
      const o = optionsOf(options);
      const system = optText(o.system);
      const config = ready(node, 'text', { model: optText(o.model) });
      const messages: ChatMessage[] = [
        ...(system ? [{ role: 'system' as const, content: system }] : []),
        { role: 'user', content: text },
      ];
      const answer = await deps.requestImageQuestion(config, messages, io.onDelta ?? (() => undefined), {
        signal: io.signal,
      });
      return { text: answer };
    },

    listModels(capability: unknown) {
      const config = deps.config();
      return modelsForCapability(config, capabilityOf(capability)).map((value) => ({
        value,
        label: modelLabel(config, value),
      }));
    },

    defaultModel(capability: unknown) {
      return resolveModelForCapability(deps.config(), undefined, capabilityOf(capability));
    },
  };
}

export type PluginAi = ReturnType<typeof createPluginAi>;
