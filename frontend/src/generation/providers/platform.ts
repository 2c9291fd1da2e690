// The platform road: loomhall makes the call with the signed-in account.
import { nanoid } from 'nanoid';
import { PollTimeout } from '../../api/poll_listing';
import { seedIfLocked } from '../../storage/helpers';
import {
  platformSpeech,
  readPlatformVideoStatus,
  requestPlatformImages,
  submitPlatformVideo,
  streamPlatformChat,
  PLATFORM_VIDEO_FAILED,
  type PlatformImageRequest,
  type PlatformVideoRequest,
  type VideoTaskState,
} from '../platform_calls';
import { audioMimeType } from '../audio_options';
import { errorTextOf, throwIfAborted, unlessAborted, UserError } from './errors';
import { isLibraryFileUrl, NO_VIDEO, videoAnswer, type VideoResult } from './http';
import { NO_IMAGE, parseImageAnswer } from './image_answer';
import { raiseToMinPixels } from './image_size';
import { inlineMessageImages, materializeImages, referenceDataUrl } from './media_refs';
import { padReference } from './pad';
import { withSystemPrompt, type ModelCall, type ReferenceImage, type Road, type VideoJob } from './road';
import {
  clampDuration,
  flagValue,
  isQualityWord,
  qualityEdge,
  ratioOfSize,
  ratioPixelSize,
  ratioValue,
  resolutionLabel,
  resolutionName,
  secondsText,
} from '../video_options';
import { finishedVideos, pollFinished, VIDEO_POLLING, videoClock } from './video_tasks';
import { textOrNumber as str } from '../../util/read';

export const PLATFORM_VIDEO_TIMEOUT = '平台视频生成超时，请稍后重试';
export const PLATFORM_VIDEO_MISSING = '找不到这个视频任务(可能已被删除或不属于当前账号)，请重新生成';
export const PLATFORM_NO_TASK = '平台未返回视频任务 id';

const list = (v: unknown) => (Array.isArray(v) ? v.map(str).filter(Boolean) : []);

// A reference that already is a library file goes as its file reference, without a new upload.
async function platformReference(ref: ReferenceImage): Promise<string> {
  if (ref.storageKey?.startsWith('file:')) return ref.storageKey;
  if (ref.url && isLibraryFileUrl(ref.url)) return ref.url;
  return referenceDataUrl(ref);
}

export function unsupportedMediaText(label: string, videos: number, audios: number): string {
  const parts: string[] = [];
  if (videos) parts.push(`参考视频(${videos} 个)`);
  if (audios) parts.push(`参考音频(${audios} 个)`);
  const kinds = videos && audios ? '视频和音频' : videos ? '视频' : '音频';
  return `${label} 不支持${parts.join('和')}，请断开连接的${kinds}节点后再生成`;
}

type Orientation = 'landscape' | 'portrait' | 'square';
const orientation = (r: number): Orientation => (r > 1.001 ? 'landscape' : r < 0.999 ? 'portrait' : 'square');

// Resolution, ratio and pixel size of a request, adapted to the model's limits.
function shapeOf(call: ModelCall, note: (text: string) => void): Partial<PlatformVideoRequest> {
  const cfg = call.config;
  const limits = call.limits;
  const out: Partial<PlatformVideoRequest> = {};
  const edge = qualityEdge(cfg.vquality) ?? 720;
  const requested =
    qualityEdge(cfg.vquality) === undefined || isQualityWord(cfg.vquality)
      ? String(edge)
      : str(cfg.vquality).trim().replace(/p$/i, '');
  let value = requested;
  let chosenEdge = edge;
  const resolutions = list(limits.resolutions);
  if (resolutions.length) {
    const same = resolutions.find((r) => qualityEdge(r) === edge);
    if (same) {
      value = same;
    } else {
      let best = resolutions[0];
      let gap = Infinity;
      for (const r of resolutions) {
        const e = qualityEdge(r);
        if (e === undefined) continue;
        const d = Math.abs(e - edge);
        if (d < gap || (d === gap && e > (qualityEdge(best) ?? 0))) {
          gap = d;
          best = r;
        }
      }
      value = best;
      note(`${call.label} 不支持 ${resolutionLabel(requested)} 清晰度，已改用 ${resolutionLabel(best)}`);
    }
    chosenEdge = qualityEdge(value) ?? edge;
  }
  const lower = value.toLowerCase();
  if (lower.includes('2k')) out.resolution = '2K';
  else if (lower.includes('1080')) out.resolution = '1080P';
  else out.resolution = limits.resolution_token ? '768P' : resolutionName(value);

  if (limits.sizing === 'none') return out;
  const size = str(cfg.size).trim() || '16:9';
  const ratios = list(limits.aspect_ratios);
  let ratio: string | undefined;
  if (size.toLowerCase() === 'auto') {
    ratio = undefined;
  } else if (size.toLowerCase() === 'adaptive') {
    ratio = !ratios.length || ratios.includes('adaptive') ? 'adaptive' : undefined;
  } else {
    ratio = ratioOfSize(size);
    const numeric = ratios.filter((r) => ratioValue(r) !== undefined);
    const want = ratioValue(ratio) ?? 16 / 9;
    if (numeric.length && !numeric.includes(ratio)) {
      const same = numeric.filter((r) => orientation(ratioValue(r)!) === orientation(want));
      const pool = same.length ? same : numeric;
      let best = pool[0];
      let gap = Infinity;
      for (const r of pool) {
        const d = Math.abs(Math.log(ratioValue(r)!) - Math.log(want));
        if (d < gap) {
          gap = d;
          best = r;
        }
      }
      note(`${call.label} 不支持 ${ratio} 比例，已改用 ${best}`);
      ratio = best;
    }
  }
  if (ratio) {
    out.aspect_ratio = ratio;
    if (ratioValue(ratio) !== undefined) out.size = ratioPixelSize(ratio, chosenEdge);
  }
  return out;
}

