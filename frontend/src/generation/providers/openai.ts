// The OpenAI-compatible road: images, Responses for text, video tasks and speech.
import { attachmentToFile, withReferenceLegend } from '../../storage/helpers';
import { joinApiUrl } from '../model_config';
import { audioMimeType } from '../audio_options';
import { errorTextOf, HttpError, streamEventError, streamFailureText, UserError, videoFailure } from './errors';
import { checked, postJson, providerFetch, readBody, videoAnswer, videoFromBytes } from './http';
import { answerVideoUrl, NO_IMAGE, parseImageAnswer, unwrapAnswer } from './image_answer';
import { materializeImages, providerImageUrl, referenceDataUrl } from './media_refs';
import {
  endpointOf,
  isFunctionCall,
  withSystemPrompt,
  type AnswerToolCall,
  type ChatMessage,
  type ImageJob,
  type ModelCall,
  type PollState,
  type Road,
  type TextAnswer,
} from './road';
import { EventSplitter, readTextChunks } from './sse';
import { pixelSize, resolutionName, secondsText } from '../video_options';
import { VIDEO_POLLING } from './video_tasks';
import { isRecord, text } from '../../util/read';

type Json = Record<string, unknown>;

export const NO_VIDEO_TASK = '视频接口没有返回任务 ID';

// The prompt of an image call: references numbered, then the system prompt ahead.
export function imagePrompt(call: ModelCall, job: ImageJob): string {
  return withSystemPrompt(call, job.edit ? withReferenceLegend(job.prompt, job.references) : job.prompt);
}

// The JSON body of /images/generations.
export function generationBody(call: ModelCall, job: ImageJob): Json {
  const body: Json = { model: call.model, prompt: imagePrompt(call, job), n: job.count };
  if (job.quality) body.quality = job.quality;
  if (job.size) body.size = job.size;
  if (job.background) body.background = job.background;
  body.response_format = 'b64_json';
  body.output_format = 'png';
  return body;
}

export async function postGenerations(call: ModelCall, body: Json): Promise<string[]> {
  const ep = endpointOf(call);
  const answer = await postJson(ep, joinApiUrl(call.config.baseUrl, '/images/generations'), body, call.signal);
  return materializeImages(parseImageAnswer(answer), ep, NO_IMAGE, call.signal);
}

async function postEdits(call: ModelCall, job: ImageJob): Promise<string[]> {
  const ep = endpointOf(call);
  const form = new FormData();
  form.append('model', call.model);
  form.append('prompt', imagePrompt(call, job));
  form.append('n', String(job.count));
  form.append('response_format', 'b64_json');
  form.append('output_format', 'png');
  if (job.quality) form.append('quality', job.quality);
  if (job.size) form.append('size', job.size);
  if (job.background) form.append('background', job.background);
  for (const ref of job.references) {
    const file = attachmentToFile({ dataUrl: await referenceDataUrl(ref), name: ref.name, type: ref.type });
    form.append('image', file, file.name);
  }
  if (job.mask) {
    const m = job.mask;
    const file = attachmentToFile({ dataUrl: await referenceDataUrl(m), name: m.name || 'mask.png', type: m.type });
    form.append('mask', file, file.name);
  }
  const res = await providerFetch(ep, joinApiUrl(call.config.baseUrl, '/images/edits'), {
    method: 'POST',
    body: form,
    signal: call.signal,
  });
  return materializeImages(parseImageAnswer(await checked(res)), ep, NO_IMAGE, call.signal);
}

async function responsesInput(messages: ChatMessage[]): Promise<unknown[]> {
  return Promise.all(
    messages.map(async (m) => {
      if (isFunctionCall(m)) return m;
      if (m.role === 'tool') return { type: 'function_call_output', call_id: m.tool_call_id, output: m.content };
      if (typeof m.content === 'string') return { role: m.role, content: m.content };
      const content = await Promise.all(
        m.content.map(async (p) =>
          p.type === 'text'
            ? { type: 'input_text', text: p.text }
            : { type: 'input_image', image_url: await providerImageUrl(p.image_url.url) },
        ),
      );
      return { role: m.role, content };
    }),
  );
}

function finalAnswer(payload: unknown, streamed: string): TextAnswer {
  const p = isRecord(payload) ? payload : {};
  if (typeof p.code === 'number' && p.code !== 0) throw new Error(text(p.msg) || '请求失败');
  if (isRecord(p.error) && text(p.error.message)) throw new Error(text(p.error.message));
  const output = Array.isArray(p.output) ? (p.output as unknown[]).filter(isRecord) : [];
  const fromParts = output
    .filter((o) => o.type === 'message' && Array.isArray(o.content))
    .flatMap((o) => (o.content as unknown[]).filter(isRecord).map((c) => text(c.text)))
    .join('');
  const toolCalls: AnswerToolCall[] = output
    .filter((o) => o.type === 'function_call')
    .map((o) => ({ id: text(o.call_id) || text(o.id), name: text(o.name), arguments: text(o.arguments) || '{}' }))
    .filter((c) => c.id && c.name);
  return { text: streamed || text(p.output_text) || fromParts, toolCalls };
}

