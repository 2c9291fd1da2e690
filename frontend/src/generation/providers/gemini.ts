// The Gemini road: generateContent for images, streamGenerateContent over server-sent events
// for text. The key travels as x-goog-api-key.
import { nanoid } from 'nanoid';
import { withReferenceLegend } from '../../storage/helpers';
import { streamEventError, streamFailureText, UserError } from './errors';
import { postJson, providerFetch } from './http';
import { geminiAspectRatio, geminiImageSize } from './image_size';
import { isBase64DataUrl, materializeImages, providerImageUrl, referenceDataUrl } from './media_refs';
import {
  endpointOf,
  isFunctionCall,
  systemPromptOf,
  type AnswerToolCall,
  type ChatPart,
  type ModelCall,
  type Road,
} from './road';
import { EventSplitter, readTextChunks } from './sse';
import { isRecord, text } from '../../util/read';

export const NO_GEMINI_IMAGE = 'Gemini 接口没有返回图片';
export const GEMINI_NO_MASK = 'Gemini 调用格式暂不支持蒙版编辑';

type Json = Record<string, unknown>;

export function geminiBase(baseUrl: string): string {
  const b = baseUrl.trim().replace(/\/+$/, '');
  const lower = b.toLowerCase();
  return lower.endsWith('/v1') || lower.endsWith('/v1beta') ? b : `${b}/v1beta`;
}

