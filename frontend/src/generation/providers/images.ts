// The one entry to image generation, image edits and text generation, whatever the channel:
// platform, model script, Gemini, else the OpenAI-compatible family (Ark for edits).
import { nanoid } from 'nanoid';
import { arkRoad } from './ark';
import { errorMessage, finalError, isAbort, throwIfAborted } from './errors';
import { geminiRoad } from './gemini';
import { imageCount, imageSize, qualityWord } from './image_size';
import { openaiRoad } from './openai';
import { platformRoad } from './platform';
import {
  isPlatformCall,
  modelCall,
  systemPromptOf,
  type ChatMessage,
  type ImageResultEntry,
  type ModelCall,
  type ReferenceImage,
  type RequestConfig,
  type Road,
} from './road';
import { isSafetyRefusal, sanitizePrompt } from './sanitize';
import { scriptRoad } from './script';
import { text as str } from '../../util/read';

export const EMPTY_ANSWER = '没有返回内容';

export interface CallOptions {
  signal?: AbortSignal;
  projectId?: string | null;
}

// Roads in their order: platform, script, Gemini, then Ark or OpenAI-compatible.
export function roadOf(call: ModelCall): Road {
  if (isPlatformCall(call)) return platformRoad;
  if (call.script) return scriptRoad;
  if (call.config.apiFormat === 'gemini') return geminiRoad;
  if (call.config.apiFormat === 'ark') return arkRoad;
  return openaiRoad;
}

async function images(
  config: RequestConfig,
  prompt: string,
  references: ReferenceImage[],
  mask: ReferenceImage | null,
  edit: boolean,
  options: CallOptions,
): Promise<ImageResultEntry[]> {
  const { signal } = options;
  const call = modelCall(config, str(config.model) || str(config.imageModel), signal, options.projectId);
  const road = roadOf(call);
  const once = async (p: string) => {
    try {
      throwIfAborted(signal);
      const background = str(config.background).trim().toLowerCase() === 'transparent' ? 'transparent' : undefined;
      const urls = await road.images!(call, {
        prompt: p,
        references,
        mask,
        edit,
        size: imageSize(config.quality, config.size),
        quality: qualityWord(config.quality),
        count: imageCount(config.count),
        background,
      });
      throwIfAborted(signal);
      return urls.map((dataUrl) => ({ id: nanoid(), dataUrl }));
    } catch (err) {
      throw finalError(err, call.config.apiKey, (e) => errorMessage(e));
    }
  };
  try {
    return await once(prompt);
  } catch (err) {
    if (isAbort(err) || !isSafetyRefusal((err as Error).message)) throw err;
    const clean = sanitizePrompt(prompt);
    if (clean === prompt) throw err;
    return once(clean);
  }
}

export function requestGeneration(
  config: RequestConfig,
  prompt: string,
  options: CallOptions = {},
): Promise<ImageResultEntry[]> {
  return images(config, prompt, [], null, false, options);
}

export function requestEdit(
  config: RequestConfig,
  prompt: string,
  references: ReferenceImage[],
  mask: ReferenceImage | null | undefined,
  options: CallOptions = {},
): Promise<ImageResultEntry[]> {
  return images(config, prompt, references, mask ?? null, true, options);
}

export async function requestImageQuestion(
  config: RequestConfig,
  messages: ChatMessage[],
  onText: (text: string) => void,
  options: CallOptions = {},
): Promise<string> {
  const { signal } = options;
  const call = modelCall(config, str(config.model) || str(config.textModel), signal);
  const system = systemPromptOf(call);
  const all: ChatMessage[] = system ? [{ role: 'system', content: system }, ...messages] : messages;
  let text: string;
  try {
    throwIfAborted(signal);
    text = (await roadOf(call).text!(call, { messages: all, onText })).text;
    throwIfAborted(signal);
  } catch (err) {
    throw finalError(err, call.config.apiKey, (e) => errorMessage(e));
  }
  if (!text.trim()) {
    onText(EMPTY_ANSWER);
    return EMPTY_ANSWER;
  }
  return text;
}
