// The one entry to speech synthesis, and storing what it made.
import { uploadMedia, type MediaRecord, type ProjectOption } from '../../storage/media';
import { audioMimeType, modelVoices, normalizeAudioFormat, normalizeSpeed, voiceSent } from '../audio_options';
import { GENERATED_AUDIO, generatedMediaName } from '../media_names';
import { errorMessage, finalError, throwIfAborted, UserError } from './errors';
import { openaiRoad } from './openai';
import { platformRoad } from './platform';
import { isPlatformCall, modelCall, type RequestConfig, type SpeechBody } from './road';
import { scriptRoad } from './script';
import { text as str } from '../../util/read';

export async function synthesizeSpeech(
  config: RequestConfig,
  text: string,
  options: { signal?: AbortSignal } = {},
): Promise<Blob> {
  const { signal } = options;
  const ref = str(config.model) || str(config.audioModel);
  const call = modelCall(config, ref, signal);
  const format = normalizeAudioFormat(config.audioFormat);
  const body: SpeechBody = {
    model: call.model,
    input: text,
    voice: voiceSent(config.audioVoice, modelVoices(config, ref)),
    response_format: format,
    speed: Number(normalizeSpeed(config.audioSpeed)),
  };
  const instructions = str(config.audioInstructions).trim();
  if (instructions) body.instructions = instructions;
  const job = { body, format };
  try {
    throwIfAborted(signal);
    if (isPlatformCall(call)) return await platformRoad.speech!(call, job);
    if (call.script) return await scriptRoad.speech!(call, job);
    if (!call.model) throw new UserError('请先配置音频模型');
    if (!call.config.baseUrl?.trim()) throw new UserError('请先配置 Base URL');
    if (!call.config.apiKey?.trim()) throw new UserError('请先配置 API Key');
    if (call.config.apiFormat === 'gemini')
      throw new UserError('Gemini 调用格式暂不支持音频生成，请使用 OpenAI 格式渠道');
    return await openaiRoad.speech!(call, job);
  } catch (err) {
    throw finalError(err, call.config.apiKey, (e) => errorMessage(e, '音频生成失败'));
  }
}

// Stored under a name from the spoken text, as generated pictures and videos are named.
export function storeAudioResult(bytes: Blob, project: ProjectOption, format = 'mp3', text = ''): Promise<MediaRecord> {
  const type = bytes.type.startsWith('audio/') ? bytes.type : audioMimeType(format);
  const name = generatedMediaName(text, GENERATED_AUDIO, normalizeAudioFormat(format));
  return uploadMedia(new File([bytes], name, { type }), 'audio', project);
}