function modelUrl(call: ModelCall, method: string): string {
  const name = encodeURIComponent(call.model.replace(/^models\//, ''));
  return `${geminiBase(call.config.baseUrl)}/models/${name}:${method}`;
}

// A part naming an image: inline data for base64 data URLs, else the address.
export function referencePart(url: string): Json {
  if (isBase64DataUrl(url)) {
    const comma = url.indexOf(',');
    const mimeType =
      url
        .slice(5, comma)
        .replace(/;base64$/i, '')
        .split(';')[0] || 'image/png';
    return { inlineData: { mimeType, data: url.slice(comma + 1) } };
  }
  return { fileData: { fileUri: url, mimeType: 'image/png' } };
}

// Refusals inside an answer; throws with their text.
function checkAnswer(body: unknown): void {
  if (!isRecord(body)) return;
  if (isRecord(body.error) && text(body.error.message)) throw new Error(text(body.error.message));
  const feedback = body.promptFeedback;
  if (isRecord(feedback) && text(feedback.blockReason))
    throw new UserError(`Gemini 拒绝了本次请求：${text(feedback.blockReason)}`);
}

function partsOf(body: unknown): Json[] {
  if (!isRecord(body) || !Array.isArray(body.candidates)) return [];
  const out: Json[] = [];
  for (const c of body.candidates as unknown[]) {
    if (!isRecord(c) || !isRecord(c.content) || !Array.isArray(c.content.parts)) continue;
    for (const p of c.content.parts as unknown[]) if (isRecord(p)) out.push(p);
  }
  return out;
}

function imagesOf(body: unknown): string[] {
  checkAnswer(body);
  const out: string[] = [];
  for (const p of partsOf(body)) {
    const inline = isRecord(p.inlineData) ? p.inlineData : isRecord(p.inline_data) ? p.inline_data : null;
    if (inline && text(inline.data)) {
      const mime = text(inline.mimeType) || text(inline.mime_type) || 'image/png';
      out.push(`data:${mime};base64,${text(inline.data)}`);
    } else if (isRecord(p.fileData) && text(p.fileData.fileUri)) {
      out.push(text(p.fileData.fileUri));
    }
  }
  return out;
}

function textOfContent(content: string | ChatPart[], withImages: boolean): string {
  if (typeof content === 'string') return content;
  return content
    .map((p) => (p.type === 'text' ? p.text : withImages ? p.image_url.url : ''))
    .filter(Boolean)
    .join('\n');
}

async function partsOfContent(content: string | ChatPart[]): Promise<Json[]> {
  if (typeof content === 'string') return [{ text: content }];
  return Promise.all(
    content.map(async (p) =>
      p.type === 'text' ? { text: p.text } : referencePart(await providerImageUrl(p.image_url.url)),
    ),
  );
}

function parsedOr<T>(raw: string, fallback: T): unknown {
  try {
    return JSON.parse(raw) as unknown;
  } catch {
    return fallback;
  }
}

export const geminiRoad: Road = {
  async images(call, job) {
    if (job.mask) throw new UserError(GEMINI_NO_MASK);
    const ep = endpointOf(call, 'google');
    const prompt = job.edit ? withReferenceLegend(job.prompt, job.references) : job.prompt;
    const refs = await Promise.all(job.references.map(async (r) => referencePart(await referenceDataUrl(r))));
    const image: Json = {};
    const aspectRatio = geminiAspectRatio(call.config.size);
    const imageSize = geminiImageSize(call.model, call.config.quality, call.config.size);
    if (aspectRatio) image.aspectRatio = aspectRatio;
    if (imageSize) image.imageSize = imageSize;
    const body: Json = {
      contents: [{ role: 'user', parts: [{ text: prompt }, ...refs] }],
      generationConfig: {
        responseModalities: ['TEXT', 'IMAGE'],
        ...(Object.keys(image).length ? { responseFormat: { image } } : {}),
      },
    };
    const system = systemPromptOf(call);
    if (system) body.systemInstruction = { parts: [{ text: system }] };
    const url = modelUrl(call, 'generateContent');
    const answers = await Promise.all(Array.from({ length: job.count }, () => postJson(ep, url, body, call.signal)));
    const urls = answers.flatMap(imagesOf);
    if (!urls.length) throw new UserError(NO_GEMINI_IMAGE);
    return materializeImages(urls, ep, NO_GEMINI_IMAGE, call.signal);
  },

  async text(call, job) {
    const ep = endpointOf(call, 'google');
    const system: string[] = [];
    const contents: Json[] = [];
    const callNames = new Map<string, string>();
    for (const m of job.messages) {
      if (isFunctionCall(m)) {
        const args = parsedOr(m.arguments, {});
        callNames.set(m.call_id, m.name);
        const part: Json = { functionCall: { id: m.call_id, name: m.name, args: isRecord(args) ? args : {} } };
        if (m.thoughtSignature) part.thoughtSignature = m.thoughtSignature;
        contents.push({ role: 'model', parts: [part] });
      } else if (m.role === 'system') {
        const t = textOfContent(m.content, true).trim();
        if (t) system.push(t);
      } else if (m.role === 'tool') {
        const id = m.tool_call_id ?? '';
        const raw = textOfContent(m.content, false);
        contents.push({
          role: 'user',
          parts: [
            {
              functionResponse: {
                id,
                name: callNames.get(id) ?? 'tool_result',
                response: { result: parsedOr(raw, raw) },
              },
            },
          ],
        });
      } else {
        contents.push({ role: m.role === 'assistant' ? 'model' : 'user', parts: await partsOfContent(m.content) });
      }
    }
    const body: Json = { contents };
    if (system.length) body.systemInstruction = { parts: [{ text: system.join('\n\n') }] };
    const res = await providerFetch(ep, modelUrl(call, 'streamGenerateContent') + '?alt=sse', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
      signal: call.signal,
    });
    if (!res.ok) throw new Error(streamFailureText(res.status, await res.text()));
    let full = '';
    const toolCalls: AnswerToolCall[] = [];
    const take = (data: unknown) => {
      if (Array.isArray(data)) return data.forEach(take);
      checkAnswer(data);
      const failure = streamEventError(data);
      if (failure) throw new Error(failure);
      for (const p of partsOf(data)) {
        if (typeof p.text === 'string' && p.text) {
          full += p.text;
          job.onText(full);
        } else if (isRecord(p.functionCall)) {
          const fc = p.functionCall;
          const call: AnswerToolCall = {
            id: text(fc.id) || nanoid(),
            name: text(fc.name),
            arguments: JSON.stringify(fc.args ?? {}),
          };
          const signature = text(p.thoughtSignature) || text(p.thought_signature);
          if (signature) call.thoughtSignature = signature;
          toolCalls.push(call);
        }
      }
    };
    const events = new EventSplitter();
    const handle = (chunk: string[]) => {
      for (const data of chunk) {
        if (!data || data === '[DONE]') continue;
        take(JSON.parse(data));
      }
    };
    if (!res.body) {
      take(JSON.parse((await res.text()) || 'null'));
    } else {
      await readTextChunks(res.body, (t) => handle(events.push(t)), call.signal);
      handle(events.flush());
    }
    return { text: full, toolCalls };
  },
};