async function responses(call: ModelCall, messages: ChatMessage[], onText: (t: string) => void): Promise<TextAnswer> {
  const ep = endpointOf(call);
  const effort = text(call.config.reasoningEffort).trim();
  const body: Json = { model: call.model, input: await responsesInput(messages) };
  if (effort && effort !== 'auto') body.reasoning = { effort };
  body.stream = true;
  const res = await providerFetch(ep, joinApiUrl(call.config.baseUrl, '/responses'), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Accept: 'text/event-stream' },
    body: JSON.stringify(body),
    signal: call.signal,
  });
  if (!res.ok) throw new Error(streamFailureText(res.status, await res.text()));
  if (!res.body) return finalAnswer(JSON.parse((await res.text()) || 'null'), '');
  let streamed = '';
  let final: unknown;
  let failure = '';
  const take = (data: string) => {
    if (!data || data === '[DONE]') return;
    const ev: unknown = JSON.parse(data);
    if (!isRecord(ev)) return;
    const error = streamEventError(ev) || (ev.type === 'error' ? text(ev.message) : '');
    if (error) {
      failure ||= error;
      return;
    }
    if (ev.type === 'response.output_text.delta' && text(ev.delta)) {
      streamed += text(ev.delta);
      onText(streamed);
    } else if (ev.type === 'response.output_text.done' && !streamed && text(ev.text)) {
      streamed = text(ev.text);
      onText(streamed);
    } else if (ev.type === 'response.completed' && ev.response !== undefined) {
      final = ev.response;
    }
    if (Array.isArray(ev.output)) final = ev;
  };
  const events = new EventSplitter();
  // An error event fails the call once the chunk that carried it is read.
  const chunk = (events: string[]) => {
    events.forEach(take);
    if (failure) throw new Error(failure);
  };
  await readTextChunks(res.body, (t) => chunk(events.push(t)), call.signal);
  chunk(events.flush());
  return final === undefined ? { text: streamed, toolCalls: [] } : finalAnswer(final, streamed);
}

async function submitVideo(call: ModelCall, job: Parameters<NonNullable<Road['submitVideo']>>[1]) {
  const ep = endpointOf(call);
  const cfg = call.config;
  const form = new FormData();
  form.append('model', call.model);
  form.append('prompt', job.prompt);
  form.append('seconds', secondsText(cfg.videoSeconds));
  const size = pixelSize(cfg.size, cfg.vquality);
  if (size) form.append('size', size);
  form.append('resolution_name', resolutionName(cfg.vquality));
  form.append('preset', 'normal');
  const scene = text(cfg.videoScene).trim();
  if (scene && scene !== 'auto') form.append('mode', scene);
  const notices: string[] = [];
  let images = job.images;
  const max = VIDEO_POLLING.openaiMaxReferences;
  if (images.length > max) {
    notices.push(`${call.model} 最多支持 ${max} 张参考图，已连接 ${images.length} 张，只使用前 ${max} 张`);
    images = images.slice(0, max);
  }
  try {
    for (const ref of images) {
      const file = attachmentToFile({ dataUrl: await referenceDataUrl(ref), name: ref.name, type: ref.type });
      form.append('input_reference[]', file, file.name);
    }
    const res = await providerFetch(ep, joinApiUrl(cfg.baseUrl, '/videos'), {
      method: 'POST',
      body: form,
      signal: call.signal,
    });
    const answer = unwrapAnswer(await checked(res), NO_VIDEO_TASK);
    const id = text(answer.id) || (typeof answer.id === 'number' ? String(answer.id) : '');
    if (!id) throw new UserError(NO_VIDEO_TASK);
    return { id, provider: 'openai' as const, model: call.ref, notices };
  } catch (err) {
    throw videoFailure(err, '视频任务创建失败');
  }
}

async function pollVideo(call: ModelCall, handle: { id: string }): Promise<PollState> {
  const ep = endpointOf(call);
  const base = call.config.baseUrl;
  const path = `/videos/${encodeURIComponent(handle.id)}`;
  try {
    const res = await providerFetch(ep, joinApiUrl(base, path), { signal: call.signal });
    const answer = unwrapAnswer(await checked(res), NO_VIDEO_TASK);
    const url = answerVideoUrl(answer);
    if (url) return { status: 'completed', result: await videoAnswer(url, ep, errorTextOf, call.signal) };
    const status = text(answer.status).toLowerCase();
    if (status === 'completed') {
      const content = await providerFetch(ep, joinApiUrl(base, `${path}/content`), { signal: call.signal });
      if (!content.ok) throw new HttpError(content.status, await readBody(content));
      return { status: 'completed', result: await videoFromBytes(await content.blob(), errorTextOf) };
    }
    if (status === 'failed' || status === 'cancelled') {
      const error = isRecord(answer.error) ? errorTextOf(answer.error.message) : '';
      return { status: 'failed', error: error || '视频生成失败' };
    }
    return { status: 'pending' };
  } catch (err) {
    throw videoFailure(err, '视频任务查询失败');
  }
}

export const openaiRoad: Road = {
  images: (call, job) => (job.edit ? postEdits(call, job) : postGenerations(call, generationBody(call, job))),

  text: (call, job) => responses(call, job.messages, job.onText),

  submitVideo,
  pollVideo,

  async speech(call, job) {
    const ep = endpointOf(call);
    const res = await providerFetch(ep, joinApiUrl(call.config.baseUrl, '/audio/speech'), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(job.body),
      signal: call.signal,
    });
    if (!res.ok) throw new HttpError(res.status, await readBody(res));
    const blob = await res.blob();
    if (blob.type.includes('json') || (await blob.slice(0, 1).text()) === '{') {
      let answer: unknown;
      try {
        answer = JSON.parse(await blob.text());
      } catch {
        answer = null;
      }
      if (isRecord(answer)) {
        if (typeof answer.code === 'number' && answer.code !== 0) throw new Error(text(answer.msg) || '音频生成失败');
        if (isRecord(answer.error) && text(answer.error.message)) throw new Error(text(answer.error.message));
      }
    }
    return blob.type.startsWith('audio/') ? blob : new Blob([blob], { type: audioMimeType(job.format) });
  },
};