async function submitVideo(call: ModelCall, job: VideoJob) {
  if (job.videos.length || job.audios.length)
    throw new UserError(unsupportedMediaText(call.label, job.videos.length, job.audios.length));
  const cfg = call.config;
  const limits = call.limits;
  const notices: string[] = [];
  const note = (text: string) => {
    notices.push(text);
    job.onNotice(text);
  };
  const request: PlatformVideoRequest = {
    model: call.model,
    prompt: job.prompt,
    seconds: String(clampDuration(secondsText(cfg.videoSeconds), limits)),
    ...shapeOf(call, note),
  };
  const scene = str(cfg.videoScene).trim();
  if (scene && scene !== 'auto') request.mode = scene;
  let images = job.images;
  const max = Number(limits.max_ref);
  if (max > 0 && images.length > max) {
    note(`${call.label} 最多支持 ${max} 张参考图，已连接 ${images.length} 张，只使用前 ${max} 张`);
    images = images.slice(0, max);
  }
  if (images.length)
    request.input_reference = await Promise.all(images.map(async (r) => padReference(await referenceDataUrl(r))));
  if (!limits.no_seed) {
    const seed = seedIfLocked(cfg as { seed?: unknown; seedLocked?: unknown });
    if (seed !== undefined) request.seed = seed;
  }
  const negative = str(cfg.negativePrompt).trim();
  if (negative && !limits.no_negative_prompt) request.negative_prompt = negative;
  if (limits.audio) request.audio = flagValue(cfg.videoGenerateAudio, true);
  throwIfAborted(call.signal);

  const answer = await submitPlatformVideo(request, call.projectId);
  if (answer.error !== undefined && answer.error !== null)
    throw new Error(errorTextOf(answer.error) || PLATFORM_VIDEO_FAILED);
  const id = str(answer.task_id) || str(answer.id);
  if (!id) throw new UserError(PLATFORM_NO_TASK);

  const clock = videoClock.current;
  let failures = 0;
  let misses = 0;
  for (let i = 0; i < VIDEO_POLLING.platformMaxPolls; i++) {
    if (i > 0) await clock.sleep(VIDEO_POLLING.platformIntervalMs, call.signal);
    throwIfAborted(call.signal);
    let state: VideoTaskState;
    try {
      state = await readPlatformVideoStatus(id);
    } catch (err) {
      throwIfAborted(call.signal);
      if (++failures > VIDEO_POLLING.platformMaxFailures)
        throw err instanceof PollTimeout ? new UserError(PLATFORM_VIDEO_TIMEOUT) : err;
      continue;
    }
    throwIfAborted(call.signal);
    failures = 0;
    if (state.status === 'completed') {
      if (!state.url) throw new UserError(NO_VIDEO);
      const result: VideoResult = isLibraryFileUrl(state.url)
        ? { url: state.url, mimeType: 'video/mp4' }
        : await videoAnswer(state.url, null, errorTextOf, call.signal);
      const handle = { id: nanoid(), provider: 'platform' as const, model: call.ref, notices };
      finishedVideos.set(handle.id, { ...result, notices });
      return handle;
    }
    if (state.status === 'missing') {
      if (++misses >= VIDEO_POLLING.platformMaxMisses) throw new UserError(PLATFORM_VIDEO_MISSING);
      continue;
    }
    misses = 0;
    if (state.status === 'failed') throw new Error(state.error.message || PLATFORM_VIDEO_FAILED);
  }
  throw new UserError(PLATFORM_VIDEO_TIMEOUT);
}

export const platformRoad: Road = {
  async images(call, job) {
    const limits = call.limits;
    const request: PlatformImageRequest = {
      model: call.model,
      prompt: withSystemPrompt(call, job.prompt.trim()),
      n: job.count,
      size: raiseToMinPixels(job.size, limits.min_px),
    };
    if (job.background) request.background = job.background;
    if (!limits.no_seed) {
      const seed = seedIfLocked(call.config as { seed?: unknown; seedLocked?: unknown });
      if (seed !== undefined) request.seed = seed;
    }
    const negative = str(call.config.negativePrompt).trim();
    if (negative && !limits.no_negative_prompt) request.negative_prompt = negative;
    if (job.references.length) request.image = await Promise.all(job.references.map(platformReference));
    throwIfAborted(call.signal);
    // loomhall's wait has no stop; a stopped call stops following it and drops its answer.
    const answer: unknown = await unlessAborted(requestPlatformImages(request, call.projectId), call.signal);
    const error = (answer as { error?: unknown }).error;
    if (error !== undefined && error !== null) throw new Error(errorTextOf(error) || '平台图片生成失败');
    return materializeImages(parseImageAnswer(answer), null, NO_IMAGE, call.signal, true);
  },

  async text(call, job) {
    // The gateway cannot reach this machine's addresses either.
    const messages = await Promise.all(job.messages.map(inlineMessageImages));
    const text = await streamPlatformChat(call.model, messages, job.onText, call.signal);
    return { text, toolCalls: [] };
  },

  submitVideo,

  pollVideo: (_call, handle) => pollFinished(handle),

  speech(_call, job) {
    return platformSpeech(job.body, audioMimeType(job.format));
  },
};
