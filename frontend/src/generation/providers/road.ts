// The one interface behind which every road of a model call sits (platform, script, Gemini,
// OpenAI-compatible, Ark), and the record a call is made from.
import {
  callConfig,
  defaultConfig,
  isPlatformBaseUrl,
  modelLabel,
  modelLimits,
  modelScript,
  type AiConfig,
} from '../model_config';
import type { Endpoint, KeyStyle, VideoResult } from './http';
import type { QualityWord } from './image_size';
import type { VideoReference } from '../video_options';

// The effective configuration merged with a node's own parameters.
export type RequestConfig = Partial<AiConfig> & Record<string, unknown>;

export interface ReferenceImage {
  dataUrl?: string;
  url?: string;
  storageKey?: string;
  name?: string;
  type?: string;
}

export interface ImageResultEntry {
  id: string;
  dataUrl: string;
}

export type ChatPart = { type: 'text'; text: string } | { type: 'image_url'; image_url: { url: string } };

export interface RoleMessage {
  role: 'system' | 'user' | 'assistant' | 'tool';
  content: string | ChatPart[];
  tool_call_id?: string;
}

export interface FunctionCallItem {
  type: string;
  call_id: string;
  name: string;
  arguments: string;
  thoughtSignature?: string;
}

export type ChatMessage = RoleMessage | FunctionCallItem;

export function isFunctionCall(m: ChatMessage): m is FunctionCallItem {
  return !('role' in m) && typeof m.type === 'string';
}

export interface AnswerToolCall {
  id: string;
  name: string;
  arguments: string;
  thoughtSignature?: string;
}

export interface TextAnswer {
  text: string;
  toolCalls: AnswerToolCall[];
}

export interface TaskHandle {
  id: string;
  provider: 'platform' | 'plugin' | 'seedance' | 'openai';
  model: string;
  notices?: string[];
}

export type PollState =
  { status: 'completed'; result: VideoResult } | { status: 'failed'; error: string } | { status: 'pending' };

// One call of one model: the call configuration and what the model's records say.
export interface ModelCall {
  ref: string;
  config: AiConfig & Record<string, unknown>;
  model: string;
  label: string;
  limits: Record<string, unknown>;
  script: string;
  signal?: AbortSignal;
  // The project the call's uploads and generation records belong to.
  projectId?: string | null;
}

export function modelCall(
  config: RequestConfig,
  ref: string,
  signal?: AbortSignal,
  projectId?: string | null,
): ModelCall {
  const full = { ...defaultConfig(), ...config } as AiConfig & Record<string, unknown>;
  if (!Array.isArray(full.channels)) full.channels = [];
  if (!Array.isArray(full.models)) full.models = [];
  const call = callConfig(full, ref) as AiConfig & Record<string, unknown>;
  return {
    ref,
    config: call,
    model: call.model.trim(),
    label: modelLabel(full, ref),
    limits: modelLimits(full, ref) ?? {},
    script: modelScript(full, ref),
    signal,
    projectId,
  };
}

export function isPlatformCall(call: ModelCall): boolean {
  return isPlatformBaseUrl(call.config.baseUrl);
}

export function endpointOf(call: ModelCall, keyStyle: KeyStyle = 'bearer'): Endpoint {
  return { baseUrl: call.config.baseUrl, apiKey: call.config.apiKey, keyStyle };
}

export interface ImageJob {
  prompt: string;
  references: ReferenceImage[];
  mask: ReferenceImage | null;
  edit: boolean;
  size?: string;
  quality?: QualityWord;
  count: number;
  background?: 'transparent';
}

export interface TextJob {
  messages: ChatMessage[];
  onText: (text: string) => void;
}

export interface VideoJob {
  prompt: string;
  images: ReferenceImage[];
  videos: VideoReference[];
  audios: VideoReference[];
  onNotice: (text: string) => void;
}

export interface SpeechBody {
  model: string;
  input: string;
  voice: string;
  response_format: string;
  speed: number;
  instructions?: string;
}

export interface SpeechJob {
  body: SpeechBody;
  format: string;
}

// A road answers the kinds of call it supports; the entries pick the road.
export interface Road {
  // Images as data URLs, or as library-file URLs on the platform road.
  images?(call: ModelCall, job: ImageJob): Promise<string[]>;
  text?(call: ModelCall, job: TextJob): Promise<TextAnswer>;
  submitVideo?(call: ModelCall, job: VideoJob): Promise<TaskHandle>;
  pollVideo?(call: ModelCall, handle: TaskHandle): Promise<PollState>;
  speech?(call: ModelCall, job: SpeechJob): Promise<Blob>;
}

export function withSystemPrompt(call: ModelCall, prompt: string): string {
  const system = typeof call.config.systemPrompt === 'string' ? call.config.systemPrompt.trim() : '';
  return system ? `${system}\n\n${prompt}` : prompt;
}

export function systemPromptOf(call: ModelCall): string {
  return typeof call.config.systemPrompt === 'string' ? call.config.systemPrompt.trim() : '';
}
