// The Ark road: images through /images/generations (references as data URLs in `image`), and
// video as Seedance content-generation tasks.
import { rawFileUrl } from '../../api/client';
import { blobToDataUrl, fetchMediaBlob, getMediaBlob, mediaBlobFor } from '../../storage/media';
import { joinApiUrl } from '../model_config';
import { errorTextOf, UserError, videoFailure } from './errors';
import { getJson, postJson, videoAnswer } from './http';
import { answerVideoUrl, unwrapAnswer } from './image_answer';
import { isLocalUrl, referenceDataUrl } from './media_refs';
import { generationBody, openaiRoad, postGenerations } from './openai';
import { endpointOf, type ModelCall, type PollState, type Road, type VideoJob } from './road';
import {
  flagValue,
  referenceLabel,
  SEEDANCE_REFERENCE_LIMITS,
  seedanceDuration,
  seedanceRatio,
  seedanceResolution,
  validateSeedanceVideos,
  type VideoReference,
} from '../video_options';
import { text } from '../../util/read';

export const ARK_NO_MASK = '蒙版编辑暂不支持该模型，请使用其他渠道';

// Addresses a provider can fetch itself: public http(s) ones and Ark's asset ids.
function reachable(url: string | undefined): boolean {
  if (!url) return false;
  if (/^asset:\/\//i.test(url)) return true;
  return /^https?:\/\//i.test(url) && !isLocalUrl(url);
}

async function imageUrl(ref: VideoJob['images'][number]): Promise<string> {
  const given = ref.url || ref.dataUrl;
  if (given && reachable(given)) return given;
  try {
    return await referenceDataUrl(ref);
  } catch {
    throw new UserError('参考图读取失败，请换一张图片或重新上传');
  }
}

// Local media travel as data: the stored bytes, an in-page address, or loomhall's own file.
async function mediaUrl(ref: VideoReference, missing: string): Promise<string> {
  if (ref.url && reachable(ref.url)) return ref.url;
  let blob: Blob | null = null;
  try {
    const key = ref.storageKey ?? '';
    if (key.startsWith('file:')) blob = await mediaBlobFor(key, rawFileUrl(key.slice(5)));
    else if (key) blob = await getMediaBlob(key);
    if (!blob && ref.url && (ref.url.startsWith('blob:') || isLocalUrl(ref.url))) blob = await fetchMediaBlob(ref.url);
  } catch {
    blob = null;
  }
  if (!blob) throw new UserError(missing);
  return blobToDataUrl(blob);
}

function checkDurations(refs: VideoReference[], kind: '视频' | '音频'): void {
  let total = 0;
  for (const r of refs) {
    if (typeof r.durationMs !== 'number' || !Number.isFinite(r.durationMs)) continue;
    if (r.durationMs < 2000 || r.durationMs > 15000)
      throw new UserError(`Seedance 参考${kind}单个时长需要在 2-15 秒之间`);
    total += r.durationMs;
  }
  if (total > 15000) throw new UserError(`Seedance 参考${kind}总时长不能超过 15 秒`);
}

async function submitVideo(call: ModelCall, job: VideoJob) {
  const { images, videos, audios } = job;
  if (audios.length && !images.length && !videos.length)
    throw new UserError('Seedance 参考音频不能单独使用，请同时添加参考图或参考视频');
  const invalid = validateSeedanceVideos(videos);
  if (invalid) throw new UserError(invalid);
  checkDurations(videos, '视频');
  checkDurations(audios, '音频');
  const content: Record<string, unknown>[] = [];
  const labels = [
    ...images.map((_, i) => referenceLabel('image', i)),
    ...videos.map((_, i) => referenceLabel('video', i)),
    ...audios.map((_, i) => referenceLabel('audio', i)),
  ];
  const prompt = job.prompt.trim();
  const legend = labels.length
    ? `参考资产编号：${labels.join('、')}。请按这些编号理解提示词中的图片、视频和音频引用。\n\n${prompt}`
    : prompt;
  if (legend) content.push({ type: 'text', text: legend });
  for (const ref of images.slice(0, SEEDANCE_REFERENCE_LIMITS.images))
    content.push({ type: 'image_url', image_url: { url: await imageUrl(ref) }, role: 'reference_image' });
  for (const ref of videos.slice(0, SEEDANCE_REFERENCE_LIMITS.videos)) {
    const url = await mediaUrl(ref, '参考视频必须是公网 URL、资产 ID，或本地已保存的视频');
    content.push({ type: 'video_url', video_url: { url }, role: 'reference_video' });
  }
  for (const ref of audios.slice(0, SEEDANCE_REFERENCE_LIMITS.audios)) {
    const url = await mediaUrl(ref, '参考音频必须是公网 URL、资产 ID，或本地已保存的音频');
    content.push({ type: 'audio_url', audio_url: { url }, role: 'reference_audio' });
  }
  if (!content.length) throw new UserError('请输入视频提示词，或连接参考图片/视频/音频');
  const cfg = call.config;
  const body = {
    model: call.model,
    content,
    ratio: seedanceRatio(cfg.size),
    resolution: seedanceResolution(cfg.vquality),
    duration: seedanceDuration(cfg.videoSeconds),
    generate_audio: flagValue(cfg.videoGenerateAudio, true),
    watermark: flagValue(cfg.videoWatermark, false),
  };
  try {
    const answer = unwrapAnswer(
      await postJson(endpointOf(call), joinApiUrl(cfg.baseUrl, '/contents/generations/tasks'), body, call.signal),
      'Seedance 接口没有返回任务',
    );
    const id = text(answer.id);
    if (!id) throw new UserError('Seedance 接口没有返回任务 ID');
    return { id, provider: 'seedance' as const, model: call.ref };
  } catch (err) {
    throw videoFailure(err, 'Seedance 任务创建失败');
  }
}

async function pollVideo(call: ModelCall, handle: { id: string }): Promise<PollState> {
  const ep = endpointOf(call);
  const url = joinApiUrl(call.config.baseUrl, `/contents/generations/tasks/${encodeURIComponent(handle.id)}`);
  try {
    const answer = unwrapAnswer(await getJson(ep, url, call.signal), 'Seedance 接口没有返回任务');
    const video = answerVideoUrl(answer);
    if (video) return { status: 'completed', result: await videoAnswer(video, ep, errorTextOf, call.signal) };
    const status = text(answer.status).toLowerCase();
    if (status === 'succeeded' || status === 'completed')
      return { status: 'failed', error: 'Seedance 任务成功但没有返回视频 URL' };
    if (status === 'failed' || status === 'cancelled' || status === 'expired') {
      const e = answer.error;
      const message = typeof e === 'object' && e !== null ? errorTextOf((e as { message?: unknown }).message) : '';
      return { status: 'failed', error: message || `Seedance 视频生成${status === 'expired' ? '超时' : '失败'}` };
    }
    return { status: 'pending' };
  } catch (err) {
    throw videoFailure(err, 'Seedance 任务查询失败');
  }
}

export const arkRoad: Road = {
  async images(call, job) {
    if (!job.edit) return postGenerations(call, generationBody(call, job));
    if (job.mask) throw new UserError(ARK_NO_MASK);
    const body = generationBody(call, job);
    body.image = await Promise.all(job.references.map(referenceDataUrl));
    return postGenerations(call, body);
  },
  // Text and speech speak the OpenAI-compatible form on Ark channels too.
  text: (call, job) => openaiRoad.text!(call, job),
  speech: (call, job) => openaiRoad.speech!(call, job),
  submitVideo,
  pollVideo,
};
