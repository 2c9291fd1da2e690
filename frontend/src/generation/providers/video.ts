// The one entry to video generation: submit a task, poll it until it yields a video, store it.
import { isBackendUrl } from '../../host/backend_base';
import { uploadMedia, type MediaRecord, type ProjectOption } from '../../storage/media';
import { modelCapability, resolveChannel, type AiConfig } from '../model_config';
import { arkRoad } from './ark';
import { errorTextOf, finalError, maskKey, throwIfAborted, UserError, videoErrorMessage } from './errors';
import { answerUrlAllowed, fetchAnswer, isLibraryFileUrl, NO_VIDEO, videoFromBytes, type VideoResult } from './http';
import { openaiRoad } from './openai';
import { platformRoad } from './platform';
import {
  isPlatformCall,
  modelCall,
  type ModelCall,
  type PollState,
  type ReferenceImage,
  type RequestConfig,
  type TaskHandle,
} from './road';
import { scriptRoad } from './script';
import type { VideoReference } from '../video_options';
import { pollFinished, VIDEO_POLLING, videoClock } from './video_tasks';
import { text as str } from '../../util/read';

export const VIDEO_MEDIA_UNSUPPORTED =
  '当前视频接口不支持参考视频或参考音频，请切换到 Seedance 2.0 / 火山 Agent Plan 模型，或移除参考资产';

export interface VideoOptions {
  signal?: AbortSignal;
  projectId?: string | null;
  onNotice?: (text: string) => void;
}

function videoRef(config: RequestConfig): string {
  return str(config.model).trim() || str(config.videoModel).trim();
}

// The checks a provider call needs before any request.
function checkEndpoint(call: ModelCall): void {
  if (!call.model) throw new UserError('请先配置视频模型');
  if (!call.config.baseUrl?.trim()) throw new UserError('请先配置 Base URL');
  if (!call.config.apiKey?.trim()) throw new UserError('请先配置 API Key');
  if (call.config.apiFormat === 'gemini')
    throw new UserError('Gemini 调用格式暂不支持视频生成，请使用 OpenAI 格式渠道');
}

export async function submitVideo(
  config: RequestConfig,
  prompt: string,
  images: ReferenceImage[] = [],
  videos: VideoReference[] = [],
  audios: VideoReference[] = [],
  options: VideoOptions = {},
): Promise<TaskHandle> {
  const call = modelCall(config, videoRef(config), options.signal, options.projectId);
  const job = { prompt, images, videos, audios, onNotice: options.onNotice ?? (() => undefined) };
  try {
    throwIfAborted(options.signal);
    if (isPlatformCall(call)) return await platformRoad.submitVideo!(call, job);
    if (call.script) return await scriptRoad.submitVideo!(call, job);
    checkEndpoint(call);
    if (call.config.apiFormat === 'ark') return await arkRoad.submitVideo!(call, job);
    if (videos.length || audios.length) throw new UserError(VIDEO_MEDIA_UNSUPPORTED);
    return await openaiRoad.submitVideo!(call, job);
  } catch (err) {
    throw finalError(err, call.config.apiKey, (e) => videoErrorMessage(e, '视频生成失败'));
  }
}

export async function pollVideo(
  config: RequestConfig,
  handle: TaskHandle,
  options: { signal?: AbortSignal } = {},
): Promise<PollState> {
  if (handle.provider === 'platform' || handle.provider === 'plugin') return pollFinished(handle);
  const call = modelCall(config, handle.model, options.signal);
  try {
    checkEndpoint(call);
    const road = handle.provider === 'seedance' ? arkRoad : openaiRoad;
    const state = await road.pollVideo!(call, handle);
    return state.status === 'failed' ? { status: 'failed', error: maskKey(state.error, call.config.apiKey) } : state;
  } catch (err) {
    throw finalError(err, call.config.apiKey, (e) => videoErrorMessage(e, '视频任务查询失败'));
  }
}

export async function runVideoGeneration(
  config: RequestConfig,
  prompt: string,
  images: ReferenceImage[] = [],
  videos: VideoReference[] = [],
  audios: VideoReference[] = [],
  options: VideoOptions = {},
): Promise<VideoResult> {
  const { signal } = options;
  const handle = await submitVideo(config, prompt, images, videos, audios, options);
  const seedance = handle.provider === 'seedance';
  const interval = seedance ? VIDEO_POLLING.seedanceIntervalMs : VIDEO_POLLING.intervalMs;
  for (let i = 1; ; i++) {
    throwIfAborted(signal);
    const state = await pollVideo(config, handle, { signal });
    if (state.status === 'completed')
      return handle.notices?.length ? { ...state.result, notices: handle.notices } : state.result;
    if (state.status === 'failed') throw new UserError(state.error);
    if (i >= VIDEO_POLLING.runMaxPolls) throw new UserError(`${seedance ? 'Seedance ' : ''}视频生成超时，请稍后重试`);
    await videoClock.current.sleep(interval, signal);
  }
}

// Stores a video result in the library. Addresses from answers are fetched without any
// credentials; one that cannot be fetched stays an address for the page to show.
export async function storeVideoResult(result: VideoResult, project: ProjectOption): Promise<MediaRecord> {
  if ('blob' in result && result.blob)
    return uploadMedia((await videoFromBytes(result.blob, errorTextOf)).blob, 'video', project);
  const url = 'url' in result ? result.url : '';
  if (!url) throw new UserError(NO_VIDEO);
  if (isLibraryFileUrl(url)) return uploadMedia(url, 'video', project);
  if (!answerUrlAllowed(url)) throw new UserError(NO_VIDEO);
  let blob: Blob | null = null;
  if (!isBackendUrl(url)) {
    try {
      const res = await fetchAnswer(url, null);
      if (res.ok) blob = await res.blob();
    } catch {
      blob = null;
    }
  }
  if (blob) return uploadMedia((await videoFromBytes(blob, errorTextOf)).blob, 'video', project);
  return { url, storageKey: '', bytes: 0, mimeType: ('mimeType' in result && result.mimeType) || 'video/mp4' };
}

// Whether the video model of a configuration (or a call configuration) is on an Ark channel.
export function isArkVideoChannel(config: RequestConfig): boolean {
  const full = config as AiConfig;
  const model = str(config.model);
  // A call configuration names its model bare and carries its channel's format.
  if (model && !model.includes('::')) return config.apiFormat === 'ark';
  const ref = model && modelCapability(full, model) === 'video' ? model : str(config.videoModel);
  if (!ref || !Array.isArray(full.channels) || !full.channels.length) return config.apiFormat === 'ark';
  return resolveChannel(full, ref).apiFormat === 'ark';
}
