// The script road: a model call script attached to the model makes the request.
import { withReferenceLegend } from '../../storage/helpers';
import { readScriptAudio, readScriptImages, readScriptVideo, runModelScript, type ScriptRunRequest } from '../scripts';
import { errorTextOf, throwIfAborted, UserError } from './errors';
import { videoAnswer, videoFromBytes, type VideoResult } from './http';
import { materializeImages, referenceDataUrl } from './media_refs';
import { endpointOf, withSystemPrompt, type ModelCall, type Road } from './road';
import { flagValue, pixelSize, resolutionName, secondsText } from '../video_options';
import { finishedVideos, pollFinished } from './video_tasks';
import { nanoid } from 'nanoid';

export const SCRIPT_NO_IMAGE = '模型调用脚本没有返回图片';

function run(call: ModelCall, fields: Omit<ScriptRunRequest, 'script' | 'config' | 'signal' | 'label'>) {
  throwIfAborted(call.signal);
  return runModelScript({
    ...fields,
    script: call.script,
    config: call.config,
    signal: call.signal,
    label: call.label,
  });
}

function requireEndpoint(call: ModelCall): void {
  if (!call.config.baseUrl?.trim()) throw new UserError('请先配置 Base URL');
  if (!call.config.apiKey?.trim()) throw new UserError('请先配置 API Key');
}

function asText(result: unknown): string {
  if (result === undefined || result === null) return '';
  if (typeof result === 'string') return result;
  if (typeof result === 'number' || typeof result === 'boolean' || typeof result === 'bigint') return String(result);
  return JSON.stringify(result) ?? '';
}

export const scriptRoad: Road = {
  async images(call, job) {
    const images = job.edit ? await Promise.all(job.references.map(referenceDataUrl)) : [];
    const params: Record<string, unknown> = { size: job.size, quality: job.quality, count: job.count };
    if (job.background) params.background = job.background;
    const prompt = withSystemPrompt(call, job.edit ? withReferenceLegend(job.prompt, job.references) : job.prompt);
    const result = await run(call, { capability: 'image', prompt, images, messages: [], params });
    const urls = readScriptImages(result).map((e) => e.dataUrl);
    return materializeImages(urls, endpointOf(call), SCRIPT_NO_IMAGE, call.signal);
  },

  async text(call, job) {
    const result = await run(call, { capability: 'text', messages: job.messages, onDelta: job.onText, params: {} });
    return { text: asText(result).trim(), toolCalls: [] };
  },

  async submitVideo(call, job) {
    requireEndpoint(call);
    const cfg = call.config;
    const images = await Promise.all(job.images.map(referenceDataUrl));
    const params = {
      seconds: secondsText(cfg.videoSeconds),
      size: pixelSize(cfg.size, cfg.vquality),
      resolution: resolutionName(cfg.vquality),
      ratio: cfg.size,
      generateAudio: flagValue(cfg.videoGenerateAudio, true),
      watermark: flagValue(cfg.videoWatermark, false),
    };
    const raw = readScriptVideo(await run(call, { capability: 'video', prompt: job.prompt, images, params }));
    // What a script names is an answer like any other: fetched without credentials, checked.
    const result: VideoResult =
      'blob' in raw
        ? await videoFromBytes(raw.blob, errorTextOf)
        : await videoAnswer(raw.url, endpointOf(call), errorTextOf, call.signal);
    const handle = { id: nanoid(), provider: 'plugin' as const, model: call.ref };
    finishedVideos.set(handle.id, result);
    return handle;
  },

  pollVideo: (_call, handle) => pollFinished(handle),

  async speech(call, job) {
    if (!job.body.model) throw new UserError('请先配置音频模型');
    requireEndpoint(call);
    const params: Record<string, unknown> = {
      voice: job.body.voice,
      format: job.format,
      speed: String(job.body.speed),
    };
    params.instructions = job.body.instructions ?? '';
    const result = await run(call, { capability: 'audio', prompt: job.body.input, params });
    return readScriptAudio(result, job.format, { signal: call.signal });
  },
};
